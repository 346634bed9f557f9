/*
 * Checks a library image and returns what it finds as Problems, each a place and what is wrong
 * there. Checker first tests the length, the tables and the version text from the header alone;
 * only when both tables fit does it walk the menus, letting walk_library fill a StructureMap whose
 * notes it then words table by table. The functions behind it are shared with modules: describe
 * follows a WalkTrail from a slot downward, bounded by a TrailPlace that says which offsets count
 * as inside. library_tail_sound answers a smaller question with yes or no.
 */
#include "check/library_check.h"

#include <algorithm>

#include "format/library_format.h"
#include "format/module_format.h"
#include "check/library_walk.h"
#include "format/menu_walk.h"
#include "format/shown_bytes.h"
#include "format/structure_map.h"

namespace kzl {

namespace {

// A text copied from its literal as it lies in the program, not written by
// the compiler as immediate stores, whose overlapping pieces read as false
// words ("Core Nam", "nott") to the Debian package's spelling check.
[[gnu::noinline]] std::string kept_whole(const char* text) { return text; }

using check_line::at;
using check_line::hex;
using check_line::quoted;
using check_line::range;

// Offset 0 stands for an absent table and passes. A present one needs all its two-byte slots
// between the header and the file's end: 3 slots at 64 take bytes 64 to 69.
bool table_inside(std::uint16_t at, std::uint16_t slots, std::size_t size) {
  return at == 0 || span_inside(at, std::size_t{2} * slots, kBodiesOffset, size);
}

// The module's structure as its check lines name places in it.
TrailPlace module_place(ByteSpan module, std::size_t body, const std::string& region) {
  return {module, body, module.size(), "slot", region};
}

// The path down to an object: the trail as far as that object.
std::string object_path(const TrailPlace& place, const WalkObject& o, WalkTrail tr) {
  // describe stops where a word of the trail is 0, so clearing one cuts the path behind the record
  // or the item. `tr` is a copy; the caller's trail keeps its words.
  if (o.kind == ObjectKind::record) tr.list_word = 0;
  if (o.kind == ObjectKind::item) tr.item_word = 0;
  std::string p = describe(place, tr).where;
  if (o.kind == ObjectKind::jump_table) p += " > jump table " + at(o.at);
  return p;
}


// One of the two main-menu tables as the header gives it; `at` 0 means that the library has none
// of this kind. Messages choose their field names by the first letter of `kind`, so that letter
// must stay different between the two.
struct Table {
  const char* kind;  // "text", "graphic"
  std::uint16_t at, slots, ljtab;
  std::size_t at_field, slots_field, ljtab_field;  // header words, for messages
};

// Made for a single run: `out_` is not emptied at the start, and `h_` and `bodies_end_` hold
// nothing useful until run has set them. The image is a view, so its bytes must outlive the
// checker.
class Checker {
 public:
  Checker(ByteSpan img, LibraryRules rules, bool walks) : img_(img), rules_(rules), walks_(walks) {}

  std::vector<Problem> run() {
    // Must come first: the header is dereferenced below without a test.
    if (img_.size() < kBodiesOffset) {
      add("file length " + hex(img_.size()), "shorter than the prefix and the library header (" +
                                                 hex(kBodiesOffset) + " bytes)");
      return out_;
    }
    h_ = *read_kzlh(img_);
    const Table text{"text", h_.tmmp, h_.nte, h_.ltjt, kKzlhTmmp, kKzlhNte, kKzlhLtjt};
    const Table graphic{"graphic", h_.gmmp, h_.nge, h_.lgjt, kKzlhGmmp, kKzlhNge, kKzlhLgjt};
    if (text.at == 0 && graphic.at == 0) {
      add("header tmmp " + at(kKzlhTmmp) + ", gmmp " + at(kKzlhGmmp), "no main-menu table");
      return out_;
    }
    // Both results are taken before either is tested, so that faults of both tables are reported
    // in one run.
    const bool text_ok = table_layout(text);
    const bool graphic_ok = table_layout(graphic);
    tail_order(text, graphic);
    version_text(text, graphic);
    // The walks read slots from the tables, so they need both inside the file. The tests above
    // need only header words and a bounded search for the NUL, and so run even when a table is
    // misplaced.
    if (!text_ok || !graphic_ok || !walks_) return out_;

    // Has to be set before the walks: the map, bodies() and place() all take the bodies' end from
    // it.
    bodies_end_ = mmi_1st_of(h_);
    walks(text, graphic);
    return out_;
  }

