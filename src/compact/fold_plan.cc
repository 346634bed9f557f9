// Why a plan gives the same bytes as the fold-by-fold way: every walk of a
// fold moves each offset that is at or above the fold point, and the fold
// points are always live bytes (a kept record's closing 0 word, a
// duplicate's first byte). Bytes keep their order, so an offset that names
// a live byte moves at a fold exactly when its original value lies at or
// behind the fold point's original position. The final value of such an
// offset is therefore its original value plus the sum of the amounts of the
// folds whose points lie at or in front of it, whatever their order. Offsets
// that name nothing live (into a removed name, past the bodies near 64 KB)
// are moved fold by fold, exactly as the walks would move them.
//
// Memory: a few bitmaps of the 16-bit offset range (8 KB each), a chain
// word per slot and a running sum per fold point, beside the image read and
// the image written.
#include "compact/fold_plan.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "check/library_check.h"
#include "check/library_walk.h"
#include "format/duplicate_scan.h"
#include "format/library_format.h"
#include "format/menu_walk.h"
#include "format/structure_map.h"
#include "format/module_format.h"
#include "format/visited_set.h"

namespace kzl {

namespace {


// The set bits of a word, in a few shifts and adds: std::popcount, for an
// x86-64 build without -mpopcnt, is a call into g++'s runtime (compact-worst
// core 5.53 M -> 5.64 M instructions, bench/callgrind.sh).
constexpr std::uint32_t ones(std::uint64_t x) {
  x = x - ((x >> 1) & 0x5555555555555555ULL);
  x = (x & 0x3333333333333333ULL) + ((x >> 2) & 0x3333333333333333ULL);
  x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0FULL;
  return static_cast<std::uint32_t>((x * 0x0101010101010101ULL) >> 56);
}

// One bit for each offset of the 16-bit range. Once frozen, it also tells
// how many set bits lie in front of an offset, in constant time. It has no
// room until the first clear(): a library without duplicates needs none.
class OffsetBits {
 public:
  void clear() { words_.assign(kOffsetRange / 64, 0); }
  void set(std::uint32_t p) { words_[p >> 6] |= bit(p); }
  // Sets p and p + 1 (a word's two bytes), p + 1 at most 65,535.
  void set_pair(std::uint32_t p) {
    if ((p & 63) == 63) {
      set(p);
      set(p + 1);
    } else {
      words_[p >> 6] |= std::uint64_t{3} << (p & 63);
    }
  }
  [[nodiscard]] bool test(std::uint32_t p) const {
    return p < kOffsetRange && (words_[p >> 6] & bit(p)) != 0;
  }
  // Sets [b, e), e at most 65,536; false when one of them was set already.
  bool claim(std::uint32_t b, std::uint32_t e) {
    if (b < e && e - b < 64 && (b >> 6) == ((e - 1) >> 6)) {
      const std::uint64_t mask = ((std::uint64_t{1} << (e - b)) - 1) << (b & 63);
      const bool fresh = (words_[b >> 6] & mask) == 0;
      words_[b >> 6] |= mask;
      return fresh;
    }
    bool fresh = true;
    while (b < e) {
      const std::uint32_t w = b >> 6;
      const std::uint32_t lo = b & 63;
      const std::uint32_t hi = std::min<std::uint32_t>(e - (w << 6), 64);
      const std::uint64_t mask = (hi == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << hi) - 1) &
                                 ~((std::uint64_t{1} << lo) - 1);
      fresh = fresh && (words_[w] & mask) == 0;
      words_[w] |= mask;
      b = (w + 1) << 6;
    }
    return fresh;
  }

