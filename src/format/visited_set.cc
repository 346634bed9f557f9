#include "format/visited_set.h"

namespace kzl {

int fix_add(VisitedSet& set, std::uint16_t add) {
  if (set.seen.test(add)) return 0;
  set.seen.set(add);
  set.fadd.push_back(add);
  ++set.fadd_len;
  return 1;
}

void clear_visited(VisitedSet& set) {
  for (std::uint32_t k = 1; k <= set.fadd_len; ++k) set.seen.reset(set.fadd[k]);
  set.fadd.resize(1);
  set.fadd_len = 0;
}

}  // namespace kzl
