// Checks on an existing library: the light one building makes before a
// module is added, and the full structure check of compaction and of a
// finished library.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "format/byte_image.h"
#include "format/menu_walk.h"

namespace kzl {

// True iff the image holds prefix and header, at least one table, a nonzero
// version text offset, both tables and the version text at or behind
// offset 32 and inside the file, and the version text ends inside the file.
// The prefix bytes themselves are not examined.
[[nodiscard]] bool library_tail_sound(ByteSpan img);

// One fault of a library. `where`: the header field, or the path from the
// table slot to the faulty word, with hex offsets, e.g.
// "text slot 2 @0x0083 > menu @0x0020 \"FILE\" > item word @0x0027 >
// item @0x003a \"OPEN\" > jump-table word @0x003f"; `what`: the fault.
struct Problem {
  std::string where;
  std::string what;
};

// How check lines write what they name: an offset or length as 0x%04x,
// a place as "@" and its offset, the bytes [begin, end) by their first and
// last offset, and stored bytes in quotes, printable ASCII as it is and
// anything else as \xNN.
namespace check_line {
[[nodiscard]] std::string hex(std::size_t v);
[[nodiscard]] std::string at(std::size_t v);
[[nodiscard]] std::string range(std::size_t begin, std::size_t end);
[[nodiscard]] std::string quoted(ByteSpan name);
}  // namespace check_line

// A place in a menu structure, as every check line and message names it:
// `slot` names the table's slots ("text slot", "graphic slot", "slot"),
// records and items lie in [begin, end) of `image`, `region` says where
// that is ("the module bodies 0x0020..0x01ff").
struct TrailPlace {
  ByteSpan image;
  std::size_t begin = 0, end = 0;
  std::string slot;
  std::string region;
};
// The path from the table slot down to the deepest word or object a walk's
// trail reached, e.g. "text slot 2 @0x0083 > menu @0x0020 \"FILE\" > item
// word @0x0027 > item @0x003a \"OPEN\" > jump-table word @0x003f"; `what`,
// when the path itself ends early at a record, list, item or word out of
// the bounds, says so (empty: it does not).
struct Described {
  std::string where;
  std::string what;
};
[[nodiscard]] Described describe(const TrailPlace& place, const WalkTrail& trail);

// Where a module's walk stood at a fault, as the check lines of modules
// write it: the path from the table slot down to the faulty word, and the
// fault. `body`: the module offset of its body (mmp + 2 * nme).
[[nodiscard]] Problem module_fault_at(ByteSpan module, std::size_t body, std::uint16_t ljtab,
                                      WalkFault f, const WalkTrail& tr);
// The path down to an object the module walk entered (so in the body, named).
[[nodiscard]] std::string module_object_path(ByteSpan module, const WalkObject& o,
                                             const WalkTrail& tr);

enum class LibraryRules {
  // What compaction relies on: prefix and header present; at least one
  // table; text table in front of the graphic table in front of the version
  // text, each inside the file, not overlapping; every record, name, item
  // list, item and jump table the walks reach inside the module bodies
  // (offset 32 to the first table); a jump-table length of 4 to 32,767 for a
  // table whose items have jump tables; nothing reached from both tables.
  compaction,
  // Those, and what every library the tool writes shows: no "Core Name"
  // item; tables and version text one right behind the other; the version
  // text's NUL is the last byte of the file; every jump-table tail names a
  // loadable block that lies, with its length, inside the file; no two
  // objects of the structure share a byte (shared records, items and jump
  // tables are one object each).
  finished,
  // Those of compaction, but a table whose jump-table length is 0 may name
  // jump tables of any extent: what building needs of the library it
  // extends.
  extending,
};

// The fault text of a walk that met a bad jump table or a Core Name item,
// as the check lines of libraries and of modules write it: `length_field`
// names the jump-table length (`ltjt`, `lgjt`, `ljtab`), `inside` the region
// the records must lie in. Nothing for the other faults, whose text
// depends on the place.
[[nodiscard]] std::optional<std::string> walk_fault_text(WalkFault f, std::uint16_t jump_table,
                                                         std::string_view length_field,
                                                         std::uint16_t length,
                                                         const std::string& inside);

// Every problem found, in the order the checks meet them (empty = sound).
// Does not look at the prefix bytes.
[[nodiscard]] std::vector<Problem> check_library(ByteSpan img, LibraryRules rules);

// The same without the walks of the tables: the header, the tables' places
// and the version text. A caller that walks the tables itself (compaction's
// plan) makes the rest of the check with walk_library (check/library_walk.h)
// and the structure map: the library is sound when this finds nothing and
// the walks meet no fault that `walk_fault_refused` refuses and no claimed
// key.
[[nodiscard]] std::vector<Problem> check_library_layout(ByteSpan img, LibraryRules rules);

// Whether a fault the library walk meets makes the library unsound under `rules`.
[[nodiscard]] bool walk_fault_refused(WalkFault f, LibraryRules rules);

}  // namespace kzl