  // The first offset at or behind p whose bit is set; 65,536 when none is.
  [[nodiscard]] std::uint32_t next(std::uint32_t p) const {
    while (p < kOffsetRange) {
      const std::uint64_t set = words_[p >> 6] >> (p & 63);
      if (set != 0) return p + static_cast<std::uint32_t>(std::countr_zero(set));
      p = ((p >> 6) + 1) << 6;
    }
    return kOffsetRange;
  }
  // The first offset at or behind p whose bit is clear.
  [[nodiscard]] std::uint32_t run_end(std::uint32_t p) const {
    while (p < kOffsetRange) {
      const std::uint64_t clear = ~words_[p >> 6] >> (p & 63);
      if (clear != 0) return p + static_cast<std::uint32_t>(std::countr_zero(clear));
      p = ((p >> 6) + 1) << 6;
    }
    return kOffsetRange;
  }

  void freeze() {
    before_.resize(words_.size() + 1);
    std::uint32_t n = 0;
    for (std::size_t w = 0; w < words_.size(); ++w) {
      before_[w] = n;
      n += ones(words_[w]);
    }
    before_[words_.size()] = n;
  }
  // Frozen: the set bits at offsets up to and including p.
  [[nodiscard]] std::uint32_t count_through(std::uint32_t p) const {
    if (p >= kOffsetRange - 1) return before_.back();
    const std::uint32_t q = p + 1;
    // Points are few next to the offsets looked up: most words hold none
    // in front of q.
    const std::uint64_t in_front = words_[q >> 6] & (bit(q) - 1);
    return before_[q >> 6] + (in_front == 0 ? 0 : ones(in_front));
  }
  [[nodiscard]] std::uint32_t count() const { return before_.back(); }

  // Blocks of 64 offsets, from 0: whether one holds a set bit, and
  // (frozen) how many set bits lie in front of it.
  static constexpr std::uint32_t kBlocks = kOffsetRange / 64;
  [[nodiscard]] bool block_set(std::uint32_t b) const { return words_[b] != 0; }
  [[nodiscard]] std::uint32_t count_before_block(std::uint32_t b) const { return before_[b]; }

  // Calls f(p) for every set bit p in [b, e), in order.
  template <typename F>
  void each(std::uint32_t b, std::uint32_t e, F f) const {
    e = std::min(e, kOffsetRange);
    while (b < e) {
      const std::uint32_t w = b >> 6;
      std::uint64_t bits = words_[w] & ~((std::uint64_t{1} << (b & 63)) - 1);
      while (bits != 0) {
        const std::uint32_t p = (w << 6) + static_cast<std::uint32_t>(std::countr_zero(bits));
        if (p >= e) return;
        f(p);
        bits &= bits - 1;
      }
      b = (w + 1) << 6;
    }
  }

 private:
  static std::uint64_t bit(std::uint32_t p) { return std::uint64_t{1} << (p & 63); }
  std::vector<std::uint64_t> words_;
  std::vector<std::uint32_t> before_;
};

// A record as the walks read it: its name and its item words, the 0 word
// behind them.
struct Extent {
  std::uint16_t name_len = 0;
  std::uint16_t count = 0;  // nonzero item words
  [[nodiscard]] std::uint32_t list(std::uint32_t at) const { return at + name_len + 1u; }
  [[nodiscard]] std::uint32_t zero_word(std::uint32_t at) const { return list(at) + 2u * count; }
  [[nodiscard]] std::int32_t alen() const { return 2 * count; }
  [[nodiscard]] std::int32_t dlen() const { return 2 * count + name_len + 1; }
};

// One main-menu table and what its scan found.
struct Table {
  std::uint16_t torg = 0;  // 1 text, 0 graphic
  std::uint16_t at = 0, slots = 0, ljtab = 0;
  DuplicateScan names;
};

// A record folded into a kept one: its first byte (a fold point) and its
// nonzero item words. Its name is as long as the kept record's.
struct Fold {
  std::uint16_t rec;
  std::uint16_t count;
};

// A kept record that has folds: where its folded item words go in, the
// length of its name (each folded record's too), the bytes of the item
// words folded in, and its folds in the plan's list of them, [first, end)
// in the order they are made.
struct Insertion {
  std::uint16_t zero_word;
  std::uint16_t name_len;
  std::uint16_t amount;
  std::uint32_t first, end;
  [[nodiscard]] std::uint32_t list(const Fold& f) const { return f.rec + name_len + 1u; }
  [[nodiscard]] std::int32_t removed(const Fold& f) const { return name_len + 1 + 2 * f.count; }
};

class Plan {
 public:
  explicit Plan(ByteSpan lib) : lib_(lib) {}

