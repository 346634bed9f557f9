#include "format/visited_set.h"

namespace kzl {

void clear_visited(VisitedSet& set) {
  for (std::uint32_t k = 1; k <= set.fadd_len; ++k) set.seen.reset(set.fadd[k]);
  set.fadd.resize(1);
  set.fadd_len = 0;
}

}  // namespace kzl
