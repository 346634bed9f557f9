// The structure map: a visitor of the walk (format/menu_walk.h) that notes
// what the walks of a menu structure found it to be, and the one place that
// says what makes a structure odd:
// - two objects holding one byte (a record named by two slots, an item
//   listed twice or a jump table of two items is one object),
// - an offset named as one kind of object and met again as another (the
//   walks would not look inside it the second time),
// - a key that a later table's walk meets although an earlier table's walk
//   reached it (the claimed keys: nothing may be reached from both tables),
// and the faults the walks met, in order. Building, the library checks,
// kzlinfo's check and compaction's plan all ask it.
//
// Which bytes an object holds:
// - `read`: the bytes the walks read or write (names with their NUL, the
//   offset words, a jump table's tail). Two objects sharing one of them
//   would have a word changed twice, or read changed.
// - `extent`: every byte from a record's or an item's first byte to the
//   last it reads (an item's two uninterpreted bytes too), and all of a
//   jump table: what a fold, which removes and inserts spans, must find
//   held by one object only.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "format/library_format.h"
#include "format/menu_walk.h"
#include "format/visited_set.h"

namespace kzl {

// Which bytes an object holds, as said above.
enum class ByteHolding : std::uint8_t { none, read, extent };

struct MapNotes {
  ByteHolding holding = ByteHolding::none;
  // Name the other object of each shared byte: a word per byte of the
  // bounds. False: the fact and the first shared byte, a bit per byte.
  bool owners = false;
  bool kinds = false;  // offsets met again as another kind
  bool tails = false;  // each tail met, with its words
};

// Two objects holding one byte, each two once, at the first byte they
// share, with the trail at which each was entered and the table walked
// then (counted from 0 in the order of the walks). Without `owners`:
// the first such byte and the object then being read, `other` empty; of
// extents, records or items laid one behind the other are held as one
// piece, which names the first of them.
struct SharedBytes {
  std::size_t byte = 0;
  WalkObject object;  // the object being read when it was met
  WalkObject other;   // the object that held it before
  WalkTrail object_trail, other_trail;
  std::size_t object_table = 0, other_table = 0;
};

// What each caller notes: building (the fact that bytes are shared), the
// module check (which objects share them), the finished library's check
// (and the offsets met as two kinds), the checks of what building and
// compaction rely on (the claimed keys and the faults alone), and
// compaction's plan (extents and kinds).
inline constexpr MapNotes kBuildingNotes{ByteHolding::read};
inline constexpr MapNotes kModuleCheckNotes{ByteHolding::read, true};
inline constexpr MapNotes kFinishedNotes{ByteHolding::read, true, true, true};
inline constexpr MapNotes kClaimsNotes{};
inline constexpr MapNotes kFoldNotes{ByteHolding::extent, false, true};

// The state of a structure map, apart from what it notes (out of line:
// one constructor and destructor for every kind of map, where each kind
// had its own, 2 KB of code apiece).
class StructureMapData {
 public:
  // Where each table's findings begin in the lists below.
  struct TableStart {
    std::size_t faults = 0, claimed = 0, kind_clashes = 0, shared = 0, tails = 0;
  };
 protected:
  StructureMapData(std::size_t end, MapNotes notes);
  ~StructureMapData();
  StructureMapData(StructureMapData&&) noexcept;
  StructureMapData& operator=(StructureMapData&&) noexcept;

  struct Entered {
    WalkTrail trail;
    std::size_t table;
  };
  // Extent: a record or an item being read, held in one piece when the
  // walk enters the next one of its kind (a record's items are read
  // between its words). No trail: a piece is held without owners.
  // Before the first of its kind, a piece begins and ends past every
  // offset: no object begins where it ends.
  struct Piece {
    WalkObject object;
    std::uint32_t b = kNone, e = kNone;
    static constexpr std::uint32_t kNone = ~std::uint32_t{0};
  };

