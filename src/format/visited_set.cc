#include "format/visited_set.h"

#include <algorithm>

namespace kzl {

void grow_visited(VisitedSet& set) {
  // Doubling, from a few hundred: the walks of a small module allocate once.
  set.fadd.resize(std::max<std::size_t>(256, 2 * set.fadd.size()));
}

VisitedRoom grow_visited_list(VisitedSet& set, std::uint16_t* next) {
  set.fadd_len = static_cast<std::uint32_t>(next - set.fadd.data() - 1);
  grow_visited(set);
  return {set.fadd.data() + set.fadd_len + 1, set.fadd.data() + set.fadd.size()};
}

void clear_visited(VisitedSet& set) {
  for (std::uint32_t k = 1; k <= set.fadd_len; ++k) set.seen[set.fadd[k] >> 6] = 0;
  set.fadd_len = 0;
}

}  // namespace kzl
