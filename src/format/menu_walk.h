// The traversal of a menu structure: from a main-menu table through the
// main-menu records, their item lists, the item records and their jump
// tables, reading every byte it needs through bounds checks and changing
// nothing. It knows only the order, the bounds and the visited-set rule;
// what is done with what it meets is the visitor's: relocation adjusts the
// words it is handed, the structure map (format/structure_map.h) notes who
// holds each byte, the listing keeps the facts.
//
// The order and the visited-set rule are those of the relocation walks: a
// record or an item is entered on its first visit only, every slot or list
// word naming it is handed over each time it is met. A visitor may change
// the words it is handed as they come (relocation does): the walk reads
// each record where it lies when it reaches it, so later reads see earlier
// changes, exactly as an in-place walk does.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "format/byte_image.h"
#include "format/module_format.h"
#include "format/visited_set.h"

namespace kzl {

// What the walk could not go on from. Every fault but core_name is a part
// of the structure that leaves the bounds.
enum class WalkFault : std::uint8_t {
  none,
  table_outside,       // a table slot lies outside the image
  record_outside,      // a main-menu record, its name or its item list
  item_outside,        // an item record, its name or its offset words
  jump_table_outside,  // a jump table (all its bytes) outside the bounds
  jump_table_size,     // an item has a jump table and the length is not 4..32,767
  core_name,           // an item with neither jump table nor core offset
};

// Where a walk stands: each field is the image offset of the word or record
// it has reached (valid up to the deepest one set), for messages that point
// at a word.
struct WalkTrail {
  std::uint32_t slot = 0;        // slot number, from 1
  std::size_t slot_at = 0;       // image offset of the slot
  std::uint16_t record = 0;      // main-menu record offset (slot value)
  std::size_t list_word = 0;     // image offset of the item-list word
  std::uint16_t item = 0;        // item record offset
  std::size_t item_word = 0;     // image offset of the jump-table or core word
  std::uint16_t jump_table = 0;  // jump-table offset
};

// The objects of a menu structure. Two objects are the same when they are
// of one kind at one offset (a record named by two slots, an item listed
// twice, a jump table of two items).
enum class ObjectKind : std::uint8_t { record = 1, item = 2, jump_table = 3 };

struct WalkObject {
  ObjectKind kind{};
  std::uint16_t at = 0;
  bool operator==(const WalkObject&) const = default;
};

// What an offset word names.
enum class WordKind : std::uint8_t {
  slot,        // a main-menu record
  item_word,   // an item record
  jump_word,   // a jump table
  core_word,   // core offset: relocated, never followed
  block_word,  // first word of a jump table's tail: the loadable block
};

// How the walk stood to the object a word names when it met the word.
enum class WordMeeting : std::uint8_t {
  entered,    // the word enters it: its first visit
  seen,       // in the visited set before (entered, or an earlier walk's)
  unentered,  // never entered: a core or block word, or a jump word while
              // jump tables do not enter the visited set
};

struct WalkWord {
  std::size_t pos = 0;  // image offset of the word
  std::uint16_t value = 0;
  WordKind kind{};
  // Said by the walk for every word; unentered, the default, lets the map
  // skip none of its tests.
  WordMeeting met = WordMeeting::unentered;
};

// A jump table's tail, its last four bytes: the loadable block's offset and
// its length, as they stood when the walk met them.
struct WalkTail {
  std::size_t at = 0;
  std::uint16_t block = 0;
  std::uint16_t length = 0;
};

struct MenuWalk {
  ByteSpan image;              // every offset is measured from its first byte
  std::size_t table = 0;       // image offset of the main-menu table
  std::uint16_t slots = 0;
  std::size_t begin = 0;       // records, items and jump tables lie in [begin, end)
  std::size_t end = 0;
  // The length of every jump table; its tail is the last 4 bytes. Nothing:
  // the length says nothing of the tables' extent (a library whose first
  // module of a kind had none keeps 0), so the tables are not judged and
  // have no tail met.
  std::optional<std::uint16_t> ljtab;
  // The library walk's rule: jump tables enter the visited set, and a tail
  // is met on the table's first visit only. The module walk meets a tail
  // once for every item naming it.
  bool jump_tables_once = false;
  // Go on past a fault: with the next list word after a faulty item, with
  // the next slot after a faulty record. Otherwise the first fault ends it.
  bool carry_on = false;
};

// A visitor has every hook, each with exactly this signature, so that a
// misspelt or mistyped hook does not compile (a hook named wrongly would
// otherwise be a function the walk never calls):
//   object(o, trail)      an object entered, on its first visit
//   range(o, b, e, trail) the bytes [b, e) that object reads
//   word(w, trail)        an offset word, on each meeting the rule makes
//   tail(t, trail)        a jump table's tail, likewise
//   fault(f, trail)       what the walk could not go on from; the only
//                         channel faults come by
template <typename V>
concept MenuVisitor = requires {
  static_cast<void (V::*)(const WalkObject&, const WalkTrail&)>(&V::object);
  static_cast<void (V::*)(const WalkObject&, std::size_t, std::size_t, const WalkTrail&)>(&V::range);
  static_cast<void (V::*)(const WalkWord&, const WalkTrail&)>(&V::word);
  static_cast<void (V::*)(const WalkTail&, const WalkTrail&)>(&V::tail);
  static_cast<void (V::*)(WalkFault, const WalkTrail&)>(&V::fault);
};

// Where an item's words lie, by the length of its name: the jump-table word,
// and behind it, when that is 0, the core word.
[[nodiscard]] constexpr std::size_t item_jump_word_at(std::size_t item, std::size_t name_len) {
  return item + name_len + kItemJumpWordSkip;
}
[[nodiscard]] constexpr std::size_t item_core_word_at(std::size_t item, std::size_t name_len) {
  return item + name_len + kItemCoreWordSkip;
}
// A jump table's tail: its last four bytes.
[[nodiscard]] constexpr std::size_t jump_tail_at(std::uint16_t jump_table, std::uint16_t ljtab) {
  return std::size_t{jump_table} + ljtab - kJumpTailSize;
}

// The walk's reading: records, items and jump tables lie in [begin, end),
// and what is read of them lies there and in the image. Each word or name
// is tested against the bounds once and then read straight from the image.
// Every reader of the structure reads through this one.
class WalkReader {
 public:
  WalkReader(ByteSpan image, std::size_t begin, std::size_t end)
      : image_(image), begin_(begin), end_(end), read_end_(std::min(end, image.size())) {}

