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
// Memory: two bitmaps of the 16-bit offset range (8 KB each), a chain word
// and a 0 word's offset per slot (until the folds are chosen), a word per
// folded record and a few per block of 64 offsets, beside the image read
// and the image written.
#include "compact/fold_plan.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>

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

// Each of the low 32 bits of x twice: bit i as bits 2i and 2i + 1 (a flag
// per slot as a flag per byte of the slots).
constexpr std::uint64_t doubled(std::uint32_t x) {
  std::uint64_t v = x;
  v = (v | (v << 16)) & 0x0000FFFF0000FFFFULL;
  v = (v | (v << 8)) & 0x00FF00FF00FF00FFULL;
  v = (v | (v << 4)) & 0x0F0F0F0F0F0F0F0FULL;
  v = (v | (v << 2)) & 0x3333333333333333ULL;
  v = (v | (v << 1)) & 0x5555555555555555ULL;
  return v | (v << 1);
}

// One bit for each offset of the 16-bit range. Once frozen, it also tells
// how many set bits lie in front of an offset, in constant time. It has no
// room until the first clear(): a library without duplicates needs none.
class OffsetBits {
 public:
  void clear() { words_.assign(kOffsetRange / 64, 0); }
  void set(std::uint32_t p) { words_[p >> 6] |= bit(p); }
  // Sets the offsets at + i for each set bit i of `bits`; those lie below
  // 65,536.
  void set_bits(std::uint32_t at, std::uint64_t bits) {
    if (bits == 0) return;
    const std::uint32_t w = at >> 6, sh = at & 63;
    words_[w] |= bits << sh;
    if (sh != 0 && (bits >> (64 - sh)) != 0) words_[w + 1] |= bits >> (64 - sh);
  }
  // Sets the first offset of each run of set bits of `runs` in [0, end).
  void set_run_starts(const OffsetBits& runs, std::uint32_t end) {
    std::uint64_t carry = 0;  // the last bit of the word in front
    for (std::uint32_t w = 0; w < (end + 63) / 64; ++w) {
      const std::uint64_t r = runs.words_[w];
      std::uint64_t starts = r & ~((r << 1) | carry);
      carry = r >> 63;
      if ((w + 1) * 64 > end) starts &= (std::uint64_t{1} << (end & 63)) - 1;
      words_[w] |= starts;
    }
  }
  [[nodiscard]] bool test(std::uint32_t p) const {
    return p < kOffsetRange && (words_[p >> 6] & bit(p)) != 0;
  }
  // The words themselves, for a loop that writes bytes: a byte written may
  // alias the vector's own pointer, which the compiler then reads again
  // behind each one.
  [[nodiscard]] std::uint64_t* words() { return words_.data(); }
  static bool test(const std::uint64_t* words, std::uint32_t p) { return (words[p >> 6] & bit(p)) != 0; }
  static void set(std::uint64_t* words, std::uint32_t p) { words[p >> 6] |= bit(p); }
  // Sets [b, e) of `words`, b < e <= 65,536.
  static void set(std::uint64_t* words, std::uint32_t b, std::uint32_t e) {
    if (e - b <= 64 - (b & 63)) {  // in one word: most records are short
      words[b >> 6] |= (~std::uint64_t{0} >> (64 - (e - b))) << (b & 63);
      return;
    }
    set_across(words, b, e);
  }
  // Out of line, so that the loops setting short spans keep their registers.
  [[gnu::noinline]] static void set_across(std::uint64_t* words, std::uint32_t b, std::uint32_t e) {
    const std::uint32_t first = b >> 6, last = (e - 1) >> 6;
    words[first] |= ~std::uint64_t{0} << (b & 63);
    for (std::uint32_t w = first + 1; w < last; ++w) words[w] = ~std::uint64_t{0};
    words[last] |= ~std::uint64_t{0} >> (63 - ((e - 1) & 63));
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
  // A run of folded records lying back to back from p (a set bit), each
  // its set bits and then its 0 word, two clear bits: the run ends at the
  // first clear bit behind a 0 word, the first of three clear bits in a row
  // counted from that 0 word, or at `stop` (p < stop <= 65,536). Returns
  // the run's end and how many of its bits are clear (its 0 words' bytes).
  // Word by word, where a step for each record made compact-worst's 7,999
  // folded records back to back 0.16 M instructions more.
  struct Run {
    std::uint32_t end;
    std::uint32_t clear;
  };
  [[nodiscard]] Run folded_run(std::uint32_t p, std::uint32_t stop) const {
    const std::uint32_t last = (stop - 1) >> 6;
    std::uint32_t end = stop;
    for (std::uint32_t w = p >> 6; w <= last; ++w) {
      const std::uint64_t r = words_[w];
      const std::uint64_t above = w + 1 < words_.size() ? words_[w + 1] : 0;
      std::uint64_t three = ~(r | (r >> 1) | (above << 63) | (r >> 2) | (above << 62));
      if (w == p >> 6) three &= ~std::uint64_t{0} << (p & 63);
      if (three != 0) {
        end = std::min(stop, (w << 6) + static_cast<std::uint32_t>(std::countr_zero(three)) + 2);
        break;
      }
    }
    std::uint32_t set = 0;
    for (std::uint32_t w = p >> 6; w <= (end - 1) >> 6; ++w) {
      std::uint64_t r = words_[w];
      if (w == p >> 6) r &= ~std::uint64_t{0} << (p & 63);
      if (w == (end - 1) >> 6) r &= ~std::uint64_t{0} >> (63 - ((end - 1) & 63));
      set += ones(r);
    }
    return {end, end - p - set};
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

  // Counts the set bits of the words in front of `end` (0 < end <= 65,536)
  // alone: every count asked lies in front of the tail, and the words
  // behind it are never counted (compact-worst: 1,024 words counted ->
  // 752, 8,679 instructions fewer in all).
  void freeze(std::uint32_t end) {
    const std::uint32_t counted = (end + 63) / 64;
    before_.resize(counted + 1);
    std::uint32_t n = 0;
    for (std::uint32_t w = 0; w < counted; ++w) {
      before_[w] = n;
      n += ones(words_[w]);
    }
    before_[counted] = n;
  }
  // Frozen: the set bits at offsets up to and including p, p in front of
  // the end frozen.
  [[nodiscard]] std::uint32_t count_through(std::uint32_t p) const {
    if (p >= kOffsetRange - 1) return before_.back();
    const std::uint32_t q = p + 1;
    // Points are few next to the offsets looked up: most words hold none
    // in front of q. (At a q at the end frozen, on a word's edge, the word
    // there is neither counted nor read.)
    if ((q & 63) == 0) return before_[q >> 6];
    const std::uint64_t in_front = words_[q >> 6] & (bit(q) - 1);
    return before_[q >> 6] + (in_front == 0 ? 0 : ones(in_front));
  }
  // Frozen: the set bits of the words in front of the end frozen.
  [[nodiscard]] std::uint32_t count() const { return before_.back(); }
  // Frozen: the set bits in front of block b (of 64 offsets, below), a
  // block in front of the end frozen.
  [[nodiscard]] std::uint32_t before_block(std::uint32_t b) const { return before_[b]; }

  // Blocks of 64 offsets, from 0: whether one holds a set bit.
  static constexpr std::uint32_t kBlocks = kOffsetRange / 64;
  [[nodiscard]] bool block_set(std::uint32_t b) const { return words_[b] != 0; }

 private:
  static std::uint64_t bit(std::uint32_t p) { return std::uint64_t{1} << (p & 63); }
  std::vector<std::uint64_t> words_;
  std::vector<std::uint32_t> before_;
};

// One main-menu table and what its scan found.
struct Table {
  std::uint16_t torg = 0;  // 1 text, 0 graphic
  std::uint16_t at = 0, slots = 0, ljtab = 0;
  std::uint32_t first_slot = 0;  // its slots' place in the plan's list of them (both tables')
  DuplicateScan names;
};

// A record folded into a kept one: its first byte (a fold point) and the
// bytes of its nonzero item words. Its name is as long as the kept
// record's.
struct Fold {
  std::uint16_t rec;
  std::uint16_t item_bytes;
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
  std::uint16_t through = 0;  // the amounts inserted at or in front of zero_word (place_points)
  [[nodiscard]] std::int32_t removed(const Fold& f) const { return name_len + 1 + f.item_bytes; }
};

class Plan {
 public:
  Plan(ByteSpan lib, PlanMemory* memory) : lib_(lib), memory_(memory) {}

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
    // What the folds take from here on, beside the library read: the
    // walk's and the plan's bitmaps, a word or two per slot, and the image
    // where it fits no hole the scratch leaves: about the library's length
    // again (measured: 61 KB for 8,000 records of one name in 64 KB, 45 KB
    // for 4,000 in 32 KB, 67 KB for the 64 KB libraries of a few folds;
    // told once, taken by the host in one step, 15, 11 and 16 fresh pages
    // fewer).
    if (names == Names::some && memory_ != nullptr) memory_->expect_memory(lib_.size());
    if (const PlanFallback f = map_structure(names != Names::none); f != PlanFallback::none)
      return refuse(why, f);
    if (names == Names::unreadable) return refuse(why, PlanFallback::plan_fault);
    if (names == Names::none) return PlannedCompaction{{}, false, {}, true};
    const Folds folds = make_folds();
    if (folds == Folds::plan_fault) return refuse(why, PlanFallback::plan_fault);
    // The fold-by-fold way walks both tables at its first fold, so an item
    // without jump table or core offset stops it there.
    if (core_name_ && first_fold_.lines != 0) {
      out_.duplicates.resize(first_fold_run_ + 1);
      out_.duplicates.back() = first_fold_;
      out_.core_name = true;
      return std::move(out_);
    }
    if (folds == Folds::past_64k) return refuse(why, PlanFallback::past_64k);
    // The image's room taken before the tables of place_points(): glibc's
    // malloc gives a block the smallest free one it fits in, so the hole
    // the scans and the 0 words left (make_folds()) takes the largest late
    // block, where the tables made first carved it and the image came from
    // the heap's top (8,000 records of one name: its 32 KB in the 33 KB
    // hole, the heap's top 181.9 KB -> 158.0 KB past the library read, 6
    // fresh pages fewer). Where it fits no hole, it takes the top as before.
    if (e1_ < 0 || e1_ > kOffsetRange) return refuse(why, PlanFallback::plan_fault);
    out_.image.reserve(static_cast<std::size_t>(e1_));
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
    t.first_slot = all_slots_;
    all_slots_ += slots;
  }
  // REQUIRES: the table was scanned, so all its slots lie in the image.
  [[nodiscard]] std::uint16_t slot(const Table& t, std::uint32_t k) const {
    return le16_at(lib_.data() + t.at + std::size_t{2} * k);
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
      if (!t.names.add_slots(lib_.data() + t.at, t.slots, tail_)) return Names::unreadable;
      any = any || t.names.duplicates() != 0;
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
  //
  // The map first, at the Mapper's own address: elsewhere GCC kept a
  // pointer to it on the stack for the map's calls out of line, stored at
  // every record (compact-worst's walk 16,000 instructions less).
  struct Mapper {
    StructureMap<kFoldNotes> map;
    Plan& plan;
    std::uint16_t* zero = nullptr;      // the table's first slot in plan.zero_words_
    // The slot whose record is being read; before the first record, `none`,
    // which nothing reads, so that record_read() tests nothing (16,000 less).
    std::uint16_t none = 0;
    std::uint16_t* open = &none;
    std::uint64_t* words;               // plan.words_, held here: one load fewer a word

    explicit Mapper(Plan& p) : map(p.tail_), plan(p), words(p.words_.words()) {}

    void table(const LibraryTable& t, const VisitedSet::Bits* earlier) {
      map.table(t, earlier);
      for (std::size_t n = 0; n < plan.ntables_; ++n)
        if ((plan.tables_[n].torg == 1) == t.text) zero = plan.zero_words_.data() + plan.tables_[n].first_slot;
    }
    // A record is entered from the slot that first names it; its 0 word's
    // offset is kept per slot, so that choosing the folds reads no record
    // again (compact-worst: make_folds 1.19 M -> 0.62 M instructions, with
    // its other steps).
    void object(const WalkObject& o, const WalkTrail& t) {
      if (o.kind == ObjectKind::record) {
        record_read();
        open = zero + t.slot - 1;  // one lea; zero + (t.slot - 1) subtracts first (8,000 more)
      }
      map.object(o, t);
    }
    void range(const WalkObject& o, std::size_t b, std::size_t e, const WalkTrail& t) { map.range(o, b, e, t); }
    // The record being read is over (the next one is entered, a table or
    // the walks end): its 0 word is the last range it read, written once
    // here rather than at each of its ranges (a 16-bit store through the
    // slot's pointer at every range made GCC load the trail and the walk's
    // state again behind it: compact-worst's walk 1,136,193 -> 1,072,192
    // instructions). A record whose walk stopped short of its 0 word met a
    // fault that the plan refuses, so nothing reads what it leaves.
    void record_read() {
      *open = static_cast<std::uint16_t>(map.record_read_to() - 2);
      open = &none;
    }
    void finish() {
      record_read();
      map.finish();
    }
    void word(const WalkWord& w, const WalkTrail& t) {
      OffsetBits::set(words, static_cast<std::uint32_t>(w.pos));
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
    // The 0 words right behind the scans' blocks, from the heap's top, so
    // that all of them are given back as one hole (make_folds(), run()).
    zero_words_.assign(all_slots_, 0);  // 0: no record entered from the slot
    words_.clear();
    Mapper m(*this);                    // holds both, made
    walk_library(lib_, LibraryRules::compaction, m);
    m.finish();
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
  // both only go; every other folds its record, which the map's walk
  // entered from that slot (an earlier slot naming it would be of the same
  // name, so the kept one or an earlier fold). The pass gives the report's
  // runs (each names the kept record), follows the header and the image
  // length fold by fold, and marks the removed names, item words and slots
  // and the fold points. Each record's extent is what the map's walk met
  // (its 0 word), not read again.
  enum class Folds { made, past_64k, plan_fault };
  Folds make_folds() {
    removed_.clear();
    // The image's length at each fold: its length as read, less 2 for each
    // slot removed before, less the name and its NUL of each fold before.
    const auto length = static_cast<std::int32_t>(lib_.size());
    std::int32_t gone = 0;   // slots removed, counting the one being folded
    std::int32_t names = 0;  // the names and NULs folded away
    std::int32_t peak = 0;   // the most the tail rises for a moment
    std::size_t later = 0;   // every later slot may fold
    for (std::size_t n = 0; n < ntables_; ++n) later += tables_[n].names.duplicates();
    // Room for every later slot's fold, not zeroed first: each fold is
    // written as it is made (compact-worst: push_back's checks and the
    // vector's end kept in memory took 0.06 M instructions).
    folds_ = std::make_unique_for_overwrite<Fold[]>(later);
    Fold* next_fold = folds_.get();
    for (std::size_t n = 0; n < ntables_; ++n) {
      Table& t = tables_[n];
      const std::uint16_t* const zero = zero_words_.data() + t.first_slot;
      const std::uint8_t* const table = lib_.data() + t.at;  // the scan read all its slots
      for (std::uint32_t first = t.names.next_repeated(0); first != DuplicateScan::kEnd;
           first = t.names.next_repeated(first + 1)) {
        const std::uint16_t kept = slot(t, first);
        const std::int32_t gone_before = gone;
        const auto folds_before = static_cast<std::uint32_t>(next_fold - folds_.get());
        // The kept record's name, each folded record's too (the map's walk
        // read it).
        const auto name_len = text_length(lib_, kept, tail_);
        if (!name_len || zero[first] == 0) return Folds::plan_fault;
        const auto skip = static_cast<std::int32_t>(*name_len + 1);
        // The report up to the first fold, when this name has it: its run's
        // lines up to that fold (only a walk that met a Core Name uses it).
        auto note_first_fold = [&](std::size_t run) {
          if (first_fold_.lines != 0) return;
          std::uint16_t k = t.names.next(first);
          for (first_fold_ = {kept, 1}; zero[k] == 0; k = t.names.next(k)) ++first_fold_.lines;
          first_fold_run_ = run;
        };
        Tally tally{gone, names, peak, 0};
        const Folds made = fold_name(t.names, first, table, zero, kept, skip, next_fold, tally);
        if (made == Folds::past_64k) note_first_fold(out_.duplicates.size());
        if (made != Folds::made) return made;
        gone = tally.gone;
        names = tally.names;
        peak = tally.peak;
        const std::uint16_t inserted = tally.inserted;
        const auto lines = static_cast<std::uint16_t>(gone - gone_before);
        out_.duplicates.push_back({kept, lines});
        drop_slots(h_, t.torg == 1, lines);
        const auto folds_end = static_cast<std::uint32_t>(next_fold - folds_.get());
        if (folds_end == folds_before) continue;
        note_first_fold(out_.duplicates.size() - 1);
        // The kept record's 0 word, behind its name and its own item words,
        // and the item words folded in.
        insertions_.push_back({zero[first], static_cast<std::uint16_t>(skip - 1), inserted, folds_before, folds_end});
      }
      // The later slots all go: every slot but the first of each name,
      // marked 64 at a time from the scan's flags (one by one, they took
      // 0.1 M instructions of compact-worst).
      for (std::uint32_t w = 0; w * 64 < t.slots; ++w) {
        std::uint64_t later_slots = ~t.names.first_flags(w);
        if (t.slots - w * 64 < 64) later_slots &= (std::uint64_t{1} << (t.slots - w * 64)) - 1;
        removed_.set_bits(t.at + 128 * w, doubled(static_cast<std::uint32_t>(later_slots)));
        removed_.set_bits(t.at + 128 * w + 64, doubled(static_cast<std::uint32_t>(later_slots >> 32)));
      }
    }
    // The folds hold all that assembly needs of the scans and the 0 words:
    // all given back here, side by side, they make one hole (run()).
    for (std::size_t n = 0; n < ntables_; ++n) tables_[n].names = DuplicateScan();
    std::vector<std::uint16_t>().swap(zero_words_);
    folds_made_ = static_cast<std::uint32_t>(next_fold - folds_.get());
    peak_ = peak;
    // Each fold moves the tail by its two spans: the tables present stay
    // inside the image all along, so they move by the sum.
    move_tail(h_, -names);
    e1_ = length - 2 * gone - names;
    return Folds::made;
  }

  // The running sums of the fold pass, as make_folds() keeps them, and the
  // bytes of the item words folded in at the name's kept record.
  struct Tally {
    std::int32_t gone, names, peak;
    std::uint16_t inserted;
  };
  // The later slots of one name, from its first slot `first`, whose record
  // `kept` keeps them (its name and NUL `skip` bytes): each folded record's
  // fold written at `next_fold` on. Out of line, its sums in locals: in the
  // loop over the names they were kept in memory (compact-worst: the fold
  // pass 0.45 M instructions -> 0.41 M).
  [[gnu::noinline]] Folds fold_name(const DuplicateScan& names_of, std::uint32_t first, const std::uint8_t* table,
                                    const std::uint16_t* zero, std::uint16_t kept, std::int32_t skip, Fold*& next_fold,
                                    Tally& tally) {
    // The image is `length - 2 * gone - names` long in front of a fold
    // and rises by the item words it removes, its name gone first: past
    // 65,536 when they less the names before are more than `room`.
    const std::int32_t room_before = static_cast<std::int32_t>(kOffsetRange - lib_.size()) + 2 * tally.gone;
    std::int32_t room = room_before, names = tally.names, peak = tally.peak;
    std::uint16_t inserted = 0;
    Fold* fold = next_fold;
    std::uint64_t* const removed = removed_.words();
    Folds made = Folds::made;
    for (std::uint16_t k = names_of.next(first); k != DuplicateScan::kEnd; k = names_of.next(k)) {
      room += 2;  // for the slots behind this one
      const std::uint16_t rec = le16_at(table + std::size_t{2} * k);
      const std::uint16_t z = zero[k];
      if (z == 0) {
        // Not entered from this slot: the kept record, or one folded
        // before, named again.
        if (rec != kept && !removed_.test(rec)) {
          made = Folds::plan_fault;
          break;
        }
        continue;
      }
      // Removed: the name, its NUL and the item words, up to the 0 word.
      const std::int32_t alen = std::int32_t{z} - rec - skip;
      if ((static_cast<std::uint32_t>(alen) & 0x80000001u) != 0) {  // < 0 or odd
        made = Folds::plan_fault;
        break;
      }
      const std::int32_t rise = alen - names;
      if (rise > room - 2) {
        made = Folds::past_64k;
        break;
      }
      peak = std::max(peak, rise);
      names += skip;
      OffsetBits::set(removed, rec, z);
      *fold++ = {rec, static_cast<std::uint16_t>(alen)};
      inserted = wrap16(inserted + alen);
    }
    tally = {tally.gone + (room - room_before) / 2, names, peak, inserted};
    next_fold = fold;
    return made;
  }

  // Positions: an offset that names a live byte moves by the sum of the
  // amounts of the fold points at or in front of it (16-bit sums: offsets
  // wrap as the walks wrap them). A kept record's 0 word brings the item
  // words inserted there; a folded record's first byte takes away its
  // removed span, which ends at its 0 word (that stays), and no live byte
  // lies in a removed span: so the sum is the words inserted at or in front
  // of the offset less the removed bytes of the bodies in front of it, told
  // by a count of the bitmap's bits (where a sweep over the fold points
  // placed each one's amount: compact-worst 0.35 M -> 0.05 M instructions).
  // (Out of line, as assemble() is: inlined in one function, each step's
  // loops took the registers of the other's; with both out of line,
  // compact-few 1.18 M -> 1.12 M instructions in all, compact-mixed 1.30 M
  // -> 1.27 M.)
  [[gnu::noinline]] void place_points() {
    std::sort(insertions_.begin(), insertions_.end(),
              [](const Insertion& a, const Insertion& b) { return a.zero_word < b.zero_word; });
    std::uint16_t sum = 0;
    for (Insertion& in : insertions_) in.through = sum = wrap16(sum + in.amount);
    removed_.freeze(tail_);  // the removed slots behind the tail are never counted
    // The offsets of a block of 64 without fold points or removed bytes,
    // and far enough from 65,535, all move by the sum in front of the
    // block: one load for most offset words, where the rank took a dozen
    // steps (compact-few: 1.96 M instructions in all -> 1.81 M).
    // What moved_by() gives for the block's first offset, from the sums
    // the sweep keeps: no removed byte in the block, none inserted at its
    // first offset, and the removed bytes counted up to the tail alone.
    // Every block is written, so neither table is filled first.
    block_shift_ = std::make_unique_for_overwrite<std::int32_t[]>(OffsetBits::kBlocks);
    blocks_ = std::make_unique_for_overwrite<BlockStart[]>(OffsetBits::kBlocks);
    std::int32_t* const shift = block_shift_.get();
    BlockStart* const starts = blocks_.get();
    const Insertion* const ins = insertions_.data();
    const auto n_ins = static_cast<std::uint32_t>(insertions_.size());
    const std::uint32_t removed_in_bodies = removed_.count_through(tail_ - 1);
    // Blocks from here on reach 65,535 with the peak added.
    const std::int64_t near_end = std::max<std::int64_t>(tail_, std::int64_t{kOffsetRange} - peak_);
    std::uint32_t next = 0;      // the first insertion at or behind the block
    std::uint16_t inserted = 0;  // the amounts of the insertions in front of it
    std::uint32_t next_at = n_ins == 0 ? kOffsetRange : ins[0].zero_word;  // where that one lies
    for (std::uint32_t b = 0; b < OffsetBits::kBlocks; ++b) {
      const std::uint32_t first = b * 64, last = first + 63;
      for (; next_at < first; next_at = ++next < n_ins ? ins[next].zero_word : kOffsetRange) inserted = ins[next].through;
      starts[b] = {inserted, static_cast<std::uint16_t>(next)};
      if (removed_.block_set(b) || next_at <= last || last >= near_end) {
        shift[b] = kNotUniform;
        continue;
      }
      shift[b] = wrap16(inserted - static_cast<std::int32_t>(first < tail_ ? removed_.before_block(b) : removed_in_bodies));
    }
  }

  // What a live offset v moves by.
  [[nodiscard]] std::uint16_t moved_by(std::uint32_t v) const {
    const BlockStart& in_front = blocks_[v >> 6];
    std::uint16_t inserted = in_front.inserted;
    for (std::size_t k = in_front.next_insertion; k < insertions_.size() && insertions_[k].zero_word <= v; ++k)
      inserted = insertions_[k].through;
    return wrap16(inserted - static_cast<std::int32_t>(removed_.count_through(std::min(v, tail_ - 1))));
  }

  // `shift`: the table of block shifts, which a loop that writes bytes
  // holds in a local (see copy()).
  [[nodiscard]] std::uint16_t relocate(const std::int32_t* shift, std::uint16_t v) {
    if (const std::int32_t s = shift[v >> 6]; s != kNotUniform) return wrap16(v + s);
    return relocate_near_points(v);
  }
  [[nodiscard]] std::uint16_t relocate(std::uint16_t v) { return relocate(block_shift_.get(), v); }
  // Out of line: the loops that relocate keep their registers (whole
  // process: compact-few 1.70 M -> 1.60 M instructions, compact-mixed
  // 1.64 M -> 1.60 M).
  [[gnu::noinline]] std::uint16_t relocate_near_points(std::uint16_t v) {
    // Many words name one object (a shared item, the records in order).
    if (v == last_value_) return last_moved_;
    if ((v < tail_ && removed_.test(v)) || (v >= tail_ && v + peak_ >= kOffsetRange))
      return fold_by_fold(v);
    last_value_ = v;
    last_moved_ = wrap16(v + moved_by(v));
    return last_moved_;
  }

  // An offset that names nothing live, moved as each fold's walks move it:
  // each fold's two points in the order the folds are made, at the place
  // each lies when its fold is made (its original place plus the earlier
  // amounts at or in front of it, from a Fenwick tree over the points in
  // image order).
  std::uint16_t fold_by_fold(std::uint16_t v) {
    if (ops_.empty()) {
      // The fold points, in image order: each folded record's first byte
      // begins a run of removed bytes (no two such runs touch, each record's
      // 0 word standing between), and the kept records' 0 words.
      OffsetBits points;
      points.clear();
      points.set_run_starts(removed_, tail_);
      for (const Insertion& in : insertions_) points.set(in.zero_word);
      points.freeze(tail_);  // every point lies in front of the tail
      std::vector<std::int32_t> tree(points.count() + 1, 0);
      auto place = [&](std::uint32_t at, std::int32_t amount) {
        const std::uint32_t idx = points.count_through(at);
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
          place(in->zero_word, folds_[f].item_bytes);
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

  // Appends [from, to) of the library to the image, every offset word in
  // it relocated: the bytes in one copy, then each word written over its
  // copy, 64 bits of the bitmap at a time, with the bitmaps and the table
  // of shifts held in locals, which the bytes written could otherwise
  // alias (compact-few: 1.48 M -> 1.42 M instructions in all).
  void copy(Bytes& img, std::uint32_t from, std::uint32_t to) {
    if (from >= to) return;  // folded records back to back
    const std::size_t at = img.size();
    img.insert(img.end(), lib_.begin() + from, lib_.begin() + to);
    // No word of the structure reaches over a fold point or a removed slot
    // (the map saw to it). Most short stretches hold none.
    if (words_.next(from) + 1 >= to) return;
    std::uint8_t* const out = img.data() + at;
    const std::uint8_t* const lib = lib_.data();
    const std::uint64_t* const words = words_.words();
    const std::int32_t* const shift = block_shift_.get();
    const std::uint32_t last = to - 2;  // the last byte a word can begin at
    for (std::uint32_t w = from >> 6; w <= last >> 6; ++w) {
      std::uint64_t bits = words[w];
      if (w == from >> 6) bits &= ~std::uint64_t{0} << (from & 63);
      if (w == last >> 6) bits &= ~std::uint64_t{0} >> (63 - (last & 63));
      for (; bits != 0; bits &= bits - 1) {
        const std::uint32_t p = (w << 6) + static_cast<std::uint32_t>(std::countr_zero(bits));
        put(out + (p - from), relocate(shift, le16_at(lib + p)));
      }
    }
  }

  // The 16-bit little-endian word v at `at`: one store on a little-endian
  // host.
  static void put(std::uint8_t* at, std::uint16_t v) {
    if constexpr (std::endian::native == std::endian::little) {
      std::memcpy(at, &v, 2);
    } else {
      at[0] = static_cast<std::uint8_t>(v & 0xFF);
      at[1] = static_cast<std::uint8_t>(v >> 8);
    }
  }

  // Appends the item words of a kept record's folds, relocated, one behind
  // the other, in one run; false when a word of them was not met by the
  // walks (the plan then disagrees with its map).
  bool folded_words(Bytes& img, const Insertion& in) {
    const std::size_t at = img.size();
    img.resize(at + in.amount);  // the run's bytes alone are zeroed first
    std::uint8_t* const run = img.data() + at;
    std::uint8_t* out = run;
    const std::uint8_t* const lib = lib_.data();
    const std::uint64_t* const words = words_.words();
    const Fold* const end = folds_.get() + in.end;
    const std::uint32_t skip = in.name_len + 1u;
    // The words as they stand, then moved in place: two short loops, where
    // one with the relocation in it kept too little in registers
    // (compact-worst 3.22 M -> 3.20 M instructions in all).
    for (const Fold* f = folds_.get() + in.first; f != end; ++f) {
      std::uint32_t p = f->rec + skip;  // its item words, all in the image (the map's walk read them)
      for (const std::uint32_t stop = p + f->item_bytes; p < stop; p += 2, out += 2) {
        if (!OffsetBits::test(words, p)) return false;
        std::memcpy(out, lib + p, 2);
      }
    }
    if (out != img.data() + img.size()) return false;
    // The words of one record often name one item, the records of one name
    // too: each moved once (compact-worst: the folded item words 0.54 M ->
    // 0.43 M instructions).
    // (The first one in front of the loop, so that `seen` is a word of 16
    // bits from the start: with a 32-bit "none yet", g++ may keep a copy of
    // it at every word, 16,000 instructions of compact-worst in one build.)
    if (run == out) return true;
    std::uint16_t seen = le16_at(run);
    std::uint16_t moved = relocate(seen);
    for (std::uint8_t* w = run; w != out; w += 2) {
      const std::uint16_t v = le16_at(w);
      if (v != seen) {
        seen = v;
        moved = relocate(v);
      }
      put(w, moved);
    }
    return true;
  }

  // Assemble: the bodies with each kept record's folded item words in front
  // of its 0 word and the removed names and item words left out (their 0
  // words stay), then the tail without the removed slots, appended to the
  // image written in runs, its room reserved once: nothing of it is zeroed
  // first but the folded item words and the 0 words (compact-worst: a
  // 32 KB zero fill less). False when it does not come out as long as the
  // header says.
  [[gnu::noinline]] bool assemble() {
    Bytes& img = out_.image;  // its room reserved (run())
    std::uint32_t from = 0;  // the next byte of the library to go out
    std::uint32_t search = 0;  // where the next fold point is looked for
    std::uint32_t zero_words = 0;  // the folded records' 0 words written
    auto ins = insertions_.cbegin();  // in image order
    for (;;) {
      // The next fold point: a kept record's 0 word, or the first byte of
      // a folded record, where a run of removed bytes begins.
      const std::uint32_t kept = ins != insertions_.cend() ? ins->zero_word : kOffsetRange;
      const std::uint32_t p = std::min(kept, removed_.next(search));
      if (p >= tail_) break;
      // What goes out at a point: the stretch in front of it, then the
      // folded item words at a kept record's 0 word, or a folded record's
      // 0 word.
      if (p < from) return false;
      copy(img, from, p);
      from = p;
      if (p == kept) {
        if (!folded_words(img, *ins++)) return false;
        search = p + 1;  // its 0 word goes out with the next stretch
        continue;
      }
      // Folded records: each name and its item words go, its 0 word stays,
      // and no offset word lies in what stays (the map gave each record all
      // its bytes). In one pass over those that lie back to back, their 0
      // words written at once: the worst case's 7,999 folded records are
      // such a run, and their 0 words are all that is left of them.
      const auto run = removed_.folded_run(p, std::min(kept, tail_));
      if (run.clear % 2 != 0) return false;
      zero_words += run.clear / 2;
      img.resize(img.size() + run.clear);
      from = search = run.end;
    }
    // The tail, without the runs of removed slots.
    const auto end = static_cast<std::uint32_t>(lib_.size());
    for (std::uint32_t p = removed_.next(std::max(from, tail_)); p < end; p = removed_.next(from)) {
      if (p < from) return false;
      copy(img, from, p);
      from = removed_.run_end(p);
    }
    if (from > end) return false;
    copy(img, from, end);
    // Each folded record leaves its 0 word.
    return zero_words == folds_made_ && img.size() == static_cast<std::size_t>(e1_) && write_kzlh(img, h_);
  }

  ByteSpan lib_;
  PlanMemory* memory_;
  kzlh h0_{}, h_{};
  std::uint32_t tail_ = 0;
  Table tables_[2];
  std::size_t ntables_ = 0;
  std::uint32_t all_slots_ = 0;
  // Per slot of both tables: the 0 word of the record the map's walk
  // entered from it; 0 for a slot naming a record entered before.
  std::vector<std::uint16_t> zero_words_;
  OffsetBits words_;    // every offset word the walks adjust
  OffsetBits removed_;  // the removed names, item words and slots
  static constexpr std::int32_t kNotUniform = -1;
  std::unique_ptr<std::int32_t[]> block_shift_;  // per block of 64 offsets: the sum, or kNotUniform
  // Per block of 64 offsets: the words inserted in front of it, and the
  // first insertion at or behind it.
  struct BlockStart {
    std::uint16_t inserted;
    std::uint16_t next_insertion;
  };
  std::unique_ptr<BlockStart[]> blocks_;
  std::uint32_t last_value_ = kOffsetRange;  // none yet
  std::uint16_t last_moved_ = 0;
  std::unique_ptr<Fold[]> folds_;      // in the order they are made
  std::uint32_t folds_made_ = 0;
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

std::optional<PlannedCompaction> compact_by_plan(ByteSpan lib, PlanFallback* why, PlanMemory* memory) {
  PlanFallback reason{};
  auto out = Plan(lib, memory).run(reason);
  if (!out && why != nullptr) *why = reason;
  return out;
}

}  // namespace kzl
