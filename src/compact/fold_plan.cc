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
#include "compact/fold_plan.h"

#include <algorithm>

#include "format/duplicate_scan.h"
#include "format/library_format.h"
#include "format/module_format.h"

namespace kzl {

namespace {

constexpr std::uint32_t kOffsetRange = 65536;
constexpr std::uint16_t kNone = 0xFFFF;

// Marks in the byte map.
constexpr std::uint8_t kObjectByte = 1;   // of a record, an item or a jump table
constexpr std::uint8_t kRemovedByte = 2;  // of a removed name or its item words
constexpr std::uint8_t kRemovedSlot = 4;  // first byte of a removed table slot

enum class Kind : std::uint8_t { none, record, item, jump };

// An offset a walk adjusts: where it is stored and its value as read.
struct Word {
  std::uint16_t pos;
  std::uint16_t value;
};

struct RecordInfo {
  std::uint16_t at = 0;
  std::uint16_t name_len = 0;
  std::uint16_t count = 0;   // nonzero item words; the 0 word follows them
  bool folded = false;       // folded into the kept record of its name
  std::uint16_t first = kNone;  // kept: first of its folds, in fold order
  std::uint16_t last = kNone;
  [[nodiscard]] std::uint32_t list() const { return std::uint32_t{at} + name_len + 1; }
  [[nodiscard]] std::uint32_t zero_word() const { return list() + 2u * count; }
};

// A fold in the order the scans make them: indices of the kept and the
// duplicate record; `next` chains the folds of one kept record.
struct Fold {
  std::uint16_t kept, dup;
  std::uint16_t next = kNone;
};

// Everything the walks of a fold would adjust, found by walking the tables
// the same way without changing anything.
struct Structure {
  std::vector<Word> words;
  std::vector<RecordInfo> records;
  std::vector<std::uint16_t> record_at = std::vector<std::uint16_t>(kOffsetRange, kNone);
  std::vector<std::uint8_t> bytes = std::vector<std::uint8_t>(kOffsetRange, 0);
  bool core_name = false;

  RecordInfo& record(std::uint16_t at) { return records[record_at[at]]; }
};

class Mapper {
 public:
  Mapper(ByteSpan img, std::uint32_t bodies_end, Structure& s)
      : img_(img), end_(bodies_end), s_(s), seen_(kOffsetRange, Kind::none) {}

  // False when the walk would meet something the plan cannot follow: an
  // offset met before as something else (the walk would skip its words),
  // objects sharing bytes (their words would move twice).
  bool table(std::uint16_t at, std::uint16_t slots, std::uint16_t ljtab) {
    std::fill(seen_.begin(), seen_.end(), Kind::none);
    ljtab_ = ljtab;
    for (std::uint32_t k = 0; k < slots; ++k) {
      const std::uint32_t pos = at + 2 * k;
      const auto v = load_u16(img_, pos);
      if (!v || pos >= kOffsetRange) return false;
      s_.words.push_back({static_cast<std::uint16_t>(pos), *v});
      if (!visit(*v, Kind::record, &Mapper::record)) return false;
    }
    return true;
  }

 private:
  using Visitor = bool (Mapper::*)(std::uint16_t);
  bool visit(std::uint16_t at, Kind kind, Visitor enter) {
    if (seen_[at] == Kind::none) {
      seen_[at] = kind;
      return (this->*enter)(at);
    }
    return seen_[at] == kind;
  }
  bool claim(std::uint32_t begin, std::uint32_t end) {
    for (std::uint32_t b = begin; b < end; ++b) {
      if (s_.bytes[b] & kObjectByte) return false;
      s_.bytes[b] |= kObjectByte;
    }
    return true;
  }
  std::optional<std::uint16_t> word(std::uint32_t off) const {
    if (!span_inside(off, 2, kBodiesOffset, end_)) return std::nullopt;
    return load_u16(img_, off);
  }
  std::optional<std::size_t> name(std::uint32_t off) const {
    if (off < kBodiesOffset || off >= end_) return std::nullopt;
    return text_length(img_, off, end_);
  }

  bool record(std::uint16_t at) {
    const auto len = name(at);
    if (!len || *len > 0xFFFF) return false;
    RecordInfo info;
    info.at = at;
    info.name_len = static_cast<std::uint16_t>(*len);
    std::uint32_t p = info.list();
    for (;; p += 2) {
      const auto w = word(p);
      if (!w) return false;
      if (*w == 0) break;
      s_.words.push_back({static_cast<std::uint16_t>(p), *w});
      if (++info.count == 0 || !visit(*w, Kind::item, &Mapper::item)) return false;
    }
    if (!claim(at, p + 2)) return false;
    s_.record_at[at] = static_cast<std::uint16_t>(s_.records.size());
    s_.records.push_back(info);
    return s_.records.size() < kNone;
  }