  std::optional<PlannedCompaction> run(PlanFallback& why) {
    const auto hdr = read_kzlh(lib_);
    if (!hdr || lib_.size() > kOffsetRange) return refuse(why, PlanFallback::odd_structure);
    h0_ = h_ = *hdr;
    tail_ = mmi_1st_of(h0_);
    if (h0_.tmmp != 0) add_table(1, h0_.tmmp, h0_.nte, h0_.ltjt);
    if (h0_.gmmp != 0) add_table(0, h0_.gmmp, h0_.nge, h0_.lgjt);

    // Most libraries hold no duplicate at all: then nothing moves, and only
    // the check's walks are made.
    const auto names = scan_names();
    if (const PlanFallback f = map_structure(names != Names::none); f != PlanFallback::none)
      return refuse(why, f);
    if (names == Names::unreadable) return refuse(why, PlanFallback::plan_fault);
    if (names == Names::none) return PlannedCompaction{{}, false, {}, true};
    const bool fits = make_folds();
    // The fold-by-fold way walks both tables at its first fold, so an item
    // without jump table or core offset stops it there.
    if (core_name_ && first_fold_.lines != 0) {
      out_.duplicates.resize(first_fold_run_ + 1);
      out_.duplicates.back() = first_fold_;
      out_.core_name = true;
      return std::move(out_);
    }
    if (!fits) return refuse(why, PlanFallback::past_64k);
    place_points();
    if (!assemble()) return refuse(why, PlanFallback::plan_fault);
    if (through_zero_) return refuse(why, PlanFallback::through_zero);
    return std::move(out_);
  }

 private:
  enum class Names { none, some, unreadable };

  static std::optional<PlannedCompaction> refuse(PlanFallback& why, PlanFallback reason) {
    why = reason;
    return std::nullopt;
  }

  void add_table(std::uint16_t torg, std::uint16_t at, std::uint16_t slots, std::uint16_t ljtab) {
    Table& t = tables_[ntables_++];
    t.torg = torg;
    t.at = at;
    t.slots = slots;
    t.ljtab = ljtab;
  }
  // REQUIRES: the table was scanned, so all its slots lie in the image.
  [[nodiscard]] std::uint16_t slot(const Table& t, std::uint32_t k) const {
    const std::size_t at = t.at + std::size_t{2} * k;
    return static_cast<std::uint16_t>(lib_[at] | (lib_[at + 1] << 8));
  }
  // A record as the walks read it. REQUIRES: the map's walks found the
  // structure sound, so they read it whole.
  [[nodiscard]] static Extent extent(const WalkReader& read, std::uint16_t at) {
    std::size_t len = 0;
    (void)read.name(at, len);  // the map's walks read it whole
    return extent(read, at, static_cast<std::uint16_t>(len));
  }
  // The same for a record whose name is known to be `name_len` bytes long:
  // the records of one name.
  [[nodiscard]] static Extent extent(const WalkReader& read, std::uint16_t at, std::uint16_t name_len) {
    Extent x;
    x.name_len = name_len;
    std::size_t count = 0;
    (void)read.list(x.list(at), count);
    x.count = static_cast<std::uint16_t>(count);
    return x;
  }

  // Scan: the names of every slot of each table, grouped. Each is read by
  // text_length, the walk's reader of names, bounded by the tail alone:
  // the bodies are judged by the map's walks, which come behind (through
  // WalkReader, with its bounds kept in a member, compact-worst took
  // 100,000 instructions more).
  Names scan_names() {
    bool any = false;
    for (std::size_t n = 0; n < ntables_; ++n) {
      Table& t = tables_[n];
      if (!span_inside(t.at, std::size_t{2} * t.slots, 0, lib_.size())) return Names::unreadable;
      t.names.start(lib_, t.slots);
      for (std::uint32_t k = 0; k < t.slots; ++k) {
        const std::uint16_t v = slot(t, k);
        const auto len = text_length(lib_, v, tail_);
        if (!len) return Names::unreadable;
        any = t.names.add({v, static_cast<std::uint16_t>(*len)}) || any;
      }
      t.names.forget_names();
    }
    return any ? Names::some : Names::none;
  }