  const VisitedSet::Bits* earlier_ = nullptr;
  std::size_t tables_ = 0;
  std::vector<TableStart> starts_;
  std::vector<std::pair<WalkTrail, WalkTail>> tails_;
  std::vector<std::uint64_t> kinds_;  // kinds: the kind each offset was first named as
  std::vector<std::uint64_t> claimed_keys_;  // the claimed keys reported, once each
  std::vector<std::uint64_t> held_;        // without owners: a bit for each byte held
  std::vector<std::uint64_t> tails_held_;  // and for each jump table whose tail is held
  std::vector<std::uint32_t> owner_;       // owners: the object each byte was first held by
  std::unordered_map<std::uint32_t, Entered> entered_;
  Piece open_record_, open_item_;  // extent: the pieces being read
  // Kinds: for slots, item words and jump words, the offset the last one
  // named plus 1, when it was found sound; 0: none yet in this table.
  std::array<std::uint32_t, 3> last_named_{};
  // A word the walk entered nothing for was noted: its kind may stand for
  // an offset a later word enters.
  bool named_unentered_ = false;
  bool shares_ = false;
  std::vector<SharedBytes> shared_;
  // Owners: the pairs of objects in shared_, so that a pair is looked up at
  // once (searched through shared_, records that all share one run of list
  // words made the check take the cube of their number).
  std::unordered_set<std::uint64_t> shared_pairs_;
  std::vector<WalkTrail> kind_clashes_;
  std::vector<WalkTrail> claimed_;
  std::vector<std::pair<WalkFault, WalkTrail>> faults_;
};

template <MapNotes N>
class StructureMap : public StructureMapData {
 public:
  // `end`: the bounds' end; every byte an object holds lies in front of it.
  explicit StructureMap(std::size_t end) : StructureMapData(end, N) {}



  // A library's table walk begins (walk_library tells it): `earlier`, when
  // given, holds the keys an earlier table's walk reached, which this walk
  // takes as seen before: each word naming one is claimed, not a word.
  void table(const LibraryTable&, const VisitedSet::Bits* earlier) {
    earlier_ = earlier;
    last_named_ = {};
    ++tables_;
    starts_.push_back(counts());
  }
  // The walks are over: the pieces still open are held.
  void finish() {
    if constexpr (N.holding != ByteHolding::extent) return;
    hold_piece(open_record_, WalkTrail{});
    hold_piece(open_item_, WalkTrail{});
  }
  // Extent: where the ranges of the last record entered end so far (its
  // first byte until one is read): its 0 word's end once its list is read
  // to it.
  [[nodiscard]] std::uint32_t record_read_to() const { return open_record_.e; }

  // The hooks of the walk, forced inline with what is rare out of line:
  // they are met for every object, range and word, and most maps note
  // little of them (with hold() out of line, create took 1,805,844
  // instructions where it took 1,200,592).
  [[gnu::always_inline]] void object(const WalkObject& o, const WalkTrail& t) {
    if constexpr (N.owners || N.holding == ByteHolding::extent) noted_object(o, t);
  }
  [[gnu::always_inline]] void range(const WalkObject& o, std::size_t b, std::size_t e, const WalkTrail& t) {
    switch (N.holding) {
      case ByteHolding::none:
        return;
      case ByteHolding::read:
        return hold(o, b, e, t);
      case ByteHolding::extent:
        return extent_range(o, b, e, t);
    }
  }
  [[gnu::always_inline]] void word(const WalkWord& w, const WalkTrail& t) {
    if (w.kind == WordKind::core_word || w.kind == WordKind::block_word) return;
    // A word that enters its object names it first, unless a word the walk
    // entered nothing for named it before (only jump words, while jump
    // tables stay out of the visited set): its kind is noted without a
    // look, and it is no claimed key, which the walk takes as seen (each
    // record of compact-worst: 10 instructions less). The way is marked
    // likely, so that GCC lays it in line, and the offset widened first,
    // as newly_set does (format/visited_set.h; compact-worst's map walk 24,000
    // instructions less).
    if (w.met == WordMeeting::entered) {
      if constexpr (!N.kinds) {
        return;
      } else if (!named_unentered_) [[likely]] {
        const std::uint32_t v = w.value;
        kinds_[v >> 5] |= kind_bits(w.kind) << (2u * (v & 31u));
        return;
      }
    }
    if constexpr (N.kinds) {
      // The offset the last word of this kind named, when it was neither
      // claimed nor met as another kind: neither changes within a table's
      // walk, so a word naming it again needs no look. An item listed by
      // record after record is met so (the one item of compact-worst's
      // 8,000 records: the map's walk 1.80 M -> 1.74 M instructions).
      if (last_named_[static_cast<std::size_t>(w.kind)] == w.value + 1u) return;
    }
    if (earlier_ != nullptr && ((*earlier_)[w.value >> 6] >> (w.value & 63) & 1) != 0) [[unlikely]]
      return claimed(w.value, t);
    if constexpr (N.kinds) noted_kind(w, t);
  }
  void tail(const WalkTail& tl, const WalkTrail& t) {
    if constexpr (N.tails) tails_.emplace_back(t, tl);
  }
  void fault(WalkFault f, const WalkTrail& t) { faults_.emplace_back(f, t); }