 private:
  void add(std::string where, std::string what) {
    out_.push_back({std::move(where), std::move(what)});
  }
  static std::string field(const Table& t) {
    return std::string("header ") + (t.kind[0] == 't' ? "tmmp " : "gmmp ") + at(t.at_field) +
           (t.kind[0] == 't' ? ", nte " : ", nge ") + at(t.slots_field);
  }
  std::string table_range(const Table& t) const {
    return std::string(t.kind) + " table " +
           range(t.at, std::size_t{t.at} + std::size_t{2} * t.slots);
  }

  // A present table lies behind the header and inside the file.
  bool table_layout(const Table& t) {
    if (table_inside(t.at, t.slots, img_.size())) return true;
    add(field(t), table_range(t) + " not inside " + range(kBodiesOffset, img_.size()) +
                      ", behind the header and inside the file");
    return false;
  }

  // The text table comes first. If it lies at 256 with 3 slots it ends at 262: a graphic table at
  // 260 is refused under either rule, one at 264 only in a finished library, for the gap of 2
  // bytes.
  void tail_order(const Table& text, const Table& graphic) {
    if (text.at == 0 || graphic.at == 0) return;
    const std::size_t text_end = std::size_t{text.at} + 2u * std::size_t{text.slots};
    if (graphic.at < text_end) {
      add(field(graphic), table_range(graphic) + " not behind the " + table_range(text));
    } else if (rules_ == LibraryRules::finished && graphic.at != text_end) {
      add(field(graphic), table_range(graphic) + " not right behind the " + table_range(text) +
                              " (" + hex(graphic.at - text_end) + " bytes between)");
    }
  }

  void version_text(const Table& text, const Table& graphic) {
    const std::string where = "header vers " + at(kKzlhVers);
    // The end of the table that reaches furthest, exclusive. run has returned if both tables are
    // absent, so it is above 0 here and `tables_end - 1` cannot wrap.
    std::size_t tables_end = 0;
    for (const Table* t : {&text, &graphic})
      if (t->at != 0)
        tables_end = std::max(tables_end, std::size_t{t->at} + std::size_t{2} * t->slots);
    // Also catches `vers` 0. Nothing more is tested then, since a text starting there would be
    // measured over other data.
    if (h_.vers < tables_end) {
      add(where, "version text at " + hex(h_.vers) + " not behind the tables, which end at " +
                     hex(tables_end - 1));
      return;
    }
    // A gap does not end the test: the text behind it can still be measured.
    if (rules_ == LibraryRules::finished && h_.vers != tables_end)
      add(where, "version text at " + hex(h_.vers) + " not right behind the tables, which end at " +
                     hex(tables_end - 1));
    const auto len = text_length(img_, h_.vers, img_.size());
    if (!len) {
      add(where, "version text at " + hex(h_.vers) + " not terminated inside the file (" +
                     hex(img_.size()) + " bytes)");
      return;
    }
    // In a finished library the NUL is the last byte: a text of 26 characters at 262 has its NUL
    // at 288, so the file must be 289 bytes long.
    const std::size_t nul = std::size_t{h_.vers} + *len;
    if (rules_ == LibraryRules::finished && nul + 1 != img_.size())
      add("version text " + at(h_.vers), "ends with its NUL at " + hex(nul) +
                                             ", not at the last byte of the file " +
                                             hex(img_.size() - 1));
  }

