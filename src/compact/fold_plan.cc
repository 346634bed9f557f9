// Why a plan gives the same bytes as the fold-by-fold way: every walk of a
// fold moves each offset that is at or above the fold point, and the fold
// points are always live bytes (a kept record's closing 0 word, a
// duplicate's first byte). Bytes keep their order, so an offset that names
// a live byte moves at a fold exactly when its original value lies at or
// behind the fold point's original position. The final value of such an
// offset is therefore its original value plus the sum of the amounts of the
// folds whose points lie at or in front of it, whatever their order. Offsets
// that name nothing live (into a removed name, past the bodies) are moved
// fold by fold, exactly as the walks would.
#include "compact/fold_plan.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "format/library_format.h"
#include "format/module_format.h"

namespace kzl {

namespace {

constexpr std::uint32_t kOffsetRange = 65536;

enum class Kind : std::uint8_t { none, record, item, jump };

struct Span {
  std::uint32_t begin, end;
};

struct Word {
  std::uint32_t pos;    // where the offset is stored
  std::uint16_t value;  // its value as read
};

struct RecordInfo {
  std::uint32_t name_len = 0;
  std::uint32_t list = 0;   // first item word
  std::uint32_t count = 0;  // nonzero item words; the 0 word follows them
};

// Everything a walk of a table would adjust, found by walking it the same
// way without changing anything.
struct Structure {
  std::vector<Span> objects;
  std::vector<Word> words;
  std::unordered_map<std::uint16_t, RecordInfo> records;
  bool core_name = false;
};

class Mapper {
 public:
  Mapper(ByteSpan img, std::uint32_t bodies_end, Structure& s)
      : img_(img), end_(bodies_end), s_(s), seen_(kOffsetRange, Kind::none) {}

  // False when the walk would meet something the plan cannot follow.
  bool table(std::uint16_t at, std::uint16_t slots, std::uint16_t ljtab) {
    std::fill(seen_.begin(), seen_.end(), Kind::none);
    ljtab_ = ljtab;
    for (std::uint32_t k = 0; k < slots; ++k) {
      const std::uint32_t pos = at + 2 * k;
      const auto v = load_u16(img_, pos);
      if (!v) return false;
      s_.words.push_back({pos, *v});
      if (!first(*v, Kind::record, ok_)) {
        if (!ok_) return false;
        continue;
      }
      if (!record(*v)) return false;
    }
    return true;
  }

 private:
  // True on the first visit of `at` in this walk; `ok` false when `at` was
  // met before as something else, whose words the walk would then skip.
  bool first(std::uint16_t at, Kind kind, bool& ok) {
    ok = true;
    if (seen_[at] == Kind::none) {
      seen_[at] = kind;
      return true;
    }
    ok = seen_[at] == kind;
    return false;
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
    if (!len) return false;
    RecordInfo info{static_cast<std::uint32_t>(*len), at + static_cast<std::uint32_t>(*len) + 1, 0};
    std::uint32_t p = info.list;
    for (;; p += 2) {
      const auto w = word(p);
      if (!w) return false;
      if (*w == 0) break;
      s_.words.push_back({p, *w});
      ++info.count;
      if (first(*w, Kind::item, ok_)) {
        if (!item(*w)) return false;
      } else if (!ok_) {
        return false;
      }
    }
    s_.objects.push_back({at, p + 2});
    s_.records[at] = info;
    return true;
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
        s_.words.push_back({jword + 2, *core});
      }
      s_.objects.push_back({at, jword + 4});
      return true;
    }
    s_.words.push_back({jword, *jt});
    s_.objects.push_back({at, jword + 2});
    if (!first(*jt, Kind::jump, ok_)) return ok_;
    if (ljtab_ < kJumpTailSize || ljtab_ > kMaxJumpTable) return false;
    if (!span_inside(*jt, ljtab_, kBodiesOffset, end_)) return false;
    const std::uint32_t tail = *jt + ljtab_ - kJumpTailSize;
    s_.words.push_back({tail, *load_u16(img_, tail)});
    s_.objects.push_back({*jt, static_cast<std::uint32_t>(*jt) + ljtab_});
    return true;
  }

  ByteSpan img_;
  std::uint32_t end_;
  Structure& s_;
  std::vector<Kind> seen_;
  std::uint16_t ljtab_ = 0;
  bool ok_ = true;
};

// One span operation of a fold: at `at` (original position), `amount`
// bytes inserted (positive) or removed (negative).
struct Op {
  std::uint32_t at;
  std::int32_t amount;
};

struct Fold {
  std::uint16_t kept, dup;
};

// A slot that a scan removes: table (1 text, 0 graphic) and its index.
struct SlotRemoval {
  int torg;
  std::uint32_t index;
  std::optional<Fold> fold;  // none when the slot named the kept record itself
};

std::string_view name_at(ByteSpan img, std::uint16_t at) {
  const std::size_t len = *text_length(img, at, img.size());
  return {reinterpret_cast<const char*>(img.data()) + at, len};
}