  // What the walks met.
  [[nodiscard]] bool shares_bytes() const { return shares_; }
  [[nodiscard]] const std::vector<SharedBytes>& shared() const { return shared_; }
  [[nodiscard]] const std::vector<WalkTrail>& kind_clashes() const { return kind_clashes_; }
  // The trail at which each claimed key was first met.
  [[nodiscard]] const std::vector<WalkTrail>& claimed() const { return claimed_; }
  [[nodiscard]] const std::vector<std::pair<WalkFault, WalkTrail>>& faults() const { return faults_; }
  // With `tails`: each tail as met, with the trail of its jump table.
  [[nodiscard]] const std::vector<std::pair<WalkTrail, WalkTail>>& tails() const { return tails_; }
  // Objects sharing bytes or an offset met as two kinds.
  [[nodiscard]] bool odd() const { return shares_ || !kind_clashes_.empty(); }
  // Where the findings of the n-th table walked begin, and end (the next
  // one's start, or the lists' ends).
  [[nodiscard]] TableStart table_begin(std::size_t n) const { return starts_[n]; }
  [[nodiscard]] TableStart table_end(std::size_t n) const {
    return n + 1 < starts_.size() ? starts_[n + 1] : counts();
  }

 private:
  TableStart counts() const {
    return {faults_.size(), claimed_.size(), kind_clashes_.size(), shared_.size(), tails_.size()};
  }
  // Each claimed key is kept once, where it was first met.
  [[gnu::noinline]] void claimed(std::uint16_t key, const WalkTrail& t) {
    if (claimed_keys_.empty()) claimed_keys_.assign(kOffsetRange / 64, 0);
    if (newly_set(claimed_keys_, key)) claimed_.push_back(t);
  }

  std::size_t table() const { return tables_ == 0 ? 0 : tables_ - 1; }

  static std::uint32_t key(const WalkObject& o) {
    return (std::uint32_t{static_cast<std::uint8_t>(o.kind)} << 16) | o.at;
  }

  void noted_object(const WalkObject& o, const WalkTrail& t) {
    if constexpr (N.owners) entered_.try_emplace(key(o), Entered{t, table()});
    if (N.holding != ByteHolding::extent || o.kind == ObjectKind::jump_table) return;
    Piece& p = o.kind == ObjectKind::record ? open_record_ : open_item_;
    // One that begins where the piece of its kind ends goes on in that
    // piece, held later in one go: the two share no byte (the piece in
    // front is read to its end once the next of its kind is entered), and
    // any byte either shares with a third object is found when the later
    // of the two pieces is held, whichever it is. Records laid one behind
    // the other are so held as one range (compact-worst's 8,000 records:
    // the map's walk 1.45 M -> 1.26 M instructions).
    if (o.at == p.e) return;
    hold_piece(p, t);
    p = {o, o.at, o.at};
  }
  void extent_range(const WalkObject& o, std::size_t b, std::size_t e, const WalkTrail& t) {
    (void)b;
    if (o.kind == ObjectKind::jump_table) return hold(o, o.at, e, t);
    (o.kind == ObjectKind::record ? open_record_ : open_item_).e = static_cast<std::uint32_t>(e);
  }
  // Two bits for each offset: 0 not named yet, else the kind it was first
  // named as (one load for both, where two bitmaps took two).
  static constexpr std::uint64_t kind_bits(WordKind k) {
    return k == WordKind::slot ? 1 : k == WordKind::item_word ? 2 : 3;
  }
  void noted_kind(const WalkWord& w, const WalkTrail& t) {
    if (w.met == WordMeeting::unentered) named_unentered_ = true;
    const std::uint64_t kind = kind_bits(w.kind);
    const std::uint32_t v = w.value;
    std::uint64_t& word = kinds_[v >> 5];
    const unsigned shift = 2u * (v & 31u);
    const std::uint64_t had = (word >> shift) & 3u;
    if (had == 0 || had == kind) {
      word |= kind << shift;
      last_named_[static_cast<std::size_t>(w.kind)] = w.value + 1u;
    } else {
      kind_clashes_.push_back(t);
    }
  }

