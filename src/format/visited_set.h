// The visited set of the relocation walks: offsets of records already
// adjusted in this walk. `fadd[1..fadd_len]` lists them in the order they
// were added (slot 0 stays unused; `fadd` may be longer, its room for the
// next ones); membership is answered from a bitmap, so a walk may meet any
// number of records.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "format/byte_image.h"

namespace kzl {

struct VisitedSet {
  std::vector<std::uint16_t> fadd = std::vector<std::uint16_t>(1, 0);
  std::uint32_t fadd_len = 0;
  // A bit for each offset: 8 KB, so that a set is best kept on the heap
  // (a small stack, ulimit -s 32, has little room for it).
  using Bits = std::array<std::uint64_t, kOffsetRange / 64>;
  Bits seen{};

  [[nodiscard]] bool has(std::uint16_t key) const { return ((seen[key >> 6] >> (key & 63)) & 1) != 0; }
};

// Sets the bit of `key` in the bitmap `bits` (a bit for each offset, in
// 64-bit words: an array, a vector or a pointer to them); true when it
// was clear: the one question of every visited set. Indexed as it is
// given: the array of the library walk's set through a pointer took its
// walk 6,000 instructions more. The bit tested in place, then set: GCC
// makes one instruction of each, where a mask made first for both took a
// few more and a register held across the walk's step (compact-worst,
// 16,000 keys asked: 16,000 instructions less; compact-unique 18,000).
// The key widened to 32 bits first: as a 16-bit value GCC shifted it as
// one and widened it again at each question (compact-worst's map walk
// 32,000 instructions less, create's walk 11,500).
template <typename Bitmap>
[[nodiscard, gnu::always_inline]] inline bool newly_set(Bitmap& bits, std::uint16_t key) {
  const std::uint32_t k = key;
  std::uint64_t& word = bits[k >> 6];
  if (((word >> (k & 63)) & 1) != 0) return false;
  word |= std::uint64_t{1} << (k & 63);
  return true;
}

// Makes room in `fadd` for more entries (out of line: rarely needed, and
// it keeps fix_add small enough to inline).
void grow_visited(VisitedSet& set);

// Returns 1 and records `add` when it is new to the set, 0 when it is not.
// Forced inline: every walk asks it for each record, item and jump table
// it meets, and GCC called it out of line in the library walk's two walks
// (merge 762,290 -> 811,453 instructions, with the walk's readers).
[[nodiscard, gnu::always_inline]] inline int fix_add(VisitedSet& set, std::uint16_t add) {
  if (!newly_set(set.seen, add)) return 0;
  if (set.fadd_len + 1 >= set.fadd.size()) grow_visited(set);
  set.fadd[++set.fadd_len] = add;
  return 1;
}

// Empties the set (`fadd_len` = 0), in time proportional to its entries.
void clear_visited(VisitedSet& set);
// Empties the set whole, whatever a walk left in it: for a set that a
// walk asked through its bits alone, which keeps no list (8 KB zeroed in
// one fill).
inline void clear_all_visited(VisitedSet& set) {
  set.seen.fill(0);
  set.fadd_len = 0;
}

// Room for at least one entry more: where the next entry goes and the
// end of the room, once grown (out of line, as grow_visited).
struct VisitedRoom {
  std::uint16_t* next;
  std::uint16_t* end;
};
VisitedRoom grow_visited_list(VisitedSet& set, std::uint16_t* next);

// fix_add as a walk asks it, the set's list held in the cursor, a local of
// the walk, as the next entry's place and the end of the room (its
// bitmap is one load away from the set itself): a visitor's stores
// (bitmaps of its own, bytes of the image) made fix_add load the set's
// count and list again at every question (the map's walk of
// compact-worst: 1,666,000 instructions with fix_add, 1,634,000 so). The
// count goes back to the set when the cursor ends, so that nothing but
// the walk may use the set while the cursor lives.
class VisitedCursor {
 public:
  explicit VisitedCursor(VisitedSet& set)
      : set_(set), next_(set.fadd.data() + set.fadd_len + 1), end_(set.fadd.data() + set.fadd.size()) {}
  ~VisitedCursor() { set_.fadd_len = static_cast<std::uint32_t>(next_ - set_.fadd.data() - 1); }
  VisitedCursor(const VisitedCursor&) = delete;
  VisitedCursor& operator=(const VisitedCursor&) = delete;

  // fix_add(set, add) == 1.
  [[nodiscard, gnu::always_inline]] bool add(std::uint16_t key) {
    if (!newly_set(set_.seen, key)) return false;
    if (next_ >= end_) [[unlikely]] {
      const VisitedRoom r = grow_visited_list(set_, next_);
      next_ = r.next;
      end_ = r.end;
    }
    *next_++ = key;
    return true;
  }

 private:
  VisitedSet& set_;
  std::uint16_t* next_;
  std::uint16_t* end_;
};

// The visited set of a walk that nothing empties or lists (the library
// walk's, made afresh for each library): its bits alone, without the list
// of entries that only emptying needs. A walk asks it through the cursor
// below: a bit tested and set, nothing appended (compact-worst's map walk,
// 8,000 records entered: 13 instructions less for each, and none of the
// list's 6 reallocations).
class VisitedBitsCursor {
 public:
  explicit VisitedBitsCursor(VisitedSet::Bits& seen) : seen_(seen) {}
  VisitedBitsCursor(const VisitedBitsCursor&) = delete;
  VisitedBitsCursor& operator=(const VisitedBitsCursor&) = delete;

  // True when `key` is new to the set, which then holds it.
  [[nodiscard, gnu::always_inline]] bool add(std::uint16_t key) { return newly_set(seen_, key); }

 private:
  VisitedSet::Bits& seen_;
};

// The cursor a walk asks its set through.
template <typename Set>
struct VisitedCursorOf;
template <>
struct VisitedCursorOf<VisitedSet> {
  using type = VisitedCursor;
};
template <>
struct VisitedCursorOf<VisitedSet::Bits> {
  using type = VisitedBitsCursor;
};

}  // namespace kzl