// The scan of one table: each slot compared with the slots after it, kept
// names in the order of their first slot, duplicates in slot order.
void scan(ByteSpan img, int torg, std::uint16_t at, std::uint16_t slots,
          std::vector<SlotRemoval>& removals, std::vector<std::string>& names) {
  struct Group {
    std::uint16_t kept;
    std::string_view name;
    std::vector<std::uint32_t> later;
  };
  std::vector<Group> groups;
  std::unordered_map<std::string_view, std::size_t> by_name;
  for (std::uint32_t k = 0; k < slots; ++k) {
    const std::uint16_t rec = *load_u16(img, at + 2 * k);
    const std::string_view n = name_at(img, rec);
    const auto [it, fresh] = by_name.try_emplace(n, groups.size());
    if (fresh) {
      groups.push_back({rec, n, {}});
    } else {
      groups[it->second].later.push_back(k);
    }
  }
  for (const Group& g : groups) {
    // Slots still naming a record already folded into the kept one were
    // pointed at the kept record by that fold.
    std::unordered_set<std::uint16_t> folded{g.kept};
    for (const std::uint32_t k : g.later) {
      names.emplace_back(g.name);
      const std::uint16_t rec = *load_u16(img, at + 2 * k);
      if (folded.insert(rec).second) {
        removals.push_back({torg, k, Fold{g.kept, rec}});
      } else {
        removals.push_back({torg, k, std::nullopt});
      }
    }
  }
}

}  // namespace