  // Forced inline, as fix_add is: GCC called them out of line in the library
  // walk's two walks.
  [[nodiscard, gnu::always_inline]] bool inside(std::size_t off) const { return off >= begin_ && off < end_; }
  // The word at `at`, when both bytes can be read.
  [[nodiscard, gnu::always_inline]] bool word(std::size_t at, std::uint16_t& out) const {
    if (at < begin_ || at + 2 > read_end_) return false;  // offsets are far from wrapping
    out = le16(at);
    return true;
  }
  // The length of the name at `at`, when its NUL can be read.
  [[nodiscard, gnu::always_inline]] bool name(std::size_t at, std::size_t& len) const {
    if (at < begin_) return false;
    // Most names end within eight bytes: one load finds their NUL (a name
    // of one letter: 16 instructions, 30 through the loop of
    // text_length_in).
    if (at + 8 <= read_end_) {
      len = nul_in_eight(image_.data() + at);
      if (len < 8) return true;
    }
    len = text_length_in(image_.data(), at, read_end_);
    return len != kNoText;
  }
  // A main-menu record: its name's length and its nonzero item words, the
  // 0 word behind them; false when either leaves the bounds.
  struct Record {
    std::size_t name_len = 0;  // the list starts at the record + name_len + 1
    std::size_t count = 0;
  };
  [[nodiscard]] bool record(std::size_t at, Record& out) const {
    return inside(at) && name(at, out.name_len) && list(at + out.name_len + 1, out.count);
  }
  // The nonzero words of the item list at `at`, up to its 0 word.
  // (Its bounds and the image kept in locals: the loop then holds them in
  // registers, where the walk's members would be read again each word.)
  [[nodiscard]] bool list(std::size_t at, std::size_t& count) const {
    if (at < begin_) return false;
    const std::uint8_t* img = image_.data();
    const std::size_t end = read_end_;
    for (std::size_t p = at; p + 2 <= end; p += 2) {
      if ((img[p] | img[p + 1]) == 0) {
        count = (p - at) / 2;
        return true;
      }
    }
    return false;
  }
  // REQUIRES: [at, at + 2) inside the image.
  [[nodiscard]] std::uint16_t le16(std::size_t at) const { return le16_at(image_.data() + at); }
  [[nodiscard]] ByteSpan image() const { return image_; }
  [[nodiscard]] std::size_t begin() const { return begin_; }
  [[nodiscard]] std::size_t end() const { return end_; }

