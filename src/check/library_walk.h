// The walk of a whole library: the text table, then the graphic table,
// which goes on with the text walk's visited set, so that it enters
// nothing the text walk reached (the structure map, format/structure_map.h,
// tells those keys as claimed). Every caller that walks a library's
// structure as one walks it here.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "check/library_check.h"
#include "format/library_format.h"
#include "format/menu_walk.h"
#include "format/visited_set.h"

namespace kzl {

// A visitor of the library walk: the walk's hooks, and `table(t, earlier)`
// before each table's walk, with the keys the text walk reached when the
// graphic walk follows it (nothing otherwise). The graphic walk goes on
// with the text walk's visited set, so it enters none of those keys; the
// structure map tells each word naming one as claimed.
template <typename V>
concept LibraryVisitor = MenuVisitor<V> && requires {
  static_cast<void (V::*)(const LibraryTable&, const VisitedSet::Bits*)>(&V::table);
};

// The walk of the table `t` under `rules`: records, items and jump tables
// in the module bodies (offset 32 to the first table), carrying on past
// each fault, jump tables once. REQUIRES: the layout check found nothing.
[[nodiscard]] inline MenuWalk library_table_walk(ByteSpan image, const LibraryTable& t,
                                                 LibraryRules rules) {
  MenuWalk w;
  w.image = image;
  w.table = t.at;
  w.slots = t.slots;
  w.begin = kBodiesOffset;
  w.end = mmi_1st_of(*read_kzlh(image));
  // A library whose first module of a kind had no jump tables keeps a
  // length of 0, and later modules of that kind bring tables of their own
  // length: building extends such a library without judging them.
  if (rules != LibraryRules::extending || t.ljtab != 0) w.ljtab = t.ljtab;
  w.jump_tables_once = true;
  w.carry_on = true;
  return w;
}

// REQUIRES: check_library_layout(image, rules) found nothing.
template <LibraryVisitor V>
void walk_library(ByteSpan image, LibraryRules rules, V& visitor) {
  const kzlh h = *read_kzlh(image);
  // Never emptied: the bits alone (see VisitedBitsCursor). On the stack,
  // where the walk keeps it apart from what a visitor writes.
  VisitedSet::Bits keys{};
  const LibraryTable text{true, h.tmmp, h.nte, h.ltjt}, graphic{false, h.gmmp, h.nge, h.lgjt};
  if (h.tmmp != 0) {
    visitor.table(text, nullptr);
    walk_menu(library_table_walk(image, text, rules), keys, visitor);
  }
  if (h.gmmp == 0) return;
  // The text walk's keys kept on the heap (8 KB more would be much of a
  // small stack).
  std::unique_ptr<VisitedSet::Bits> text_keys;
  if (h.tmmp != 0) text_keys = std::make_unique<VisitedSet::Bits>(keys);
  visitor.table(graphic, text_keys.get());
  walk_menu(library_table_walk(image, graphic, rules), keys, visitor);
}

}  // namespace kzl