  // Map: every offset word the walks of a fold adjust, found by the walks
  // of the library check of compaction, which this pass makes as well. The
  // plan cannot follow an odd structure (format/structure_map.h): an offset
  // met before as another kind of object (the walks would skip its words),
  // or objects sharing bytes of their extents (their words would move
  // twice, a removed span would take bytes another one reads, or move a
  // tail or a word away from where the walks look for it).
  struct Mapper {
    Plan& plan;
    StructureMap<kFoldNotes> map;

    explicit Mapper(Plan& p) : plan(p), map(p.tail_) {}

    void table(const LibraryTable& t, const VisitedSet::Bits* earlier) { map.table(t, earlier); }
    void object(const WalkObject& o, const WalkTrail& t) { map.object(o, t); }
    void range(const WalkObject& o, std::size_t b, std::size_t e, const WalkTrail& t) { map.range(o, b, e, t); }
    void word(const WalkWord& w, const WalkTrail& t) {
      plan.words_.set(static_cast<std::uint32_t>(w.pos));
      map.word(w, t);
    }
    void tail(const WalkTail&, const WalkTrail&) {}
    void fault(WalkFault f, const WalkTrail& t) { map.fault(f, t); }
  };

  // The walks of both tables; with `follow`, the words and bytes they meet
  // are noted for the folds, and each slot's record for its extent.
  PlanFallback map_structure(bool follow) {
    if (!follow) {
      // The check alone: the map of the claimed keys and the faults.
      StructureMap<kClaimsNotes> m(tail_);
      walk_library(lib_, LibraryRules::compaction, m);
      return judged(m);
    }
    Mapper m(*this);
    words_.clear();
    walk_library(lib_, LibraryRules::compaction, m);
    m.map.finish();
    return judged(m.map);
  }
  template <typename Map>
  PlanFallback judged(const Map& map) {
    bool unsound = !map.claimed().empty();
    for (const auto& [f, trail] : map.faults()) {
      if (walk_fault_refused(f, LibraryRules::compaction)) unsound = true;
      if (f == WalkFault::core_name) core_name_ = true;
    }
    if (unsound) return PlanFallback::unsound;
    if (map.odd()) return PlanFallback::odd_structure;
    return PlanFallback::none;
  }

