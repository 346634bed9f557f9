#include "cli/repeat_watch.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "building/module_place.h"
#include "format/library_format.h"
#include "info/file_facts.h"
#include "info/version_history.h"

namespace kzl {

namespace {

// The packed modules of `library` as kzlinfo lists them, each with its
// body's place and length, its number and, where the version text has one
// entry for each of them, the stamp of the run that added it.
template <typename Each>
void packed_modules(ByteSpan library, Each each) {
  const FileFacts facts = read_facts(library, 0);
  if (!facts.library) return;
  const LibraryFacts& l = *facts.library;
  const bool stamped = l.history && l.history->entries.size() == l.modules.size();
  for (std::size_t k = 0; k < l.modules.size(); ++k) {
    const PackedModule& m = l.modules[k];
    const std::size_t end = std::size_t{m.block} + m.cdlen;
    if (end < m.body) continue;
    each(m.body, end - m.body,
         RepeatWatch::Packed{k + 1, stamped ? l.history->entries[k].stamp : std::string()});
  }
}

std::uint64_t key_of(std::uint64_t digest, std::size_t len) {
  return digest ^ (static_cast<std::uint64_t>(len) * 0x9E3779B97F4A7C15ULL);
}

}  // namespace

RepeatWatch::RepeatWatch(std::optional<ByteSpan> library) {
  known_read_ = !library;
  if (!library) return;
  const auto h = read_kzlh(*library);
  old_end_ = h ? mmi_1st_of(*h) : 0;
  const auto vlen = h ? text_length(*library, h->vers, library->size()) : std::nullopt;
  if (!h || h->vers == 0 || !vlen) {
    read_known(*library);
    return;
  }
  for (const VersionEntry& e : split_version_text(library->subspan(h->vers, *vlen)).entries)
    versions_.emplace(reinterpret_cast<const char*>(e.text.data()), e.text.size());
}

void RepeatWatch::read_known(ByteSpan library) {
  known_read_ = true;
  // Numbered as kzlinfo lists the library; the modules this run added lie
  // behind those of the library read, which keep their places and numbers
  // (the library may be one this run built on it).
  packed_modules(library, [&](std::size_t body, std::size_t len, Packed p) {
    if (body < old_end_) known_.push_back(Known{body, body + len, std::move(p)});
  });
}

bool RepeatWatch::wants(std::string_view version, std::optional<ByteSpan> library,
                        bool more_follow) {
  if (!known_read_ && library && versions_.count(std::string(version)) != 0) read_known(*library);
  return more_follow || !added_.empty() || !known_.empty();
}

std::optional<RepeatWatch::Packed> RepeatWatch::added(const comh& h, std::size_t module_size,
                                                      std::span<const std::uint32_t> moved,
                                                      ByteSpan library, bool more_follow) {
  const std::size_t body = std::size_t{h.mmp} + 2 * std::size_t{h.nme};
  const auto lh = read_kzlh(library);
  if (body > module_size || !lh) return std::nullopt;
  const std::size_t len = module_size - body;
  // The new body lies right in front of the tail built behind it.
  const std::size_t tail = mmi_1st_of(*lh);
  if (tail < len) return std::nullopt;
  const std::size_t at = tail - len;
  // Nothing to compare it with, and no module behind it to compare with it.
  if (known_.empty() && added_.empty() && !more_follow) return std::nullopt;
  body_words(moved, body, len, words_);
  const std::vector<std::uint32_t>& words = words_;

  std::optional<Packed> found;
  std::size_t first = SIZE_MAX;  // the earliest place found
  // A body ends with its loadable block, where the packed module's ends: a
  // module none of whose items has a jump table names no block, so the
  // listing counts its body with the packed module behind it.
  for (const Known& k : known_) {
    if (k.end - k.body < len) continue;
    if (same_body_at(library, at, len, words, k.end - len)) {
      first = k.end - len;
      found = k.packed;
      break;
    }
  }
  const std::uint64_t key = key_of(place_free_digest(library, at, len, words), len);
  if (!found) {
    const auto [a0, a1] = added_.equal_range(key);
    for (auto it = a0; it != a1; ++it)
      if (it->second < first && same_body_at(library, at, len, words, it->second)) first = it->second;
    // Added by this run: numbered as the library lists it now.
    if (first != SIZE_MAX) {
      packed_modules(library, [&](std::size_t b, std::size_t n, Packed p) {
        if (!found && b <= first && b + n == first + len) found = std::move(p);
      });
    }
  }
  if (more_follow) added_.emplace(key, at);
  return found;
}

}  // namespace kzl