 private:
  ByteSpan image_;
  std::size_t begin_, end_;
  std::size_t read_end_;  // end, or the image's end when that comes first
};

namespace walk_detail {

// What the walk reads within and its rules, held by value in the walk's
// frame: the visitors store into bitmaps of 64-bit words and into the
// image's bytes, either of which may, as far as the compiler knows, be one
// of the walk's own fields, so fields kept in the walker were loaded again
// behind every such store (the map's walk of compact-worst, 8,000
// records: 1.95 M instructions with the fields in the walker and a trail
// reset at every step, 1.63 M with them here, the trail as below, the
// visited set's cursor and the short names found in one load). The
// reader's tests as WalkReader makes them, without the test against the
// bounds' beginning of each word and name behind a record or an item
// that lies inside them (with a WalkReader here: 1.75 M).
struct Bounds {
  const std::uint8_t* img;
  std::size_t size;      // the image's length
  std::size_t begin, end;
  std::size_t read_end;  // end, or the image's end when that comes first
  std::size_t length;    // end - begin, or 0 when the end comes first
  std::size_t table;
  std::uint32_t slots;
  // What a jump word leads to, the same for the whole walk, so told once
  // here rather than at each jump word (with the length's and the rule's
  // tests at each: compact-unique's walk, 3,368 jump words, 0.31 M ->
  // 0.28 M instructions): a word alone (the tables not judged), the
  // length's fault, a tail met for every item, or a table entered once.
  enum class Jumps : std::uint8_t { unjudged, bad_length, each, once } jumps;
  std::uint16_t ljtab;     // the length, when judged
  std::size_t jump_room;   // a table at jt lies in the bounds iff jt - begin < jump_room
  bool carry_on;

  // One comparison: an offset in front of the bounds wraps to far past
  // their length (two took compact-worst's map walk 48,000 instructions
  // more, most of them for the bounds kept on the stack).
  [[nodiscard, gnu::always_inline]] bool inside(std::size_t off) const { return off - begin < length; }
  // REQUIRES: [at, at + 2) inside the image.
  [[nodiscard, gnu::always_inline]] std::uint16_t le16(std::size_t at) const { return le16_at(img + at); }
  // The word at `at`, when both bytes can be read. REQUIRES: at >= begin
  // (every word read lies behind the record or item it belongs to).
  [[nodiscard, gnu::always_inline]] bool word(std::size_t at, std::uint16_t& out) const {
    if (at + 2 > read_end) return false;  // offsets are far from wrapping
    out = le16(at);
    return true;
  }
  // The length of the name at `at`, when its NUL can be read. REQUIRES:
  // at >= begin.
  [[nodiscard, gnu::always_inline]] bool name(std::size_t at, std::size_t& len) const {
    // Most names end within eight bytes, as in WalkReader::name.
    if (at + 8 <= read_end) {
      len = nul_in_eight(img + at);
      if (len < 8) return true;
    }
    len = text_length_in(img, at, read_end);
    return len != kNoText;
  }
};

// The trail, as the walk keeps it: every field is set where the walk
// reaches its level, and each level below it is 0 whenever a hook is
// called above it, with the resets made where a level is left (an item's
// offset, words and jump table behind the item, a record's list word at
// the next slot) rather than each one at every step (the item's offset
// at every list word, the 0 words too: compact-worst's map walk 16,000
// instructions more). The slot's number and offset are the slot loop's
// own counters: counted beside them, the walk kept one more value on the
// stack (16,000 more).
template <MenuVisitor V, typename Set>
class Walker {
  using Cursor = typename VisitedCursorOf<Set>::type;

 public:
  Walker(const MenuWalk& w, Set& visited, V& v)
      : visited_(visited), v_(v),
        bounds_{w.image.data(),
                w.image.size(),
                w.begin,
                w.end,
                std::min(w.end, w.image.size()),
                w.end > w.begin ? w.end - w.begin : 0,
                w.table,
                w.slots,
                jumps_of(w),
                w.ljtab.value_or(0),
                jump_room_of(w),
                w.carry_on} {}