  // Walks both tables as a fold's walks would, changing nothing, and
  // reports what they meet, table by table: the structure map notes it,
  // and for a finished library also who holds each byte, the kinds and
  // the tails.
  void walks(const Table& text, const Table& graphic) {
    // How much the map notes is a template argument, so the lists that only a finished library
    // needs are dropped from the other instance by `if constexpr`.
    if (rules_ == LibraryRules::finished) return walks<kFinishedNotes>(text, graphic);
    walks<kClaimsNotes>(text, graphic);
  }
  template <MapNotes N>
  void walks(const Table& text, const Table& graphic) {
    StructureMap<N> m(bodies_end_);
    walk_library(img_, rules_, m);
    // Absent tables are left out, so the index into `walked` is also the map's table number: with
    // a graphic table alone, that table is number 0.
    std::vector<const Table*> walked;
    for (const Table* t : {&text, &graphic})
      if (t->at != 0) walked.push_back(t);
    for (std::size_t n = 0; n < walked.size(); ++n) {
      const Table& t = *walked[n];
      // Marks into the map's lists: what lies between `from` and `to` was noted while this table
      // was walked, which lets each line name the right table.
      const auto from = m.table_begin(n), to = m.table_end(n);
      bool size_reported = false;
      for (std::size_t k = from.faults; k < to.faults; ++k) {
        const auto& [fault, trail] = m.faults()[k];
        // Skipped before the once-only test below, so that a fault the rules allow leaves no trace
        // in the report.
        if (!walk_fault_refused(fault, rules_)) continue;
        if (fault == WalkFault::jump_table_size) {
          // Every item with a jump table meets it; one line says it.
          if (size_reported) continue;
          size_reported = true;
        }
        located(t, fault, trail);
      }
      // Reported under both rules, unlike the lists below.
      for (std::size_t k = from.claimed; k < to.claimed; ++k) shared(t, m.claimed()[k]);
      if constexpr (N.kinds) {
        for (std::size_t k = from.tails; k < to.tails; ++k) tail(t, m.tails()[k].first, m.tails()[k].second);
        for (std::size_t k = from.kind_clashes; k < to.kind_clashes; ++k)
          add(path(t, m.kind_clashes()[k]).where,
              kept_whole("offset met before as another kind of record, so the walks do not look "
                         "inside it"));
        for (std::size_t k = from.shared; k < to.shared; ++k) {
          const SharedBytes& e = m.shared()[k];
          // The other holder of the byte may belong to the other table, so its path is built with
          // that table's slot name.
          const Table& other = *walked[e.other_table];
          add(object_path(t, e.object, e.object_trail),
              "shares byte " + hex(e.byte) + " with " + object_path(other, e.other, e.other_trail));
        }
      }
    }
  }

  // The `kzl::` is needed: inside the class the plain name finds this member, which hides the free
  // function.
  std::string object_path(const Table& t, const WalkObject& o, const WalkTrail& tr) const {
    return kzl::object_path(place(t), o, tr);
  }

  std::string bodies() const { return "the module bodies " + range(kBodiesOffset, bodies_end_); }

  // The table's structure as the check lines name places in it.
  TrailPlace place(const Table& t) const {
    return {img_, kBodiesOffset, bodies_end_, t.kind[0] == 't' ? "text slot" : "graphic slot", bodies()};
  }
  Described path(const Table& t, const WalkTrail& tr) const { return describe(place(t), tr); }

  // describe sets `what` itself when the path cannot be followed to its end, as with an offset
  // outside the bodies or a name without a NUL. That text is the more exact one, so the fault's
  // own wording is used only when `what` is empty.
  void located(const Table& t, WalkFault f, const WalkTrail& tr) {
    Described p = path(t, tr);
    if (p.what.empty()) {
      p.what = walk_fault_text(f, tr.jump_table, t.kind[0] == 't' ? "ltjt" : "lgjt", t.ljtab, bodies())
                   .value_or("outside " + bodies());
    }
    add(std::move(p.where), std::move(p.what));
  }

  void shared(const Table& t, const WalkTrail& tr) {
    Described p = path(t, tr);
    std::string what;
    // The deepest object that the trail reached is the shared one, so the tests go from the jump
    // table upward.
    if (tr.jump_table != 0) {
      what = "jump table " + hex(tr.jump_table);
    } else if (tr.item != 0) {
      what = "item";
    } else {
      what = "main-menu record";
    }
    add(std::move(p.where), what + " reached from the text table too");
  }