  bool item(std::uint16_t at) {
    const auto len = name(at);
    if (!len) return false;
    const std::uint32_t jword = at + static_cast<std::uint32_t>(*len) + kItemJumpWordSkip;
    const auto jt = word(jword);
    if (!jt) return false;
    if (*jt == 0) {
      const auto core = word(jword + 2);
      if (!core) return false;
      if (*core == 0) {
        s_.core_name = true;
      } else {
        s_.words.push_back({static_cast<std::uint16_t>(jword + 2), *core});
      }
      return claim(at, jword + 4);
    }
    s_.words.push_back({static_cast<std::uint16_t>(jword), *jt});
    return claim(at, jword + 2) && visit(*jt, Kind::jump, &Mapper::jump_table);
  }

  bool jump_table(std::uint16_t at) {
    if (ljtab_ < kJumpTailSize || ljtab_ > kMaxJumpTable) return false;
    if (!span_inside(at, ljtab_, kBodiesOffset, end_)) return false;
    const std::uint32_t tail = at + ljtab_ - kJumpTailSize;
    s_.words.push_back({static_cast<std::uint16_t>(tail), *load_u16(img_, tail)});
    return claim(at, std::uint32_t{at} + ljtab_);
  }

  ByteSpan img_;
  std::uint32_t end_;
  Structure& s_;
  std::vector<Kind> seen_;
  std::uint16_t ljtab_ = 0;
};

// A slot that a scan removes: table (1 text, 0 graphic), its index, and the
// fold made for it (none when it named the kept record itself).
struct SlotRemoval {
  std::uint16_t torg;
  std::uint16_t index;
  std::uint16_t fold;  // kNone: no fold
};

// The scan of one table: each slot compared with the slots after it, kept
// names in the order of their first slot, duplicates in slot order.
void scan(ByteSpan img, Structure& st, DuplicateScan& names, std::uint16_t torg, std::uint16_t at,
          std::uint16_t slots, std::vector<Fold>& folds, std::vector<SlotRemoval>& removals,
          std::vector<std::uint16_t>& reported) {
  names.start(slots);
  for (std::uint32_t k = 0; k < slots; ++k) {
    const RecordInfo& r = st.record(*load_u16(img, at + 2 * k));
    (void)names.add(img, {r.at, r.name_len});
  }
  for (std::uint32_t first = 0; first < slots; ++first) {
    if (!names.first(first)) continue;
    const std::uint16_t kept_at = *load_u16(img, at + 2 * first);
    RecordInfo& kept = st.record(kept_at);
    for (std::uint16_t k = names.next(first); k != DuplicateScan::kEnd; k = names.next(k)) {
      reported.push_back(kept_at);
      const std::uint16_t rec = *load_u16(img, at + 2 * k);
      RecordInfo& r = st.record(rec);
      // A slot still naming a record already folded into the kept one was
      // pointed at the kept record by that fold.
      if (rec == kept_at || r.folded) {
        removals.push_back({torg, k, kNone});
        continue;
      }
      r.folded = true;
      const auto f = static_cast<std::uint16_t>(folds.size());
      folds.push_back({st.record_at[kept_at], st.record_at[rec]});
      if (kept.last == kNone) {
        kept.first = f;
      } else {
        folds[kept.last].next = f;
      }
      kept.last = f;
      removals.push_back({torg, k, f});
    }
  }
}

// A fold point: at `at` (an original position) `amount` bytes inserted
// (positive) or removed (negative).
struct Point {
  std::uint16_t at;
  std::uint16_t kept = kNone;  // an insertion's kept record (index)
  std::int32_t amount;
};

// Whether either table names two records of one name; true also when a
// name cannot be read, so that the full plan looks at it.
bool has_duplicates(ByteSpan img, const kzlh& h, std::uint32_t bodies_end, DuplicateScan& names) {
  auto table = [&](std::uint16_t at, std::uint16_t slots) {
    names.start(slots);
    for (std::uint32_t k = 0; k < slots; ++k) {
      const auto v = load_u16(img, at + 2 * k);
      if (!v) return true;
      const auto len = text_length(img, *v, bodies_end);
      if (!len) return true;
      if (names.add(img, {*v, static_cast<std::uint16_t>(*len)})) return true;
    }
    return false;
  };
  return (h.tmmp != 0 && table(h.tmmp, h.nte)) || (h.gmmp != 0 && table(h.gmmp, h.nge));
}

}  // namespace

std::optional<PlannedCompaction> compact_by_plan(ByteSpan lib) {
  const auto hdr = read_kzlh(lib);
  if (!hdr || lib.size() > kOffsetRange) return std::nullopt;
  kzlh h = *hdr;
  const std::uint32_t tail = mmi_1st_of(h);

  // Most libraries hold no duplicate at all: then nothing moves.
  DuplicateScan names;
  if (!has_duplicates(lib, h, tail, names)) return PlannedCompaction{{}, false, Bytes(lib.begin(), lib.end())};

  Structure st;
  // Every record is reached from a slot, so the slots bound the records,
  // the folds and the removals.
  const std::size_t slots = std::size_t{h.tmmp != 0 ? h.nte : 0u} + (h.gmmp != 0 ? h.nge : 0u);
  st.records.reserve(slots);
  st.words.reserve(2 * slots + 16);
  {
    Mapper map(lib, tail, st);
    if (h.tmmp != 0 && !map.table(h.tmmp, h.nte, h.ltjt)) return std::nullopt;
    if (h.gmmp != 0 && !map.table(h.gmmp, h.nge, h.lgjt)) return std::nullopt;
  }

  PlannedCompaction out;
  std::vector<Fold> folds;
  std::vector<SlotRemoval> removals;
  folds.reserve(st.records.size());
  removals.reserve(slots);
  out.duplicates.reserve(slots);
  if (h.tmmp != 0) scan(lib, st, names, 1, h.tmmp, h.nte, folds, removals, out.duplicates);
  if (h.gmmp != 0) scan(lib, st, names, 0, h.gmmp, h.nge, folds, removals, out.duplicates);

  // The fold-by-fold way walks both tables at its first fold, so an item
  // without jump table or core offset stops it there.
  if (st.core_name) {
    for (std::size_t k = 0; k < removals.size(); ++k) {
      if (removals[k].fold != kNone) {
        out.duplicates.resize(k + 1);
        out.core_name = true;
        return out;
      }
    }
  }

  // The folds in the order they are made, with the header and the image
  // length followed along.
  std::int64_t e1 = static_cast<std::int64_t>(lib.size());
  std::int64_t shift = 0;  // sum of the amounts so far
  std::int64_t peak = 0;   // the most an offset past the bodies rises above its value
  auto move_tables = [&](std::int32_t amount) {
    if (h.tmmp != 0) h.tmmp = wrap16(h.tmmp + amount);
    if (h.gmmp != 0) h.gmmp = wrap16(h.gmmp + amount);
    h.vers = wrap16(h.vers + amount);
  };
  for (const SlotRemoval& r : removals) {
    if (r.fold != kNone) {
      const Fold& f = folds[r.fold];
      const RecordInfo& dup = st.records[f.dup];
      const auto alen = static_cast<std::int32_t>(2 * dup.count);
      const auto dlen = static_cast<std::int32_t>(alen + dup.name_len + 1);
      peak = std::max(peak, shift + alen);
      shift += alen - dlen;
      if (e1 + alen > kOffsetRange) return std::nullopt;
      move_tables(alen);
      move_tables(-dlen);
      e1 += alen - dlen;
      for (std::uint32_t b = dup.at; b < dup.at + static_cast<std::uint32_t>(dlen); ++b)
        st.bytes[b] |= kRemovedByte;
    }
    const std::uint32_t slot = (r.torg == 1 ? hdr->tmmp : hdr->gmmp) + 2 * r.index;
    st.bytes[slot] |= kRemovedSlot;
    if (r.torg == 1) {
      h.nte = wrap16(h.nte - 1);
      if (h.gmmp != 0) h.gmmp = wrap16(h.gmmp - 2);
    } else {
      h.nge = wrap16(h.nge - 1);
    }
    h.vers = wrap16(h.vers - 2);
    e1 -= 2;
  }

  // The fold points in image order, each kept record's insertions summed at
  // its 0 word, and the running sums in front of each.
  // What is left is sized by the folds; the scans' bookkeeping goes first.
  std::vector<SlotRemoval>().swap(removals);
  std::vector<Point> points;
  std::size_t kept_records = 0;
  for (const RecordInfo& r : st.records) kept_records += r.first != kNone ? 1 : 0;
  points.reserve(folds.size() + kept_records);
  for (std::uint32_t p = kBodiesOffset; p < tail; ++p) {
    if (st.record_at[p] == kNone) continue;
    const RecordInfo& r = st.records[st.record_at[p]];
    if (r.folded) points.push_back({r.at, kNone, -static_cast<std::int32_t>(2 * r.count + r.name_len + 1)});
    if (r.first == kNone) continue;
    std::int32_t sum = 0;
    for (std::uint16_t f = r.first; f != kNone; f = folds[f].next)
      sum += 2 * st.records[folds[f].dup].count;
    points.push_back({static_cast<std::uint16_t>(r.zero_word()), st.record_at[p], sum});
  }
  std::vector<std::uint16_t>().swap(st.record_at);
  std::vector<std::int32_t> before(points.size() + 1, 0);
  for (std::size_t k = 0; k < points.size(); ++k) before[k + 1] = before[k] + points[k].amount;

  // Each fold's two points in the order the folds are made, at the place
  // each lies when its fold is made: the original place plus the earlier
  // amounts at or in front of it (a Fenwick tree over the points in image
  // order). Only offsets that name nothing live need them.
  std::vector<Point> ops;
  // A word that passes through 0 on its way, other than at the last span,
  // is read by the next fold's walk as a missing core offset: the plan
  // cannot follow that, and the library is left to one fold at a time.
  bool through_zero = false;
  auto fold_by_fold = [&](std::uint16_t v) {
    if (ops.empty()) {
      for (const Fold& f : folds) {
        const RecordInfo& dup = st.records[f.dup];
        const auto alen = static_cast<std::int32_t>(2 * dup.count);
        ops.push_back({static_cast<std::uint16_t>(st.records[f.kept].zero_word()), kNone, alen});
        ops.push_back({dup.at, kNone, -static_cast<std::int32_t>(alen + dup.name_len + 1)});
      }
      std::vector<std::int32_t> tree(points.size() + 1, 0);
      for (Point& op : ops) {
        const auto idx = static_cast<std::size_t>(
            std::upper_bound(points.begin(), points.end(), std::uint32_t{op.at},
                             [](std::uint32_t x, const Point& p) { return x < p.at; }) -
            points.begin());
        std::int32_t sum = 0;
        for (std::size_t i = idx; i > 0; i -= i & (~i + 1)) sum += tree[i];
        for (std::size_t i = idx; i <= points.size(); i += i & (~i + 1)) tree[i] += op.amount;
        op.at = wrap16(op.at + sum);
      }
    }
    std::uint16_t x = v;
    for (std::size_t j = 0; j < ops.size(); ++j) {
      if (x < ops[j].at) continue;
      x = wrap16(x + ops[j].amount);
      if (x == 0 && j + 1 < ops.size()) through_zero = true;
    }
    return x;
  };
  auto relocate = [&](std::uint16_t v) -> std::uint16_t {
    if ((st.bytes[v] & kRemovedByte) != 0 || (v >= tail && v + peak >= kOffsetRange))
      return fold_by_fold(v);
    const auto n = std::upper_bound(points.begin(), points.end(), std::uint32_t{v},
                                    [](std::uint32_t x, const Point& p) { return x < p.at; }) -
                   points.begin();
    return wrap16(v + before[static_cast<std::size_t>(n)]);
  };

  // Relocate in a copy; removed slots and item words are left as they are,
  // since nothing of them is written.
  Bytes work(lib.begin(), lib.end());
  for (const Word& w : st.words) {
    if ((st.bytes[w.pos] & (kRemovedByte | kRemovedSlot)) != 0) continue;
    if (!store_u16(work, w.pos, relocate(w.value))) return std::nullopt;
  }

  // Assemble: the bodies with each kept record's folded item words in front
  // of its 0 word and the removed names and item words left out (their 0
  // words stay), then the tail without the removed slots.
  Bytes& img = out.image;
  img.reserve(static_cast<std::size_t>(std::max<std::int64_t>(e1, 0)));
  std::uint32_t from = 0;
  for (const Point& p : points) {
    img.insert(img.end(), work.begin() + from, work.begin() + p.at);
    from = p.at;
    if (p.amount < 0) {
      from += static_cast<std::uint32_t>(-p.amount);
      continue;
    }
    for (std::uint16_t f = st.records[p.kept].first; f != kNone; f = folds[f].next) {
      const RecordInfo& d = st.records[folds[f].dup];
      for (std::uint32_t k = 0; k < d.count; ++k) {
        const std::uint16_t v = relocate(*load_u16(lib, d.list() + 2 * k));
        img.push_back(static_cast<std::uint8_t>(v & 0xFF));
        img.push_back(static_cast<std::uint8_t>(v >> 8));
      }
    }
  }
  for (std::uint32_t p = from; p < work.size(); ++p) {
    if ((st.bytes[p] & kRemovedSlot) == 0) continue;
    img.insert(img.end(), work.begin() + from, work.begin() + p);
    from = ++p + 1;
  }
  img.insert(img.end(), work.begin() + from, work.end());

  if (through_zero) return std::nullopt;
  if (static_cast<std::int64_t>(img.size()) != e1 || !write_kzlh(img, h)) return std::nullopt;
  return out;
}

}  // namespace kzl
