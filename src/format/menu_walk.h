// The one walk of a menu structure: from a main-menu table through the
// main-menu records, their item lists, the item records and their jump
// tables, reading every byte it needs through bounds checks and changing
// nothing. Relocation, the library check, compaction's plan and kzlinfo
// are all callers of it; each says what it does with the words and objects
// the walk hands it.
//
// The order and the visited-set rule are those of the relocation walks: a
// record or an item is entered on its first visit only, every slot or list
// word naming it is handed over each time it is met. A caller may change
// the words it is handed as they come (relocation does): the walk reads
// each record where it lies when it reaches it, so later reads see earlier
// changes, exactly as an in-place walk does.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "format/byte_image.h"
#include "format/module_format.h"
#include "format/visited_set.h"

namespace kzl {

// What stopped a walk.
enum class WalkFault {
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

// Two different objects reading or writing one byte.
struct WalkOverlap {
  std::size_t byte = 0;  // the first shared byte met
  WalkObject object;     // the object being read when it was met
  WalkObject other;      // the object that had it before
};

struct MenuWalk {
  ByteSpan image;              // every offset is measured from its first byte
  std::size_t table = 0;       // image offset of the main-menu table
  std::uint16_t slots = 0;
  std::size_t begin = 0;       // records, items and jump tables lie in [begin, end)
  std::size_t end = 0;
  std::uint16_t ljtab = 0;     // length of every jump table; its tail is the last 4 bytes
  // The library walk's rule: jump tables enter the visited set, and a tail
  // is met on the table's first visit only. The module walk meets a tail
  // once for every item naming it.
  bool jump_tables_once = false;
  // Go on past a fault: with the next list word after a faulty item, with
  // the next slot after a faulty record. Otherwise the first fault ends it.
  bool carry_on = false;
  // Keys an earlier walk reached: met on a first visit, they are handed to
  // `claimed` and not entered.
  const VisitedSet* claimed = nullptr;
  bool note_kinds = false;     // hand over offsets met again as another kind
  bool note_overlaps = false;  // hand over objects sharing bytes
  // With note_overlaps: name the other object of each overlap (a word of
  // memory per byte of the bounds). False: hand over only the object being
  // read and the shared byte (`other` left empty), with a bit per byte.
  bool overlap_owners = true;
  // False: a jump-table length of 0 says nothing of the tables' extent (a
  // library whose first module of a kind had none), so the tables named are
  // not judged and have no tail.
  bool judge_jump_tables = true;
};

// The visitor's hooks, each doing nothing; a visitor derives from this and
// hides those it needs.
struct WalkVisitor {
  void word(const WalkWord&, const WalkTrail&) {}
  // A jump table's tail, at image offset `at` (4 bytes), on each meeting
  // the walk's rule makes.
  void tail(std::size_t, const WalkTrail&) {}
  // An object entered (first visit), and each byte range it reads.
  void object(const WalkObject&, const WalkTrail&) {}
  void range(const WalkObject&, std::size_t, std::size_t) {}
  void fault(WalkFault, const WalkTrail&) {}
  // On a first visit: the trail ends at the record (no item), the item (no
  // jump table) or the jump table.
  void claimed(const WalkTrail&) {}
  void kind_clash(const WalkTrail&) {}
  void overlap(const WalkOverlap&, const WalkTrail&) {}
};

// Objects sharing bytes as problem lines name them: each two objects once,
// at the first byte they share, with the trail at which each was entered.
// A visitor hands its `object` and `overlap` calls on to it.
class OverlapLog {
 public:
  struct Entry {
    WalkOverlap overlap;
    WalkTrail object;  // where `overlap.object` was read
    WalkTrail other;   // where `overlap.other` was entered
  };

  void object(const WalkObject& o, const WalkTrail& t) { entered_.try_emplace(key(o), t); }
  void overlap(const WalkOverlap& o, const WalkTrail& t) {
    for (const Entry& e : entries_)
      if (e.overlap.object == o.object && e.overlap.other == o.other) return;
    // The other object was entered before it read the byte.
    const auto other = entered_.find(key(o.other));
    if (other != entered_.end()) entries_.push_back({o, t, other->second});
  }
  [[nodiscard]] const std::vector<Entry>& entries() const { return entries_; }

