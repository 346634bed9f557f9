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

struct WalkWord {
  std::size_t pos = 0;  // image offset of the word
  std::uint16_t value = 0;
  WordKind kind{};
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
    const auto n = text_length(image_, at, read_end_);
    if (!n) return false;
    len = *n;
    return true;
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
  [[nodiscard]] std::uint16_t le16(std::size_t at) const {
    return static_cast<std::uint16_t>(image_[at] | (image_[at + 1] << 8));
  }
  [[nodiscard]] ByteSpan image() const { return image_; }
  [[nodiscard]] std::size_t begin() const { return begin_; }
  [[nodiscard]] std::size_t end() const { return end_; }

 private:
  ByteSpan image_;
  std::size_t begin_, end_;
  std::size_t read_end_;  // end, or the image's end when that comes first
};

namespace walk_detail {

template <MenuVisitor V>
class Walker {
 public:
  Walker(const MenuWalk& w, VisitedSet& visited, V& v)
      : w_(w), visited_(visited), v_(v), read_(w.image, w.begin, w.end), size_(w.image.size()) {}

  void run() {
    for (std::uint32_t s = 0; s < w_.slots; ++s) {
      const std::size_t slot = w_.table + std::size_t{2} * s;
      // Every field, each once (not a fresh trail and then the slot's).
      trail_.slot = s + 1;
      trail_.slot_at = slot;
      trail_.record = 0;
      trail_.list_word = 0;
      trail_.item = 0;
      trail_.item_word = 0;
      trail_.jump_table = 0;
      // The table is read wherever it lies in the image.
      if (slot > size_ || size_ - slot < 2) {
        v_.fault(WalkFault::table_outside, trail_);
        return;  // nothing behind a table that leaves the image
      }
      const std::uint16_t v = read_.le16(slot);
      trail_.record = v;
      if (fix_add(visited_, v) == 1) {
        if (const WalkFault f = record(slot, v); f != WalkFault::none) {
          v_.fault(f, trail_);
          if (!w_.carry_on) return;
        }
      } else {
        v_.word({slot, v, WordKind::slot}, trail_);
      }
    }
  }

 private:
  // The bytes [b, e) read by an object. Forced inline: it is met for each
  // range, and most visitors note nothing of it; GCC left it out of line
  // for some, and the walk then paid a call for every range.
  [[gnu::always_inline]] void read(ObjectKind kind, std::uint16_t at, std::size_t b, std::size_t e) {
    v_.range({kind, at}, b, e, trail_);
  }

  WalkFault record(std::size_t slot, std::uint16_t rec) {
    if (!read_.inside(rec)) return WalkFault::record_outside;
    v_.object({ObjectKind::record, rec}, trail_);
    v_.word({slot, rec, WordKind::slot}, trail_);
    std::size_t name = 0;
    if (!read_.name(rec, name)) return WalkFault::record_outside;
    read(ObjectKind::record, rec, rec, rec + name + 1);
    for (std::size_t p = rec + name + 1;; p += 2) {
      trail_.list_word = p;
      trail_.item = 0;
      trail_.item_word = 0;
      trail_.jump_table = 0;
      std::uint16_t item = 0;
      if (!read_.word(p, item)) return WalkFault::record_outside;
      read(ObjectKind::record, rec, p, p + 2);
      if (item == 0) return WalkFault::none;
      trail_.item = item;
      if (fix_add(visited_, item) == 1) {
        // A faulty item ends the record, or when carrying on only itself.
        if (const WalkFault f = item_record(p, item); f != WalkFault::none) {
          if (!w_.carry_on) return f;
          v_.fault(f, trail_);
        }
      } else {
        v_.word({p, item, WordKind::item_word}, trail_);
      }
    }
  }

  WalkFault item_record(std::size_t list_word, std::uint16_t item) {
    if (!read_.inside(item)) return WalkFault::item_outside;
    v_.object({ObjectKind::item, item}, trail_);
    v_.word({list_word, item, WordKind::item_word}, trail_);
    std::size_t name = 0;
    if (!read_.name(item, name)) return WalkFault::item_outside;
    read(ObjectKind::item, item, item, item + name + 1);
    const std::size_t jword = item_jump_word_at(item, name);
    trail_.item_word = jword;
    std::uint16_t jump = 0;
    if (!read_.word(jword, jump)) return WalkFault::item_outside;
    read(ObjectKind::item, item, jword, jword + 2);
    if (jump != 0) return jump_table(jword, jump);
    const std::size_t cword = item_core_word_at(item, name);
    trail_.item_word = cword;
    std::uint16_t core = 0;
    if (!read_.word(cword, core)) return WalkFault::item_outside;
    read(ObjectKind::item, item, cword, cword + 2);
    if (core == 0) return WalkFault::core_name;
    v_.word({cword, core, WordKind::core_word}, trail_);
    return WalkFault::none;
  }

  [[gnu::always_inline]] WalkFault jump_table(std::size_t jword, std::uint16_t jt) {
    trail_.jump_table = jt;
    if (!w_.ljtab) {
      v_.word({jword, jt, WordKind::jump_word}, trail_);
      return WalkFault::none;
    }
    const std::uint16_t ljtab = *w_.ljtab;
    if (ljtab < kJumpTailSize || ljtab > kMaxJumpTable) return WalkFault::jump_table_size;
    if (!span_inside(jt, ljtab, read_.begin(), read_.end())) return WalkFault::jump_table_outside;
    const std::size_t tail = jump_tail_at(jt, ljtab);
    if (!w_.jump_tables_once) {
      v_.word({jword, jt, WordKind::jump_word}, trail_);
      tail_met(jt, tail);
      return WalkFault::none;
    }
    const bool first = fix_add(visited_, jt) == 1;
    if (first) v_.object({ObjectKind::jump_table, jt}, trail_);
    v_.word({jword, jt, WordKind::jump_word}, trail_);
    if (first) {
      const std::uint16_t block = tail_met(jt, tail);
      v_.word({tail, block, WordKind::block_word}, trail_);
    }
    return WalkFault::none;
  }

  // Inside the bounds, so inside the image when the bounds are; a word
  // past the image's end (bounds wider than it) reads as 0.
  [[gnu::always_inline]] std::uint16_t tail_met(std::uint16_t jt, std::size_t tail) {
    read(ObjectKind::jump_table, jt, tail, tail + kJumpTailSize);
    WalkTail t{tail, 0, 0};
    if (tail + 2 <= size_) t.block = read_.le16(tail);
    if (tail + kJumpTailSize <= size_) t.length = read_.le16(tail + 2);
    v_.tail(t, trail_);
    return t.block;
  }

  // Copies, not references: GCC read the fields of a reference again
  // behind every byte a visitor stored into the image (create 1,683,364 ->
  // about 1,262,000 instructions with relocation's copy of its arguments).
  const MenuWalk w_;
  VisitedSet& visited_;
  V& v_;
  const WalkReader read_;
  std::size_t size_;
  WalkTrail trail_;
};

}  // namespace walk_detail

// Walks the table with `visited` as the visited set (the caller empties it
// when the walk is to start afresh). Every fault goes to the visitor's
// `fault`; without `carry_on` the walk ends at the first.
template <MenuVisitor V>
void walk_menu(const MenuWalk& w, VisitedSet& visited, V& visitor) {
  walk_detail::Walker<V>(w, visited, visitor).run();
}

}  // namespace kzl
