// What a module or a library holds without its offsets, for comparing two
// files by content: the header fields that are not offsets, each table's
// menus in order with their items, each packed module, the version history
// and what compaction would fold. Every object is named by the first path
// that reaches it (text table before graphic table, slots and items in
// order), so that an object reached again, a record, an item or a jump
// table, is told by that name instead of by where it lies; a core offset is
// told by its distance from the loadable block of its item's module. The
// same modules at other places therefore list alike.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "info/file_facts.h"
#include "info/show_text.h"

namespace kzl {

// One line: two spaces of indentation per level of `depth`, the key, a
// colon, and a space and the value unless the value is empty (a line that
// opens a group). Keys name a fact among its siblings: a path of keys from
// the top names one line of the listing.
struct FreeLine {
  int depth = 0;
  std::string key;
  std::string value;
};

// The lines of one file, without the file's name. A file of unknown kind
// gives the line "kind: unknown" alone.
[[nodiscard]] std::vector<FreeLine> offset_free_lines(const FileFacts& facts, const ShowText& show);

[[nodiscard]] std::string line_text(const FreeLine& line);

// The listing of one file: "file: <name>", then its lines.
[[nodiscard]] std::string offset_free_listing(const FileFacts& facts, std::string_view name,
                                              const ShowText& show);

}  // namespace kzl