 private:
  static std::uint32_t key(const WalkObject& o) {
    return (std::uint32_t{static_cast<std::uint8_t>(o.kind)} << 16) | o.at;
  }
  std::unordered_map<std::uint32_t, WalkTrail> entered_;
  std::vector<Entry> entries_;
};

// The walk's reading of one main-menu record inside [begin, end): its
// name, ended by a NUL, and its item list, nonzero words up to a 0 word.
struct RecordList {
  std::size_t name_len = 0;  // the list starts at the record + name_len + 1
  std::size_t count = 0;     // nonzero item words; the 0 word follows them
};

// The length of the NUL-terminated name at `at`, when it lies in the bounds.
[[nodiscard]] inline std::optional<std::size_t> walk_name(ByteSpan image, std::size_t at,
                                                          std::size_t begin, std::size_t end) {
  if (at < begin || at >= end) return std::nullopt;
  return text_length(image, at, end);
}
// The word at `at`, when both its bytes lie in the bounds.
[[nodiscard]] inline std::optional<std::uint16_t> walk_word(ByteSpan image, std::size_t at,
                                                            std::size_t begin, std::size_t end) {
  if (!span_inside(at, 2, begin, end)) return std::nullopt;
  return load_u16(image, at);
}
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

// The walk's reading of one item record inside [begin, end): its name, then
// the jump-table word, then, when that is 0, the core word. `stop` says
// what could not be read (the fields behind it are not set).
struct ItemWords {
  enum class Stop : std::uint8_t { none, outside, name, jump_word, core_word };
  Stop stop = Stop::none;
  std::size_t name_len = 0;
  std::uint16_t jump = 0;
  std::uint16_t core = 0;  // read only when `jump` is 0
};
[[nodiscard]] inline ItemWords read_item(ByteSpan image, std::size_t at, std::size_t begin,
                                         std::size_t end) {
  ItemWords r;
  if (at < begin || at >= end) {
    r.stop = ItemWords::Stop::outside;
    return r;
  }
  const auto name = walk_name(image, at, begin, end);
  if (!name) {
    r.stop = ItemWords::Stop::name;
    return r;
  }
  r.name_len = *name;
  const auto jump = walk_word(image, item_jump_word_at(at, *name), begin, end);
  if (!jump) {
    r.stop = ItemWords::Stop::jump_word;
    return r;
  }
  r.jump = *jump;
  if (r.jump != 0) return r;
  const auto core = walk_word(image, item_core_word_at(at, *name), begin, end);
  if (!core) {
    r.stop = ItemWords::Stop::core_word;
    return r;
  }
  r.core = *core;
  return r;
}

// The record at `at`, or nothing when its name or list leaves the bounds.
[[nodiscard]] inline std::optional<RecordList> read_record_list(ByteSpan image, std::size_t at,
                                                                std::size_t begin, std::size_t end) {
  const auto name = walk_name(image, at, begin, end);
  if (!name) return std::nullopt;
  RecordList r{*name, 0};
  for (std::size_t p = at + *name + 1;; p += 2, ++r.count) {
    const auto w = walk_word(image, p, begin, end);
    if (!w) return std::nullopt;
    if (*w == 0) return r;
  }
}

namespace walk_detail {

template <typename V>
class Walker {
 public:
  Walker(const MenuWalk& w, VisitedSet& visited, V& v)
      : w_(w), visited_(visited), v_(v), img_(w.image.data()), size_(w.image.size()),
        begin_(w.begin), end_(w.end), read_end_(std::min(w.end, w.image.size())) {
    if (w_.note_kinds) kinds_.assign(kOffsetRange, 0);
    if (w_.note_overlaps && w_.overlap_owners) owner_.assign(w_.end, 0);
    if (w_.note_overlaps && !w_.overlap_owners) {
      read_.assign((w_.end + 63) / 64, 0);
      tails_read_.assign(kOffsetRange / 64, 0);
    }
  }

  WalkFault run() {
    for (std::uint32_t s = 0; s < w_.slots; ++s) {
      const std::size_t slot = w_.table + std::size_t{2} * s;
      trail_ = WalkTrail{};
      trail_.slot = s + 1;
      trail_.slot_at = slot;
      // The table is read wherever it lies in the image.
      if (slot > size_ || size_ - slot < 2) {
        fault(WalkFault::table_outside);
        return first_;  // nothing behind a table that leaves the image
      }
      const std::uint16_t v = le16(slot);
      trail_.record = v;
      if (fix_add(visited_, v) == 1) {
        met(v, ObjectKind::record);
        if (claimed(v)) continue;
        if (auto f = record(slot, v); f != WalkFault::none && !fault(f)) return f;
      } else {
        met(v, ObjectKind::record);
        v_.word({slot, v, WordKind::slot}, trail_);
      }
    }
    return first_;
  }