  void hold_piece(const Piece& p, const WalkTrail& t) {
    if (p.e > p.b) hold(p.object, p.b, p.e, t);
  }

  // The bytes [b, e) held by `o`.
  [[gnu::always_inline]] void hold(const WalkObject& o, std::size_t b, std::size_t e, const WalkTrail& t) {
    if constexpr (N.owners) return hold_owners(o, b, e, t);
    // Without owners every object but a jump table reaches its bytes once,
    // and a tail met again is the same object's.
    if (o.kind == ObjectKind::jump_table && !first_tail(o.at)) return;
    // The common case: all bits in one word of the bitmap, a range that
    // ends at the word's end too (it went across before, with a tenth of
    // compact-worst's records). The mask in two forms, each where GCC makes
    // the shorter walk of it: through the bit of the last byte for the
    // extents, of the range's length for the bytes read (one form for
    // both: compact-worst 19,000 instructions more, create 8,000 more).
    // REQUIRES: b < e.
    const std::size_t w = b >> 6, low = b & 63;
    std::uint64_t mask = 0;
    if constexpr (N.holding == ByteHolding::extent) {
      if (((e - 1) >> 6) != w) [[unlikely]]
        return hold_bits_across(o, b, e, t);
      mask = (~std::uint64_t{0} << low) & (~std::uint64_t{0} >> (63 - ((e - 1) & 63)));
    } else {
      const std::size_t n = e - b;
      if (low + n > 64) [[unlikely]] {
        // Across two words, here rather than in the loop out of line (a
        // name of a few letters across: 87 instructions there, create's
        // 561 of them 49,000 in all).
        if (n > 64) return read_across(o, b, e, t);
        const std::uint64_t first = ~std::uint64_t{0} << low;
        const std::uint64_t second = ~std::uint64_t{0} >> (128 - low - n);  // 1 to 63 bits
        const std::uint64_t common0 = held_[w] & first, common1 = held_[w + 1] & second;
        held_[w] |= first;
        held_[w + 1] |= second;
        if ((common0 | common1) != 0) [[unlikely]]
          read_shared(common0 != 0 ? (w << 6) + static_cast<std::size_t>(std::countr_zero(common0))
                                   : ((w + 1) << 6) + static_cast<std::size_t>(std::countr_zero(common1)),
                      o, t);
        return;
      }
      mask = ((std::uint64_t{2} << (n - 1)) - 1) << low;  // n bits, 64 without a shift by 64
    }
    std::uint64_t& word = held_[w];
    const std::uint64_t common = word & mask;
    word |= mask;
    if (common != 0) [[unlikely]] {
      const std::size_t byte = (w << 6) + static_cast<std::size_t>(std::countr_zero(common));
      if constexpr (N.holding == ByteHolding::extent) return first_shared(byte, o, t);
      read_shared(byte, o, t);
    }
  }
  // The bytes read hand the object on by value: by reference, the module
  // walk stored it in memory at every range for these rare calls (create
  // 1,029,000 -> 953,000 instructions); the extents' walk keeps the
  // reference, which costs it less.
  [[gnu::noinline]] void read_across(WalkObject o, std::size_t b, std::size_t e, const WalkTrail& t) {
    hold_bits_across(o, b, e, t);
  }
  [[gnu::noinline]] void read_shared(std::size_t byte, WalkObject o, const WalkTrail& t) {
    first_shared(byte, o, t);
  }
  // Extent: the library walk meets each jump table once.
  bool first_tail(std::uint16_t jt) {
    if constexpr (N.holding == ByteHolding::extent) return true;
    return newly_set(tails_held_, jt);
  }
  // Out of line: rare, and inline it left too little of GCC's budget for
  // the visitors' own calls. Its first and last words in part, every word
  // between whole in a loop of its own: a run of records held as one
  // piece spans hundreds of words (compact-worst's 48,000 bytes: 23,000
  // instructions one word at a time through the mask of each).
  [[gnu::noinline]] void hold_bits_across(const WalkObject& o, std::size_t b, std::size_t e, const WalkTrail& t) {
    if (b >= e) return;
    std::uint64_t* const held = held_.data();
    const std::size_t first = b >> 6, last = (e - 1) >> 6;
    const std::uint64_t head = ~std::uint64_t{0} << (b & 63), end = ~std::uint64_t{0} >> (63 - ((e - 1) & 63));
    if (first == last) return hold_word(held, first, head & end, o, t);
    std::uint64_t common = held[first] & head;
    held[first] |= head;
    if (common != 0) return hold_rest(held, first, common, last, end, o, t);
    std::size_t w = first + 1;
    for (; w < last; ++w) {
      common = held[w];
      held[w] = ~std::uint64_t{0};
      if (common != 0) return hold_rest(held, w, common, last, end, o, t);
    }
    hold_word(held, last, end, o, t);
  }
  void hold_word(std::uint64_t* held, std::size_t w, std::uint64_t mask, const WalkObject& o, const WalkTrail& t) {
    const std::uint64_t common = held[w] & mask;
    held[w] |= mask;
    if (common != 0) first_shared((w << 6) + static_cast<std::size_t>(std::countr_zero(common)), o, t);
  }
  // The shared byte found in word w (its bits in `common`): told, and the
  // words behind it up to `last` held.
  void hold_rest(std::uint64_t* held, std::size_t w, std::uint64_t common, std::size_t last, std::uint64_t end,
                 const WalkObject& o, const WalkTrail& t) {
    first_shared((w << 6) + static_cast<std::size_t>(std::countr_zero(common)), o, t);
    for (++w; w < last; ++w) held[w] = ~std::uint64_t{0};
    held[last] |= end;
  }
  [[gnu::noinline]] void first_shared(std::size_t byte, const WalkObject& o, const WalkTrail& t) {
    if (!shares_) shared_.push_back({byte, o, {}, t, {}, table(), 0});
    shares_ = true;
  }

