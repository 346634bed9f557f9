// Modules added again: a run tells on standard error of each module it
// adds to a library that holds it already (its body, relocated to the
// place of one of the library's packed modules, gives that module's bytes).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "format/byte_image.h"
#include "format/module_format.h"

namespace kzl {

class RepeatWatch {
 public:
  // `library`: the library as the run read it; nothing for a new one.
  explicit RepeatWatch(std::optional<ByteSpan> library);

  // The number of a packed module as kzlinfo lists the library, and the
  // stamp of the run that added it (empty: not known).
  struct Packed {
    std::size_t number = 0;
    std::string stamp;
  };

  // A module of header `h` and `module_size` bytes was built into
  // `library`; `moved`: the module offsets of the words that relocating it
  // moved with its place (WorkingState::moved). The packed module it was
  // already, if it was one; the watch then knows of it too.
  [[nodiscard]] std::optional<Packed> added(const comh& h, std::size_t module_size,
                                            std::span<const std::uint32_t> moved,
                                            ByteSpan library);

 private:
  struct Known {
    std::size_t body = 0;
    Packed packed;
  };
  // The packed modules of the library read, by the length of their bodies.
  std::unordered_multimap<std::size_t, Known> known_;
  // The modules this run added: their bodies by length and place-free
  // digest, which only a body of the same module shares (but by chance).
  std::unordered_multimap<std::uint64_t, std::size_t> added_;
  std::vector<std::uint32_t> words_;  // of the module being added
};

}  // namespace kzl
