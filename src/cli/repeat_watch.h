// Modules added again: a run tells on standard error of each module it
// adds to a library that holds it already (its body, relocated to end
// where one of the library's packed modules ends, gives the bytes there).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "format/byte_image.h"
#include "format/module_format.h"

namespace kzl {

class RepeatWatch {
 public:
  // `library`: the library as the run read it; nothing for a new one. Its
  // packed modules are read only once a module added has a version text
  // that an entry of the library's version history has: every module the
  // tool added brought its own (a library whose history cannot be read has
  // them read at once).
  explicit RepeatWatch(std::optional<ByteSpan> library);

  // The number of a packed module as kzlinfo lists the library, and the
  // stamp of the run that added it (empty: not known).
  struct Packed {
    std::size_t number = 0;
    std::string stamp;
  };

  // Before a module of version text `version` is added to `library` (the
  // library read, or one this run built on it): whether `added` needs to be
  // told of it (and its words noted), since there is something to compare
  // it with, or `more_follow`.
  [[nodiscard]] bool wants(std::string_view version, std::optional<ByteSpan> library,
                           bool more_follow);

  // A module of header `h` and `module_size` bytes was built into
  // `library`; `moved`: the module offsets of the
  // words that relocating it moved with its place (WorkingState::moved).
  // The packed module it was already, if it was one; the watch then knows
  // of it too, when `more_follow` (other modules are added behind it).
  [[nodiscard]] std::optional<Packed> added(const comh& h, std::size_t module_size,
                                            std::span<const std::uint32_t> moved,
                                            ByteSpan library, bool more_follow);

 private:
  struct Known {
    std::size_t body = 0, end = 0;
    Packed packed;
  };
  // The packed modules of the library read, in file order: they lie in
  // front of `old_end_`, where the bodies of the modules this run adds
  // begin. Read only for a module whose version text the library's history
  // has, so that a scan of them all costs no more than reading them.
  std::vector<Known> known_;
  bool known_read_ = false;
  std::size_t old_end_ = 0;
  std::unordered_set<std::string> versions_;  // of the library read's history
  void read_known(ByteSpan library);
  // The modules this run added: their bodies by length and place-free
  // digest, which only a body of the same module shares (but by chance).
  std::unordered_multimap<std::uint64_t, std::size_t> added_;
  std::vector<std::uint32_t> words_;  // of the module being added
};

}  // namespace kzl
