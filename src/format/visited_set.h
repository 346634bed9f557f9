// The visited set of the relocation walks: offsets of records already
// adjusted in this walk. `fadd[1..fadd_len]` lists them in the order they
// were added (slot 0 stays unused); membership is answered from a bitmap,
// so a walk may meet any number of records.
#pragma once

#include <bitset>
#include <cstdint>
#include <vector>

namespace kzl {

struct VisitedSet {
  std::vector<std::uint16_t> fadd = std::vector<std::uint16_t>(1, 0);
  std::uint32_t fadd_len = 0;
  std::bitset<65536> seen;
};

// Returns 1 and records `add` when it is new to the set, 0 when it is not.
// Inline: every walk asks it for each record, item and jump table it meets.
[[nodiscard]] inline int fix_add(VisitedSet& set, std::uint16_t add) {
  if (set.seen[add]) return 0;
  set.seen[add] = true;
  set.fadd.push_back(add);
  ++set.fadd_len;
  return 1;
}

// Empties the set (`fadd_len` = 0), in time proportional to its entries.
void clear_visited(VisitedSet& set);

}  // namespace kzl
