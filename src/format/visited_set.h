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

// Makes room in `fadd` for more entries (out of line: rarely needed, and
// it keeps fix_add small enough to inline).
void grow_visited(VisitedSet& set);

// Returns 1 and records `add` when it is new to the set, 0 when it is not.
// Forced inline: every walk asks it for each record, item and jump table
// it meets, and GCC called it out of line in the library walk's two walks
// (merge 762,290 -> 811,453 instructions, with the walk's readers).
[[nodiscard, gnu::always_inline]] inline int fix_add(VisitedSet& set, std::uint16_t add) {
  std::uint64_t& word = set.seen[add >> 6];
  const std::uint64_t bit = std::uint64_t{1} << (add & 63);
  if ((word & bit) != 0) return 0;
  word |= bit;
  if (set.fadd_len + 1 >= set.fadd.size()) grow_visited(set);
  set.fadd[++set.fadd_len] = add;
  return 1;
}

// Empties the set (`fadd_len` = 0), in time proportional to its entries.
void clear_visited(VisitedSet& set);

}  // namespace kzl