std::optional<PlannedCompaction> compact_by_plan(ByteSpan lib) {
  const auto hdr = read_kzlh(lib);
  if (!hdr || lib.size() > kOffsetRange) return std::nullopt;
  kzlh h = *hdr;
  const std::uint32_t tail = mmi_1st_of(h);

  Structure st;
  Mapper map(lib, tail, st);
  if (h.tmmp != 0 && !map.table(h.tmmp, h.nte, h.ltjt)) return std::nullopt;
  if (h.gmmp != 0 && !map.table(h.gmmp, h.nge, h.lgjt)) return std::nullopt;
  std::sort(st.objects.begin(), st.objects.end(),
            [](const Span& a, const Span& b) { return a.begin < b.begin; });
  for (std::size_t k = 1; k < st.objects.size(); ++k)
    if (st.objects[k].begin < st.objects[k - 1].end) return std::nullopt;

  PlannedCompaction out;
  std::vector<SlotRemoval> removals;
  if (h.tmmp != 0) scan(lib, 1, h.tmmp, h.nte, removals, out.duplicates);
  if (h.gmmp != 0) scan(lib, 0, h.gmmp, h.nge, removals, out.duplicates);

  // The fold-by-fold way walks both tables at its first fold, so an item
  // without jump table or core offset stops it there.
  if (st.core_name) {
    for (std::size_t k = 0; k < removals.size(); ++k) {
      if (removals[k].fold) {
        out.duplicates.resize(k + 1);
        out.core_name = true;
        return out;
      }
    }
  }

  // The span operations in the order the folds make them, with the header
  // and the image length followed along.
  std::vector<Op> ops;
  std::unordered_map<std::uint16_t, std::vector<std::uint16_t>> appended;  // kept -> dups
  std::vector<Span> removed;  // removed names and item words
  std::int64_t e1 = static_cast<std::int64_t>(lib.size());
  std::int64_t shift = 0;     // sum of the amounts so far
  std::int64_t peak = 0;      // largest shift + insertion an offset past the bodies sees
  auto move_tables = [&](std::int32_t amount) {
    if (h.tmmp != 0) h.tmmp = wrap16(h.tmmp + amount);
    if (h.gmmp != 0) h.gmmp = wrap16(h.gmmp + amount);
    h.vers = wrap16(h.vers + amount);
  };
  for (const SlotRemoval& r : removals) {
    if (r.fold) {
      const RecordInfo& kept = st.records.at(r.fold->kept);
      const RecordInfo& dup = st.records.at(r.fold->dup);
      const auto alen = static_cast<std::int32_t>(2 * dup.count);
      const auto dlen = static_cast<std::int32_t>(alen + dup.name_len + 1);
      ops.push_back({kept.list + 2 * kept.count, alen});
      ops.push_back({r.fold->dup, -dlen});
      appended[r.fold->kept].push_back(r.fold->dup);
      removed.push_back({r.fold->dup, r.fold->dup + static_cast<std::uint32_t>(dlen)});
      peak = std::max(peak, shift + alen);
      shift += alen - dlen;
      if (e1 + alen > kOffsetRange) return std::nullopt;
      move_tables(alen);
      move_tables(-dlen);
      e1 += alen - dlen;
    }
    if (r.torg == 1) {
      h.nte = wrap16(h.nte - 1);
      if (h.gmmp != 0) h.gmmp = wrap16(h.gmmp - 2);
    } else {
      h.nge = wrap16(h.nge - 1);
    }
    h.vers = wrap16(h.vers - 2);
    e1 -= 2;
  }

  // Where each fold point lies when its fold is made, for the offsets that
  // are moved fold by fold.
  std::vector<std::uint32_t> current;
  auto current_points = [&]() {
    std::vector<std::uint32_t> at;
    for (const Op& op : ops) at.push_back(op.at);
    std::sort(at.begin(), at.end());
    at.erase(std::unique(at.begin(), at.end()), at.end());
    std::vector<std::int64_t> tree(at.size() + 1, 0);
    for (const Op& op : ops) {
      const std::size_t idx = static_cast<std::size_t>(
          std::upper_bound(at.begin(), at.end(), op.at) - at.begin());
      std::int64_t sum = 0;
      for (std::size_t i = idx; i > 0; i -= i & (~i + 1)) sum += tree[i];
      current.push_back(static_cast<std::uint32_t>(op.at + sum));
      for (std::size_t i = idx; i <= at.size(); i += i & (~i + 1)) tree[i] += op.amount;
    }
  };

  std::vector<Op> sorted = ops;
  std::sort(sorted.begin(), sorted.end(), [](const Op& a, const Op& b) { return a.at < b.at; });
  std::vector<std::int64_t> prefix(sorted.size() + 1, 0);
  for (std::size_t k = 0; k < sorted.size(); ++k) prefix[k + 1] = prefix[k] + sorted[k].amount;
  std::sort(removed.begin(), removed.end(), [](const Span& a, const Span& b) { return a.begin < b.begin; });
  auto in_removed = [&](std::uint32_t v) {
    auto it = std::upper_bound(removed.begin(), removed.end(), v,
                               [](std::uint32_t x, const Span& s) { return x < s.begin; });
    return it != removed.begin() && v < std::prev(it)->end;
  };
  auto relocate = [&](std::uint16_t v) -> std::uint16_t {
    const bool past_bodies = v >= tail;
    if (in_removed(v) || (past_bodies && v + peak >= kOffsetRange)) {
      if (current.empty() && !ops.empty()) current_points();
      std::uint16_t x = v;
      for (std::size_t k = 0; k < ops.size(); ++k)
        if (x >= current[k]) x = wrap16(x + ops[k].amount);
      return x;
    }
    const auto n = std::upper_bound(sorted.begin(), sorted.end(), static_cast<std::uint32_t>(v),
                                    [](std::uint32_t x, const Op& op) { return x < op.at; }) -
                   sorted.begin();
    return wrap16(v + prefix[static_cast<std::size_t>(n)]);
  };

  // Slots that go and the removed item words are not relocated: nothing of
  // them is left to write.
  std::vector<std::uint32_t> slots_out;
  for (const SlotRemoval& r : removals)
    slots_out.push_back((r.torg == 1 ? hdr->tmmp : hdr->gmmp) + 2 * r.index);
  std::sort(slots_out.begin(), slots_out.end());
  Bytes work(lib.begin(), lib.end());
  for (const Word& w : st.words) {
    if (in_removed(w.pos) || std::binary_search(slots_out.begin(), slots_out.end(), w.pos)) continue;
    if (!store_u16(work, w.pos, relocate(w.value))) return std::nullopt;
  }

  // Assemble: bodies with the folded item words inserted and the removed
  // names and item words left out, then the tail without the removed slots.
  struct Edit {
    std::uint32_t at;
    std::int32_t amount;
    std::uint16_t kept;
  };
  std::vector<Edit> edits;
  for (const auto& [kept, dups] : appended) {
    const RecordInfo& k = st.records.at(kept);
    edits.push_back({k.list + 2 * k.count, 1, kept});
  }
  for (const Span& r : removed) edits.push_back({r.begin, -static_cast<std::int32_t>(r.end - r.begin), 0});
  std::sort(edits.begin(), edits.end(), [](const Edit& a, const Edit& b) { return a.at < b.at; });

  Bytes& img = out.image;
  img.reserve(static_cast<std::size_t>(std::max<std::int64_t>(e1, 0)));
  std::uint32_t pos = 0;
  for (const Edit& e : edits) {
    img.insert(img.end(), work.begin() + pos, work.begin() + e.at);
    pos = e.at;
    if (e.amount > 0) {
      for (const std::uint16_t dup : appended.at(e.kept)) {
        const RecordInfo& d = st.records.at(dup);
        for (std::uint32_t k = 0; k < d.count; ++k) {
          const std::uint16_t v = relocate(*load_u16(lib, d.list + 2 * k));
          img.push_back(static_cast<std::uint8_t>(v & 0xFF));
          img.push_back(static_cast<std::uint8_t>(v >> 8));
        }
      }
    } else {
      pos = e.at + static_cast<std::uint32_t>(-e.amount);
    }
  }
  for (const std::uint32_t s : slots_out) {
    img.insert(img.end(), work.begin() + pos, work.begin() + s);
    pos = s + 2;
  }
  img.insert(img.end(), work.begin() + pos, work.end());

  if (static_cast<std::int64_t>(img.size()) != e1 || !write_kzlh(img, h)) return std::nullopt;
  return out;
}

}  // namespace kzl