  // Folds: the slots the scans remove, in the order they remove them, one
  // pass over the later slots of each name. A slot still naming a record
  // already folded into the kept one was pointed at the kept record by that
  // fold, and one naming the kept record itself is a second slot of it:
  // both only go; every other folds its record. The pass gives the report's
  // runs (each names the kept record), follows the header and the image
  // length fold by fold, and marks the removed names, item words and slots
  // and the fold points. False when a fold would carry the image past 64 KB
  // for a moment.
  bool make_folds() {
    removed_.clear();
    points_.clear();
    // The records' extents as the walks read them (a reader of its own
    // here, its bounds in registers: one kept in the plan was read again
    // for every record).
    const WalkReader read(lib_, kBodiesOffset, tail_);
    std::int64_t e1 = static_cast<std::int64_t>(lib_.size());
    std::int64_t shift = 0;  // sum of the amounts so far
    std::size_t later = 0;   // every later slot may fold
    for (std::size_t n = 0; n < ntables_; ++n) later += tables_[n].names.duplicates();
    folds_.reserve(later);
    for (std::size_t n = 0; n < ntables_; ++n) {
      Table& t = tables_[n];
      for (std::uint32_t first = 0; first < t.slots; ++first) {
        if (!t.names.first(first) || t.names.next(first) == DuplicateScan::kEnd) continue;
        const std::uint16_t kept = slot(t, first);
        DuplicateRun& run = out_.duplicates.emplace_back(DuplicateRun{kept, 0});
        std::optional<Extent> kept_x;  // the kept record, once it has a fold
        const auto folds_before = static_cast<std::uint32_t>(folds_.size());
        std::uint16_t inserted = 0;
        for (std::uint16_t k = t.names.next(first); k != DuplicateScan::kEnd; k = t.names.next(k)) {
          ++run.lines;
          const std::uint16_t rec = slot(t, k);
          // A folded record's first byte is a fold point.
          if (rec != kept && !points_.test(rec)) {
            if (first_fold_.lines == 0) {
              first_fold_ = run;
              first_fold_run_ = out_.duplicates.size() - 1;
            }
            if (!kept_x) kept_x = extent(read, kept);
            const Extent d = extent(read, rec, kept_x->name_len);
            peak_ = std::max(peak_, shift + d.alen());
            shift += d.alen() - d.dlen();
            if (e1 + d.alen() > kOffsetRange) return false;
            e1 += d.alen() - d.dlen();
            points_.set(rec);
            (void)removed_.claim(rec, rec + static_cast<std::uint32_t>(d.dlen()));
            folds_.push_back({rec, d.count});
            inserted = wrap16(inserted + d.alen());
          }
          removed_.set_pair(t.at + 2u * k);
          drop_slot(h_, t.torg == 1);
          e1 -= 2;
        }
        if (kept_x) {
          const auto zero = static_cast<std::uint16_t>(kept_x->zero_word(kept));
          points_.set(zero);
          insertions_.push_back({zero, kept_x->name_len, inserted, folds_before,
                                 static_cast<std::uint32_t>(folds_.size())});
        }
      }
      t.names = DuplicateScan();  // the folds hold all that assembly needs of the scan
    }
    // Each fold moves the tail by its two spans: the tables present stay
    // inside the image all along, so they move by the sum.
    move_tail(h_, static_cast<std::int32_t>(shift));
    e1_ = e1;
    return true;
  }

  // Positions: the running sum of the fold amounts in front of each fold
  // point, in image order, so that an offset moves by the sum at the last
  // point at or in front of it (16-bit sums: offsets wrap as the walks wrap
  // them). A kept record's 0 word brings the items inserted there; a
  // folded record's first byte takes away its removed span, which ends at
  // its 0 word (that stays). Each point's amount goes in at its rank, and
  // the sums run over the ranks once.
  void place_points() {
    points_.freeze();
    sums_.assign(points_.count() + 1, 0);
    for (const Insertion& in : insertions_) {
      sums_[points_.count_through(in.zero_word)] = in.amount;
      for (std::uint32_t f = in.first; f < in.end; ++f)
        sums_[points_.count_through(folds_[f].rec)] = wrap16(-in.removed(folds_[f]));
    }
    for (std::size_t rank = 1; rank < sums_.size(); ++rank) sums_[rank] = wrap16(sums_[rank - 1] + sums_[rank]);
    // The offsets of a block of 64 without fold points or removed bytes,
    // and far enough from 65,535, all move by the sum in front of the
    // block: one load for most offset words, where the rank took a dozen
    // steps (compact-few: 1.96 M instructions in all -> 1.81 M).
    block_shift_.assign(OffsetBits::kBlocks, kNotUniform);
    for (std::uint32_t b = 0; b < OffsetBits::kBlocks; ++b) {
      const std::uint32_t last = b * 64 + 63;
      if (points_.block_set(b) || removed_.block_set(b) || (last >= tail_ && last + peak_ >= kOffsetRange)) continue;
      block_shift_[b] = sums_[points_.count_before_block(b)];
    }
    // Assembly meets the insertions in image order.
    std::sort(insertions_.begin(), insertions_.end(),
              [](const Insertion& a, const Insertion& b) { return a.zero_word < b.zero_word; });
  }