  static Bounds::Jumps jumps_of(const MenuWalk& w) {
    if (!w.ljtab) return Bounds::Jumps::unjudged;
    if (*w.ljtab < kJumpTailSize || *w.ljtab > kMaxJumpTable) return Bounds::Jumps::bad_length;
    return w.jump_tables_once ? Bounds::Jumps::once : Bounds::Jumps::each;
  }
  // span_inside(jt, ljtab, begin, end) as one comparison: begin <= jt and
  // jt + ljtab <= end, none when the bounds are shorter than a table.
  static std::size_t jump_room_of(const MenuWalk& w) {
    const std::size_t length = w.end > w.begin ? w.end - w.begin : 0;
    const std::size_t ljtab = w.ljtab.value_or(0);
    return length >= ljtab ? length - ljtab + 1 : 0;
  }

  // Forced inline into walk_menu, with every step: the walker is then a
  // local there, its fields in registers.
  [[gnu::always_inline]] void run() {
    const Bounds b = bounds_;
    Cursor seen(visited_);
    WalkTrail t;
    // The table is read wherever it lies in the image: the slots that lie
    // there, the first one behind them faulty, tested once, not at each
    // slot.
    const std::size_t fit = b.table > b.size ? 0 : (b.size - b.table) / 2;
    const std::uint32_t whole = fit < b.slots ? static_cast<std::uint32_t>(fit) : b.slots;
    for (t.slot = 1, t.slot_at = b.table; t.slot <= whole; ++t.slot, t.slot_at += 2) {
      const std::size_t slot = t.slot_at;
      t.list_word = 0;  // item, item_word and jump_table: every record leaves them 0
      const std::uint16_t v = b.le16(slot);
      t.record = v;
      if (seen.add(v)) {
        if (const WalkFault f = record(b, seen, t, slot, v); f != WalkFault::none) {
          v_.fault(f, t);
          if (!b.carry_on) return;
        }
      } else {
        v_.word({slot, v, WordKind::slot, WordMeeting::seen}, t);
      }
    }
    if (whole < b.slots) {
      t.slot = whole + 1;
      t.slot_at = b.table + std::size_t{2} * whole;
      t.record = 0;
      t.list_word = 0;
      v_.fault(WalkFault::table_outside, t);  // nothing behind a table that leaves the image
    }
  }

 private:
  // The bytes [b, e) read by an object. Forced inline: it is met for each
  // range, and most visitors note nothing of it; GCC left it out of line
  // for some, and the walk then paid a call for every range.
  [[gnu::always_inline]] void read(ObjectKind kind, std::uint16_t at, std::size_t b, std::size_t e,
                                   const WalkTrail& t) {
    v_.range({kind, at}, b, e, t);
  }

  // Forced inline, as each of the walk's steps: one function for the walk,
  // its bounds and cursor in registers.
  [[gnu::always_inline]] WalkFault record(const Bounds& b, Cursor& seen, WalkTrail& t, std::size_t slot,
                                          std::uint16_t rec) {
    if (!b.inside(rec)) return WalkFault::record_outside;
    v_.object({ObjectKind::record, rec}, t);
    v_.word({slot, rec, WordKind::slot, WordMeeting::entered}, t);
    std::size_t name = 0;
    if (!b.name(rec, name)) return WalkFault::record_outside;
    read(ObjectKind::record, rec, rec, rec + name + 1, t);
    for (std::size_t p = rec + name + 1;; p += 2) {
      t.list_word = p;
      std::uint16_t item = 0;
      if (!b.word(p, item)) return WalkFault::record_outside;
      read(ObjectKind::record, rec, p, p + 2, t);
      if (item == 0) return WalkFault::none;
      t.item = item;
      if (seen.add(item)) {
        // A faulty item ends the record, or when carrying on only itself.
        if (const WalkFault f = item_record(b, seen, t, p, item); f != WalkFault::none) [[unlikely]] {
          if (!b.carry_on) return f;
          v_.fault(f, t);
        }
        t.item_word = 0;
        t.jump_table = 0;
      } else {
        v_.word({p, item, WordKind::item_word, WordMeeting::seen}, t);
      }
      t.item = 0;
    }
  }