 private:
  // Hands over a fault; true when the walk goes on.
  bool fault(WalkFault f) {
    if (first_ == WalkFault::none) first_ = f;
    v_.fault(f, trail_);
    return w_.carry_on;
  }
  bool claimed(std::uint16_t key) {
    if (w_.claimed == nullptr || !w_.claimed->has(key)) return false;
    v_.claimed(trail_);
    return true;
  }
  void met(std::uint16_t key, ObjectKind kind) {
    if (!w_.note_kinds) return;
    const auto k = static_cast<std::uint8_t>(kind);
    if (kinds_[key] == 0) {
      kinds_[key] = k;
    } else if (kinds_[key] != k) {
      v_.kind_clash(trail_);
    }
  }
  // The bytes [b, e) read by `obj`. Inlined into every walk: it is met for
  // each range, and most walks note nothing more of it (out of line, the
  // call costs more than the work).
  [[gnu::always_inline]] void read(ObjectKind kind, std::uint16_t at, std::size_t b, std::size_t e) {
    const WalkObject obj{kind, at};
    v_.range(obj, b, e);
    if (!w_.note_overlaps) return;
    if (w_.overlap_owners) return read_owners(obj, b, e);
    read_bits(obj, b, e);
  }

  // Noting who read each byte: the walks of a finished library's check and
  // of kzlinfo alone.
  void read_owners(const WalkObject& obj, std::size_t b, std::size_t e) {
    const std::uint32_t id = (std::uint32_t{static_cast<std::uint8_t>(obj.kind)} << 16) | obj.at;
    bool told = false;
    for (std::size_t p = b; p < e; ++p) {
      const std::uint32_t had = owner_[p];
      if (had == 0) {
        owner_[p] = id;
      } else if (had != id && !told) {
        told = true;
        v_.overlap({p, obj, {static_cast<ObjectKind>(had >> 16), static_cast<std::uint16_t>(had & 0xFFFF)}},
                   trail_);
      }
    }
  }

  // The same with one bit per byte: every object but a jump table reads
  // its bytes once, and a tail met again is the same object's.
  void read_bits(const WalkObject& obj, std::size_t b, std::size_t e) {
    if (obj.kind == ObjectKind::jump_table) {
      std::uint64_t& t = tails_read_[obj.at >> 6];
      const std::uint64_t bit = std::uint64_t{1} << (obj.at & 63);
      if ((t & bit) != 0) return;
      t |= bit;
    }
    const std::size_t low = b & 63, n = e - b;
    if (low + n >= 64) return read_bits_across(obj, b, e);
    // The common case: all bits in one word of the bitmap.
    std::uint64_t& word = read_[b >> 6];
    const std::uint64_t mask = ((std::uint64_t{1} << n) - 1) << low;
    const std::uint64_t shared = word & mask;
    word |= mask;
    if (shared != 0) v_.overlap({(b - low) + static_cast<std::size_t>(std::countr_zero(shared)), obj, {}}, trail_);
  }
  void read_bits_across(const WalkObject& obj, std::size_t b, std::size_t e) {
    bool told = false;
    while (b < e) {
      // The bits [b, e) has in its word of the bitmap: at most 64.
      const std::size_t w = b >> 6, from = b & 63;
      const std::size_t k = std::min<std::size_t>(e - b, 64 - from);
      const std::uint64_t mask = (~std::uint64_t{0} >> (64 - k)) << from;
      const std::uint64_t shared = read_[w] & mask;
      read_[w] |= mask;
      if (shared != 0 && !told) {
        told = true;
        v_.overlap({(w << 6) + static_cast<std::size_t>(std::countr_zero(shared)), obj, {}}, trail_);
      }
      b += k;
    }
  }

  // Reading: each word or name is tested against the bounds once, and then
  // read straight from the image. Records, items and jump tables must lie
  // in [begin, end); what is read of them must lie in the image too.
  [[nodiscard]] std::uint16_t le16(std::size_t at) const {
    return static_cast<std::uint16_t>(img_[at] | (img_[at + 1] << 8));
  }
  // The word at `at`, when both bytes can be read.
  [[nodiscard]] bool word_in(std::size_t at, std::uint16_t& out) const {
    if (at < begin_ || at + 2 > read_end_) return false;  // offsets are far from wrapping
    out = le16(at);
    return true;
  }
  // The length of the name at `at`, when its NUL can be read.
  [[nodiscard]] bool name_in(std::size_t at, std::size_t& len) const {
    if (at < begin_) return false;
    const auto n = text_length(w_.image, at, read_end_);
    if (!n) return false;
    len = *n;
    return true;
  }
  [[nodiscard]] bool inside(std::size_t off) const { return off >= begin_ && off < end_; }