  [[nodiscard]] std::uint16_t relocate(std::uint16_t v) {
    if (const std::int32_t shift = block_shift_[v >> 6]; shift != kNotUniform) return wrap16(v + shift);
    // Many words name one object (a shared item, the records in order).
    if (v == last_value_) return last_moved_;
    if ((v < tail_ && removed_.test(v)) || (v >= tail_ && v + peak_ >= kOffsetRange))
      return fold_by_fold(v);
    last_value_ = v;
    last_moved_ = wrap16(v + sums_[points_.count_through(v)]);
    return last_moved_;
  }

  // An offset that names nothing live, moved as each fold's walks move it:
  // each fold's two points in the order the folds are made, at the place
  // each lies when its fold is made (its original place plus the earlier
  // amounts at or in front of it, from a Fenwick tree over the points in
  // image order).
  std::uint16_t fold_by_fold(std::uint16_t v) {
    if (ops_.empty()) {
      std::vector<std::int32_t> tree(points_.count() + 1, 0);
      auto place = [&](std::uint32_t at, std::int32_t amount) {
        const std::uint32_t idx = points_.count_through(at);
        std::int32_t sum = 0;
        for (std::uint32_t i = idx; i > 0; i -= i & (~i + 1)) sum += tree[i];
        for (std::uint32_t i = idx; i < tree.size(); i += i & (~i + 1)) tree[i] += amount;
        ops_.push_back({wrap16(at + sum), amount});
      };
      // The folds in the order they are made: the insertions by their
      // first fold.
      std::vector<const Insertion*> made;
      made.reserve(insertions_.size());
      for (const Insertion& in : insertions_) made.push_back(&in);
      std::sort(made.begin(), made.end(), [](const Insertion* a, const Insertion* b) { return a->first < b->first; });
      for (const Insertion* in : made) {
        for (std::uint32_t f = in->first; f < in->end; ++f) {
          place(in->zero_word, 2 * folds_[f].count);
          place(folds_[f].rec, -in->removed(folds_[f]));
        }
      }
    }
    std::uint16_t x = v;
    for (std::size_t j = 0; j < ops_.size(); ++j) {
      if (x < ops_[j].at) continue;
      x = wrap16(x + ops_[j].amount);
      // A word that passes through 0 on its way, other than at the last
      // span, is read by the next fold's walk as a missing core offset.
      if (x == 0 && j + 1 < ops_.size()) through_zero_ = true;
    }
    return x;
  }

  [[nodiscard]] std::uint16_t relocated_word(std::uint32_t at) {
    return relocate(static_cast<std::uint16_t>(lib_[at] | (lib_[at + 1] << 8)));
  }

  // Copies [from, to) of the library to the image at `out`, every offset
  // word in it relocated; returns the end of what it wrote. The image was
  // sized once (assemble).
  std::uint8_t* copy(std::uint8_t* out, std::uint32_t from, std::uint32_t to) {
    const std::uint32_t n = to - from;
    if (n == 0) return out;  // folded records back to back
    const std::uint8_t* in = lib_.data() + from;
    if (n <= 8) {
      // Short stretches are many: fewer steps than a call.
      for (std::uint32_t k = 0; k < n; ++k) out[k] = in[k];
    } else {
      std::memcpy(out, in, n);
    }
    // No word of the structure reaches over a fold point or a removed slot
    // (the map saw to it). Most short stretches hold none.
    if (words_.next(from) + 1 < to)
      words_.each(from, to - 1, [&](std::uint32_t p) { put(out + (p - from), relocated_word(p)); });
    return out + n;
  }

  static void put(std::uint8_t* at, std::uint16_t v) {
    at[0] = static_cast<std::uint8_t>(v & 0xFF);
    at[1] = static_cast<std::uint8_t>(v >> 8);
  }

  // The item words of a kept record's folds, relocated, one behind the
  // other; nothing when a word of them was not met by the walks (the plan
  // then disagrees with its map).
  std::uint8_t* folded_words(std::uint8_t* out, const Insertion& in) {
    for (std::uint32_t f = in.first; f < in.end; ++f) {
      const std::uint32_t list = in.list(folds_[f]);
      for (std::uint32_t k = 0; k < folds_[f].count; ++k, out += 2) {
        const std::uint32_t at = list + 2 * k;
        if (!words_.test(at)) return nullptr;
        put(out, relocated_word(at));
      }
    }
    return out;
  }

