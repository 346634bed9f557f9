// The menu structure of a module or a library as a Graphviz graph: the
// tables, the main menus, their items, the jump tables and the loadable
// blocks their tails name, the core offsets; each packed module a cluster
// around what its body holds. An object reached more than once is one node
// with an edge for each time; the duplicates compaction would fold and the
// problems of the check are marked on their objects.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "check/library_check.h"
#include "info/file_facts.h"
#include "info/show_text.h"

namespace kzl {

// Beyond this many main-menu records, items and jump tables a graph of one
// node each would be a wall: the menus are then summarised, as lines of
// boxes of at most kDotRowsPerBox lines, each a menu with its items.
inline constexpr std::size_t kDotObjectsDrawn = 300;
inline constexpr std::size_t kDotRowsPerBox = 40;
// Beyond this many packed modules a summary draws no cluster per module:
// the boxes run on from module to module, each module a heading line.
inline constexpr std::size_t kDotClustersDrawn = 40;

// One graph "kzlinfo" (UTF-8); `name` is the file's name as given, shown in
// the graph's label; names are shown by `show`, escaped for DOT.
[[nodiscard]] std::string dot_graph(const FileFacts& facts, const std::vector<Problem>& problems,
                                    std::string_view name, const ShowText& show);

}  // namespace kzl
