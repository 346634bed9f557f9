#include "format/duplicate_scan.h"

#include <algorithm>
#include <cstring>

namespace kzl {

namespace {

// FNV-1a over the name's bytes.
std::uint32_t hash_of(const std::uint8_t* p, std::size_t n) {
  std::uint32_t h = 2166136261u;
  for (std::size_t k = 0; k < n; ++k) h = (h ^ p[k]) * 16777619u;
  return h;
}

constexpr std::size_t kFirstTable = 16;
constexpr std::size_t kLargestFirstTable = 1024;  // 4 KB

// Menu names are short: a plain loop beats a call.
bool same_bytes(const std::uint8_t* a, const std::uint8_t* b, std::size_t n) {
  for (std::size_t k = 0; k < n; ++k)
    if (a[k] != b[k]) return false;
  return true;
}

}  // namespace

void DuplicateScan::forget_names() { std::vector<Entry>().swap(table_); }

void DuplicateScan::start(ByteSpan img, std::uint32_t slots) {
  img_ = img;
  // Room for as many names as slots, up to a few thousand; more differing
  // names grow the table as they come.
  std::size_t want = kFirstTable;
  while (want < std::size_t{2} * slots && want < kLargestFirstTable) want *= 2;
  if (table_.size() < want) table_.resize(want);
  std::fill(table_.begin(), table_.end(), Entry{});
  names_ = 0;
  next_.assign(slots, kEnd);
  first_.assign(slots, false);
  added_ = 0;
  duplicates_ = 0;
}

// Twice the room, every name placed anew: a table at most half full ends
// each probe after a step or two.
void DuplicateScan::grow() {
  std::vector<Entry> old(table_.size() * 2);
  old.swap(table_);
  const std::size_t mask = table_.size() - 1;
  for (const Entry& e : old) {
    if (e.last == kEnd) continue;
    const std::size_t len = std::strlen(reinterpret_cast<const char*>(img_.data()) + e.at);
    std::size_t i = hash_of(img_.data() + e.at, len) & mask;
    while (table_[i].last != kEnd) i = (i + 1) & mask;
    table_[i] = e;
  }
}

bool DuplicateScan::add(Name name) {
  const std::uint32_t k = added_++;
  const std::uint8_t* text = img_.data() + name.at;
  const std::size_t mask = table_.size() - 1;
  for (std::size_t i = hash_of(text, name.len) & mask;; i = (i + 1) & mask) {
    Entry& e = table_[i];
    if (e.last == kEnd) {
      e = Entry{name.at, static_cast<std::uint16_t>(k)};
      first_[k] = true;
      if (std::size_t{2} * ++names_ > table_.size()) grow();
      return false;
    }
    // Equal: the same bytes, and the NUL right behind them in both.
    if (e.at == name.at || (std::size_t{e.at} + name.len < img_.size() && img_[e.at + name.len] == 0 &&
                            same_bytes(img_.data() + e.at, text, name.len))) {
      next_[e.last] = static_cast<std::uint16_t>(k);
      e.last = static_cast<std::uint16_t>(k);
      ++duplicates_;
      return true;
    }
  }
}

}  // namespace kzl