  // Assemble: the bodies with each kept record's folded item words in front
  // of its 0 word and the removed names and item words left out (their 0
  // words stay), then the tail without the removed slots, straight into
  // the image written, sized once. False when it does not come out as long
  // as the header says.
  bool assemble() {
    if (e1_ < 0 || e1_ > kOffsetRange) return false;
    Bytes& img = out_.image;
    img.resize(static_cast<std::size_t>(e1_));
    std::uint8_t* out = img.data();
    std::uint8_t* const out_end = out + img.size();
    // Every stretch is checked against the room before it is written.
    auto fits = [&](std::size_t n) { return static_cast<std::size_t>(out_end - out) >= n; };
    std::uint32_t from = 0;
    auto ins = insertions_.begin();  // in image order, as the points
    bool ok = true;
    points_.each(0, tail_, [&](std::uint32_t p) {
      // What goes out at a point: the stretch in front of it, then the
      // folded item words at a kept record's 0 word, or a folded record's
      // 0 word.
      const bool kept = ins != insertions_.end() && ins->zero_word == p;
      if (!ok || p < from || !fits(std::size_t{p - from} + (kept ? ins->amount : 2))) {
        ok = false;
        return;
      }
      out = copy(out, from, p);
      if (kept) {
        from = p;
        out = folded_words(out, *ins++);
        ok = out != nullptr;
        return;
      }
      // A folded record: its name and item words go, its 0 word stays,
      // and no offset word lies in it (the map gave the record all its
      // bytes). Written as two zeros: the worst case's 7,999 folded
      // records lie back to back, and their 0 words are all that is left
      // of them.
      const std::uint32_t zero = removed_.run_end(p);
      from = zero + 2;
      ok = from <= tail_ && lib_[zero] == 0 && lib_[zero + 1] == 0;
      put(out, 0);
      out += 2;
    });
    // The tail, without the runs of removed slots.
    const auto end = static_cast<std::uint32_t>(lib_.size());
    for (std::uint32_t p = removed_.next(std::max(from, tail_)); ok && p < end; p = removed_.next(from)) {
      ok = p >= from && fits(p - from);
      if (ok) out = copy(out, from, p);
      from = removed_.run_end(p);
    }
    ok = ok && from <= end && fits(end - from);
    if (ok) out = copy(out, from, end);
    return ok && out == out_end && write_kzlh(img, h_);
  }

  ByteSpan lib_;
  kzlh h0_{}, h_{};
  std::uint32_t tail_ = 0;
  Table tables_[2];
  std::size_t ntables_ = 0;
  OffsetBits words_;    // every offset word the walks adjust
  OffsetBits removed_;  // the removed names, item words and slots
  OffsetBits points_;   // the fold points
  std::vector<std::uint16_t> sums_;
  static constexpr std::int32_t kNotUniform = -1;
  std::vector<std::int32_t> block_shift_;  // per block of 64 offsets: the sum, or kNotUniform
  std::uint32_t last_value_ = kOffsetRange;  // none yet
  std::uint16_t last_moved_ = 0;
  std::vector<Fold> folds_;            // in the order they are made
  std::vector<Insertion> insertions_;  // in image order, once the points are placed
  bool core_name_ = false;
  DuplicateRun first_fold_;  // the report up to the first fold: its last run as it ends there
  std::size_t first_fold_run_ = 0;
  std::int64_t peak_ = 0;  // the most an offset past the bodies rises above its value
  std::int64_t e1_ = 0;
  struct Op {
    std::uint16_t at;
    std::int32_t amount;
  };
  std::vector<Op> ops_;
  bool through_zero_ = false;
  PlannedCompaction out_;
};

}  // namespace

std::optional<PlannedCompaction> compact_by_plan(ByteSpan lib, PlanFallback* why) {
  PlanFallback reason{};
  auto out = Plan(lib).run(reason);
  if (!out && why != nullptr) *why = reason;
  return out;
}

}  // namespace kzl
