#include "format/duplicate_scan.h"

#include <cstring>

namespace kzl {

namespace {

// FNV-1a over the name's bytes.
std::uint32_t hash_of(const std::uint8_t* p, std::size_t n) {
  std::uint32_t h = 2166136261u;
  for (std::size_t k = 0; k < n; ++k) h = (h ^ p[k]) * 16777619u;
  return h;
}

}  // namespace

void DuplicateScan::start(std::uint32_t slots) {
  // At most half full, so that a probe ends after a step or two.
  std::uint32_t size = 16;
  while (size < 2 * slots) size *= 2;
  table_.assign(size, Entry{});
  mask_ = size - 1;
  next_.assign(slots, kEnd);
  first_.assign(slots, 0);
  added_ = 0;
  duplicates_ = 0;
}

bool DuplicateScan::add(ByteSpan img, Name name) {
  const std::uint32_t k = added_++;
  const std::uint8_t* text = img.data() + name.at;
  for (std::uint32_t i = hash_of(text, name.len) & mask_;; i = (i + 1) & mask_) {
    Entry& e = table_[i];
    if (e.last == kEnd) {
      e = Entry{name.at, static_cast<std::uint16_t>(k)};
      first_[k] = 1;
      return false;
    }
    // Equal: the same bytes, and the NUL right behind them in both.
    if (e.at == name.at || (std::size_t{e.at} + name.len < img.size() && img[e.at + name.len] == 0 &&
                            std::memcmp(img.data() + e.at, text, name.len) == 0)) {
      next_[e.last] = static_cast<std::uint16_t>(k);
      e.last = static_cast<std::uint16_t>(k);
      ++duplicates_;
      return true;
    }
  }
}

}  // namespace kzl