  WalkFault record(std::size_t slot, std::uint16_t rec) {
    if (!inside(rec)) return WalkFault::record_outside;
    v_.object({ObjectKind::record, rec}, trail_);
    v_.word({slot, rec, WordKind::slot}, trail_);
    std::size_t name = 0;
    if (!name_in(rec, name)) return WalkFault::record_outside;
    read(ObjectKind::record, rec, rec, rec + name + 1);
    for (std::size_t p = rec + name + 1;; p += 2) {
      trail_.list_word = p;
      trail_.item = 0;
      trail_.item_word = 0;
      trail_.jump_table = 0;
      std::uint16_t item = 0;
      if (!word_in(p, item)) return WalkFault::record_outside;
      read(ObjectKind::record, rec, p, p + 2);
      if (item == 0) return WalkFault::none;
      trail_.item = item;
      if (fix_add(visited_, item) == 1) {
        met(item, ObjectKind::item);
        if (claimed(item)) continue;
        // A faulty item ends the record, or when carrying on only itself.
        if (auto f = item_record(p, item); f != WalkFault::none && !fault(f)) return f;
      } else {
        met(item, ObjectKind::item);
        v_.word({p, item, WordKind::item_word}, trail_);
      }
    }
  }

  WalkFault item_record(std::size_t list_word, std::uint16_t item) {
    if (!inside(item)) return WalkFault::item_outside;
    v_.object({ObjectKind::item, item}, trail_);
    v_.word({list_word, item, WordKind::item_word}, trail_);
    std::size_t name = 0;
    if (!name_in(item, name)) return WalkFault::item_outside;
    read(ObjectKind::item, item, item, item + name + 1);
    const std::size_t jword = item_jump_word_at(item, name);
    trail_.item_word = jword;
    std::uint16_t jump = 0;
    if (!word_in(jword, jump)) return WalkFault::item_outside;
    read(ObjectKind::item, item, jword, jword + 2);
    if (jump != 0) return jump_table(jword, jump);
    const std::size_t cword = item_core_word_at(item, name);
    trail_.item_word = cword;
    std::uint16_t core = 0;
    if (!word_in(cword, core)) return WalkFault::item_outside;
    read(ObjectKind::item, item, cword, cword + 2);
    if (core == 0) return WalkFault::core_name;
    v_.word({cword, core, WordKind::core_word}, trail_);
    return WalkFault::none;
  }

  WalkFault jump_table(std::size_t jword, std::uint16_t jt) {
    trail_.jump_table = jt;
    if (!w_.judge_jump_tables && w_.ljtab == 0) {
      v_.word({jword, jt, WordKind::jump_word}, trail_);
      return WalkFault::none;
    }
    if (w_.ljtab < kJumpTailSize || w_.ljtab > kMaxJumpTable) return WalkFault::jump_table_size;
    if (!span_inside(jt, w_.ljtab, begin_, end_)) return WalkFault::jump_table_outside;
    const std::size_t tail = jump_tail_at(jt, w_.ljtab);
    if (!w_.jump_tables_once) {
      v_.word({jword, jt, WordKind::jump_word}, trail_);
      tail_met(jt, tail);
      return WalkFault::none;
    }
    const bool first = fix_add(visited_, jt) == 1;
    met(jt, ObjectKind::jump_table);
    if (first && claimed(jt)) return WalkFault::none;
    if (first) v_.object({ObjectKind::jump_table, jt}, trail_);
    v_.word({jword, jt, WordKind::jump_word}, trail_);
    if (first) {
      tail_met(jt, tail);
      // Inside the bounds, so inside the image for every caller's bounds.
      v_.word({tail, tail + 2 <= size_ ? le16(tail) : std::uint16_t{0}, WordKind::block_word}, trail_);
    }
    return WalkFault::none;
  }

  void tail_met(std::uint16_t jt, std::size_t tail) {
    read(ObjectKind::jump_table, jt, tail, tail + kJumpTailSize);
    v_.tail(tail, trail_);
  }

  const MenuWalk w_;  // a copy: its fields are one load away
  VisitedSet& visited_;
  V& v_;
  const std::uint8_t* img_;
  std::size_t size_, begin_, end_;
  std::size_t read_end_;  // end, or the image's end when that comes first
  WalkTrail trail_;
  WalkFault first_ = WalkFault::none;
  std::vector<std::uint8_t> kinds_;    // note_kinds: the kind each key was first met as
  std::vector<std::uint32_t> owner_;   // note_overlaps: the object each byte was first read by
  std::vector<std::uint64_t> read_;        // without overlap_owners: a bit for each byte read
  std::vector<std::uint64_t> tails_read_;  // and for each jump table whose tail was read
};

}  // namespace walk_detail

// Walks the table with `visited` as the visited set (the caller empties it
// when the walk is to start afresh) and returns the first fault met, or
// none. Without `carry_on` the walk ends at that fault.
template <typename V>
WalkFault walk_menu(const MenuWalk& w, VisitedSet& visited, V& visitor) {
  return walk_detail::Walker<V>(w, visited, visitor).run();
}

}  // namespace kzl