  void tail(const Table& t, const WalkTrail& tr, const WalkTail& tl) {
    const std::uint16_t block = tl.block, len = tl.length;
    // The first test keeps the subtraction from wrapping. In a file of 512 bytes a block at 496
    // may be 16 long but not 17, and a block at 512 is refused even with length 0.
    if (block < img_.size() && img_.size() - block >= len) return;
    Described p = path(t, tr);
    add(p.where + " > jump table " + at(tr.jump_table) + " > tail " + at(tl.at),
        "loadable block " + hex(block) + " of " + hex(len) + " bytes not inside the file (" +
            hex(img_.size()) + " bytes)");
  }

  ByteSpan img_;
  LibraryRules rules_;
  bool walks_;
  kzlh h_{};
  std::size_t bodies_end_ = 0;
  std::vector<Problem> out_;
};

}  // namespace

namespace check_line {

std::string hex(std::size_t v) { return shown_offset(v); }
std::string at(std::size_t v) {
  std::string s = "@";
  s += hex(v);  // not "@" + hex(v), which GCC 12 wrongly warns of (-Wrestrict)
  return s;
}
// First and last byte of [begin, end).
std::string range(std::size_t begin, std::size_t end) {
  // `end` is exclusive but the text shows the last byte: 32 and 36 are shown as the offsets 32 and
  // 35. An `end` at or before `begin` reads as empty, which also keeps `end - 1` from wrapping.
  return end > begin ? hex(begin) + ".." + hex(end - 1) : hex(begin) + " (empty)";
}

std::string quoted(ByteSpan name) { return quoted_bytes(name); }

}  // namespace check_line

// Follows the trail one step at a time, adding to `where` each step it can take. It stops at the
// first place that cannot be read, with the reason in `what`, or where the trail has a 0; an empty
// `what` therefore means that the path itself was readable and the caller must word the fault.
Described describe(const TrailPlace& place, const WalkTrail& tr) {
  const ByteSpan img = place.image;
  auto inside = [&](std::size_t off) { return off >= place.begin && off < place.end; };
  // The NUL must come before the region's end, not merely before the file's: a name running out of
  // the bodies counts as not terminated.
  auto name = [&](std::size_t off) -> std::optional<ByteSpan> {
    if (!inside(off)) return std::nullopt;
    const auto len = text_length(img, off, place.end);
    if (!len) return std::nullopt;
    return img.subspan(off, *len);
  };
  const std::string in = " inside " + std::string(place.region);
  Described p{std::string(place.slot) + " " + std::to_string(tr.slot) + " " + at(tr.slot_at), ""};
  // A record or an item: where it lies and its name, or what keeps it
  // from being read.
  auto named = [&](std::uint16_t off, const char* object, const char* step,
                   const char* label) -> std::optional<ByteSpan> {
    // An object outside is named in `what` alone, so `where` ends at the last step that could be
    // taken.
    if (!inside(off)) {
      p.what = std::string(object) + " " + hex(off) + " outside " + std::string(place.region);
      return std::nullopt;
    }
    p.where += std::string(step) + at(off);
    const auto text = name(off);
    if (!text) {
      p.what = std::string(label) + " name not terminated" + in;
      return std::nullopt;
    }
    p.where += " " + quoted(*text);
    return text;
  };
  if (!named(tr.record, "main-menu record", " > menu ", "menu")) return p;
  if (tr.list_word == 0) return p;
  p.where += " > item word " + at(tr.list_word);
  // Both bytes of the word must fit: a word at the region's last byte means that the list ran out
  // before its end.
  if (!span_inside(tr.list_word, 2, place.begin, place.end)) {
    p.what = "item list not ended" + in;
    return p;
  }
  if (tr.item == 0) return p;
  const auto item = named(tr.item, "item", " > item ", "item");
  if (!item) return p;
  if (tr.item_word == 0) return p;
  // The jump-table word's place follows from the item's offset and its name's length, which is why
  // the name had to be read first; a trail word anywhere else is called the core word.
  const bool jump = tr.item_word == item_jump_word_at(tr.item, item->size());
  p.where += (jump ? " > jump-table word " : " > core word ") + at(tr.item_word);
  if (!span_inside(tr.item_word, 2, place.begin, place.end))
    p.what = std::string(jump ? "jump-table" : "core") + " word outside " + std::string(place.region);
  return p;
}

Problem module_fault_at(ByteSpan module, std::size_t body, std::uint16_t ljtab, WalkFault f,
                        const WalkTrail& tr) {
  const std::string region = "the module body " + range(body, module.size());
  // Returns before describe, which would go on to a record although the slot that should name it
  // could not be read.
  if (f == WalkFault::table_outside) return {"slot " + std::to_string(tr.slot) + " " + at(tr.slot_at), "slot outside the file"};
  // A record that ran out of the body is named at its menu, not at the word.
  WalkTrail at_fault = tr;
  if (f == WalkFault::record_outside) at_fault.list_word = 0;
  Described p = describe(module_place(module, body, region), at_fault);
  // With the list word cleared, an empty `what` for `record_outside` means that the menu and its
  // name are readable, which leaves the item list as the part that ran out.
  if (p.what.empty()) {
    p.what = f == WalkFault::record_outside
                 ? "item list not ended inside " + region
                 : walk_fault_text(f, tr.jump_table, "ljtab", ljtab, region).value_or("outside " + region);
  }
  return {std::move(p.where), std::move(p.what)};
}

// Only the path is wanted. The region appears in `what` alone, which object_path drops, so it may
// be empty, and a beginning of 0 lets any offset inside the module be named.
std::string module_object_path(ByteSpan module, const WalkObject& o, const WalkTrail& tr) {
  return object_path(module_place(module, 0, ""), o, tr);
}

// Looser than Checker: it wants at least one table, present tables inside the file, and a
// terminated version text behind the header, but does not compare the order of the tables and the
// text. An image too short for a header gives false.
bool library_tail_sound(ByteSpan img) {
  const auto h = read_kzlh(img);
  if (!h) return false;
  if (h->tmmp == 0 && h->gmmp == 0) return false;
  if (h->vers < kBodiesOffset) return false;
  if (!table_inside(h->tmmp, h->nte, img.size()) || !table_inside(h->gmmp, h->nge, img.size()))
    return false;
  return text_length(img, h->vers, img.size()).has_value();
}

// Words the faults that concern a jump table or a core word; for the others it returns nothing,
// and the caller supplies a text that fits its region.
std::optional<std::string> walk_fault_text(WalkFault f, std::uint16_t jump_table,
                                           std::string_view length_field, std::uint16_t length,
                                           const std::string& inside) {
  switch (f) {
    case WalkFault::jump_table_size:
      return "jump table " + hex(jump_table) + " with " + std::string(length_field) + " " +
             std::to_string(length) + ", which is not between 4 and 32767";
    case WalkFault::jump_table_outside:
      return "jump table " + range(jump_table, std::size_t{jump_table} + length) + " outside " + inside;
    case WalkFault::core_name:
      return kept_whole("neither a jump table nor a core offset (Core Name)");
    default:
      return std::nullopt;
  }
}

// A core-name fault is refused only in a finished library; under other rules the walk's note of it
// is passed over, while the remaining faults count under all rules.
bool walk_fault_refused(WalkFault f, LibraryRules rules) {
  return f != WalkFault::none && (f != WalkFault::core_name || rules == LibraryRules::finished);
}

std::vector<Problem> check_library(ByteSpan img, LibraryRules rules) {
  return Checker(img, rules, true).run();
}

// The same run without the walks: it ends after the header, table and version-text tests, so
// faults inside the menus are not reported.
std::vector<Problem> check_library_layout(ByteSpan img, LibraryRules rules) {
  return Checker(img, rules, false).run();
}

}  // namespace kzl
