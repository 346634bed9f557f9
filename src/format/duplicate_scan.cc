#include "format/duplicate_scan.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace kzl {

namespace {

constexpr std::size_t kFirstTable = 16;
constexpr std::size_t kLargestFirstTable = 1024;  // 4 KB

}  // namespace

void DuplicateScan::forget_names() {
  std::vector<Entry>().swap(table_);
  recent_ = kNone;
}

void DuplicateScan::start(ByteSpan img, std::uint32_t slots) {
  img_ = img;
  // Room for as many names as slots, up to a few thousand; more differing
  // names grow the table as they come.
  std::size_t want = kFirstTable;
  while (want < std::size_t{2} * slots && want < kLargestFirstTable) want *= 2;
  if (table_.size() < want) table_.resize(want);
  std::fill(table_.begin(), table_.end(), Entry{});
  names_ = 0;
  // The flags in front, four words for each 64 slots of the room, then a
  // chain word per slot.
  auto flag_room = [](std::uint32_t n) { return std::size_t{4} * ((std::size_t{n} + 63) / 64); };
  if (slot_room_ < slots || room_ == nullptr) {
    room_ = std::make_unique_for_overwrite<std::uint16_t[]>(flag_room(slots) + slots);
    slot_room_ = slots;
  }
  first_ = room_.get();
  next_ = room_.get() + flag_room(slot_room_);
  first_words_ = static_cast<std::uint32_t>((std::size_t{slots} + 63) / 64);
  std::fill_n(first_, std::size_t{4} * first_words_, std::uint16_t{0});
  added_ = 0;
  duplicates_ = 0;
  recent_ = kNone;
}

std::uint16_t DuplicateScan::next_repeated(std::uint32_t from) const {
  for (std::uint32_t w = from >> 6; w < first_words_; ++w) {
    std::uint64_t bits = first_flags(w);
    if (w == from >> 6) bits &= ~std::uint64_t{0} << (from & 63);
    for (; bits != 0; bits &= bits - 1) {
      const std::uint32_t k = (w << 6) + static_cast<std::uint32_t>(std::countr_zero(bits));
      if (next_[k] != kEnd) return static_cast<std::uint16_t>(k);
    }
  }
  return kEnd;
}

// Twice the room, every name placed anew: a table at most half full ends
// each probe after a step or two.
void DuplicateScan::grow() {
  std::vector<Entry> old(table_.size() * 2);
  old.swap(table_);
  recent_ = kNone;  // the entries move
  const std::size_t mask = table_.size() - 1;
  for (const Entry& e : old) {
    if (e.last == kEnd) continue;
    const std::size_t len = std::strlen(reinterpret_cast<const char*>(img_.data()) + e.at);
    std::size_t i = hash_of(img_.data() + e.at, len) & mask;
    while (table_[i].last != kEnd) i = (i + 1) & mask;
    table_[i] = e;
  }
}

}  // namespace kzl