  [[gnu::noinline]] void hold_owners(const WalkObject& o, std::size_t b, std::size_t e, const WalkTrail& t) {
    const std::uint32_t id = key(o);
    // The module walk enters no jump table: one is known from its first tail.
    if (o.kind == ObjectKind::jump_table) entered_.try_emplace(id, Entered{t, table()});
    bool told = false;  // once for each range
    for (std::size_t p = b; p < e; ++p) {
      const std::uint32_t had = owner_[p];
      if (had == 0) {
        owner_[p] = id;
      } else if (had != id && !told) {
        told = true;
        shares_ = true;
        const WalkObject other{static_cast<ObjectKind>(had >> 16), static_cast<std::uint16_t>(had & 0xFFFF)};
        note_shared(p, o, other, t);
      }
    }
  }
  void note_shared(std::size_t byte, const WalkObject& o, const WalkObject& other, const WalkTrail& t) {
    const std::uint64_t pair = std::uint64_t{key(o)} << 32 | key(other);
    if (shared_pairs_.count(pair) != 0) return;
    // The other object was entered before it held the byte.
    const auto was = entered_.find(key(other));
    if (was == entered_.end()) return;
    shared_pairs_.insert(pair);
    shared_.push_back({byte, o, other, t, was->second.trail, table(), was->second.table});
  }

};

static_assert(MenuVisitor<StructureMap<kFinishedNotes>>);

}  // namespace kzl