  [[gnu::always_inline]] WalkFault item_record(const Bounds& b, Cursor& seen, WalkTrail& t,
                                               std::size_t list_word, std::uint16_t item) {
    if (!b.inside(item)) return WalkFault::item_outside;
    v_.object({ObjectKind::item, item}, t);
    v_.word({list_word, item, WordKind::item_word, WordMeeting::entered}, t);
    std::size_t name = 0;
    if (!b.name(item, name)) return WalkFault::item_outside;
    read(ObjectKind::item, item, item, item + name + 1, t);
    const std::size_t jword = item_jump_word_at(item, name);
    t.item_word = jword;
    std::uint16_t jump = 0;
    if (!b.word(jword, jump)) return WalkFault::item_outside;
    read(ObjectKind::item, item, jword, jword + 2, t);
    if (jump != 0) return jump_table(b, seen, t, jword, jump);
    const std::size_t cword = item_core_word_at(item, name);
    t.item_word = cword;
    std::uint16_t core = 0;
    if (!b.word(cword, core)) return WalkFault::item_outside;
    read(ObjectKind::item, item, cword, cword + 2, t);
    if (core == 0) return WalkFault::core_name;
    v_.word({cword, core, WordKind::core_word, WordMeeting::unentered}, t);
    return WalkFault::none;
  }

  [[gnu::always_inline]] WalkFault jump_table(const Bounds& b, Cursor& seen, WalkTrail& t,
                                              std::size_t jword, std::uint16_t jt) {
    t.jump_table = jt;
    if (b.jumps == Bounds::Jumps::unjudged) {
      v_.word({jword, jt, WordKind::jump_word, WordMeeting::unentered}, t);
      return WalkFault::none;
    }
    if (b.jumps == Bounds::Jumps::bad_length) return WalkFault::jump_table_size;
    if (jt - b.begin >= b.jump_room) return WalkFault::jump_table_outside;  // wraps in front of begin
    const std::size_t tail = jump_tail_at(jt, b.ljtab);
    if (b.jumps == Bounds::Jumps::each) {
      v_.word({jword, jt, WordKind::jump_word, WordMeeting::unentered}, t);
      tail_met(b, t, jt, tail);
      return WalkFault::none;
    }
    const bool first = seen.add(jt);
    if (first) v_.object({ObjectKind::jump_table, jt}, t);
    v_.word({jword, jt, WordKind::jump_word, first ? WordMeeting::entered : WordMeeting::seen}, t);
    if (first) {
      const std::uint16_t block = tail_met(b, t, jt, tail);
      v_.word({tail, block, WordKind::block_word, WordMeeting::unentered}, t);
    }
    return WalkFault::none;
  }

  // Inside the bounds, so inside the image when the bounds are; a word
  // past the image's end (bounds wider than it) reads as 0.
  [[gnu::always_inline]] std::uint16_t tail_met(const Bounds& b, const WalkTrail& t, std::uint16_t jt,
                                                std::size_t tail) {
    read(ObjectKind::jump_table, jt, tail, tail + kJumpTailSize, t);
    WalkTail tl{tail, 0, 0};
    if (tail + 2 <= b.size) tl.block = b.le16(tail);
    if (tail + kJumpTailSize <= b.size) tl.length = b.le16(tail + 2);
    v_.tail(tl, t);
    return tl.block;
  }

  Set& visited_;
  V& v_;
  const Bounds bounds_;
};

}  // namespace walk_detail

// Walks the table with `visited` as the visited set (the caller empties it
// when the walk is to start afresh). Every fault goes to the visitor's
// `fault`; without `carry_on` the walk ends at the first. The set is a
// VisitedSet, whose list of entries lets it be emptied, or the bits alone
// of one that is never emptied; either way the walk is the same.
template <MenuVisitor V>
void walk_menu(const MenuWalk& w, VisitedSet& visited, V& visitor) {
  walk_detail::Walker<V, VisitedSet>(w, visited, visitor).run();
}
template <MenuVisitor V>
void walk_menu(const MenuWalk& w, VisitedSet::Bits& visited, V& visitor) {
  walk_detail::Walker<V, VisitedSet::Bits>(w, visited, visitor).run();
}

}  // namespace kzl
