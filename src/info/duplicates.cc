#include "info/duplicates.h"

#include <map>
#include <string>

namespace kzl {

std::vector<Duplicate> duplicate_scan(const std::vector<std::optional<ByteSpan>>& names) {
  // The scan keeps each name's first slot, and while it stands at that slot
  // it finds every later slot of that name, in slot order; then it moves to
  // the next slot whose name is new. Grouping the slots by name in order of
  // first occurrence gives the same list without comparing every pair.
  std::map<std::string, std::size_t> group_of;
  std::vector<std::vector<std::uint32_t>> groups;
  for (std::size_t k = 0; k < names.size(); ++k) {
    if (!names[k]) continue;
    std::string key(names[k]->begin(), names[k]->end());
    const auto [it, added] = group_of.try_emplace(std::move(key), groups.size());
    if (added) groups.emplace_back();
    groups[it->second].push_back(static_cast<std::uint32_t>(k + 1));
  }
  std::vector<Duplicate> found;
  for (const auto& g : groups)
    for (std::size_t k = 1; k < g.size(); ++k) found.push_back(Duplicate{g[k], g[0]});
  return found;
}

}  // namespace kzl
