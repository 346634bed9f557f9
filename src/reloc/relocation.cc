#include "reloc/relocation.h"

#include "format/byte_image.h"
#include "format/module_format.h"

namespace kzl {

namespace {

class Walk {
 public:
  Walk(WorkingState& st, const WalkArgs& w, bool compacting, WalkTrail* trail)
      : st_(st), w_(w), compacting_(compacting), trail_(trail != nullptr ? *trail : own_) {
    trail_ = WalkTrail{};
  }

  WalkFault run() {
    for (std::uint32_t s = 0; s < w_.nme; ++s) {
      const std::size_t slot = w_.pmmi + std::size_t{2} * s;
      trail_ = WalkTrail{};
      trail_.slot = s + 1;
      trail_.slot_at = slot;
      const auto v = load_u16(st_.buf, slot);
      if (!v) {
        carry_on(WalkFault::table_outside);
        return stopped(WalkFault::table_outside);
      }
      trail_.record = *v;
      if (fix_add(st_.visited, *v) == 1) {
        met(*v, kRecordKey);
        if (claimed(*v)) continue;
        if (auto f = record(slot, *v); f != WalkFault::none && !carry_on(f)) return f;
      } else if (met(*v, kRecordKey), !adjust(slot, *v)) {
        carry_on(WalkFault::table_outside);
        return stopped(WalkFault::table_outside);
      }
    }
    return stopped(WalkFault::none);
  }

 private:
  // With a report: records the fault where the trail stands and says to go on.
  bool carry_on(WalkFault f) {
    if (w_.report == nullptr) return false;
    w_.report->faults.emplace_back(f, trail_);
    return true;
  }
  // What the walk returns once it ends: with a report, its first fault.
  WalkFault stopped(WalkFault f) const {
    if (w_.report == nullptr || w_.report->faults.empty()) return f;
    return w_.report->faults.front().first;
  }
  // With a report: true (and recorded) when an earlier walk reached `key`.
  bool claimed(std::uint16_t key) {
    if (w_.report == nullptr || w_.report->claimed == nullptr) return false;
    if (!w_.report->claimed->seen.test(key)) return false;
    w_.report->claimed_hits.push_back(trail_);
    return true;
  }

  // With a report: notes the kind a key is met as, and a clash when it was
  // first met as another.
  static constexpr std::uint8_t kRecordKey = 1, kItemKey = 2, kJumpKey = 3;
  void met(std::uint16_t key, std::uint8_t kind) {
    if (w_.report == nullptr) return;
    std::vector<std::uint8_t>& kinds = w_.report->kinds;
    if (kinds.empty()) kinds.assign(65536, 0);
    if (kinds[key] == 0) {
      kinds[key] = kind;
    } else if (kinds[key] != kind) {
      w_.report->kind_clashes.push_back(trail_);
    }
  }

  // Reads the word at image offset `off` only when it lies in the bodies.
  std::optional<std::uint16_t> body_word(std::size_t off) const {
    if (!span_inside(off, 2, w_.body_begin, w_.body_end)) return std::nullopt;
    return load_u16(st_.buf, w_.pbeg + off);
  }
  std::optional<std::size_t> body_text(std::size_t off) const {
    if (off < w_.body_begin || off >= w_.body_end) return std::nullopt;
    return text_length(st_.buf, w_.pbeg + off, w_.pbeg + w_.body_end);
  }
  // Adjusts the word at buffer position `pos`, whose value was `v`.
  bool adjust(std::size_t pos, std::uint16_t v) {
    if (compacting_ && v < w_.cfix) return true;
    return store_u16(st_.buf, pos, wrap16(v + w_.fixup));
  }

  WalkFault record(std::size_t slot, std::uint16_t rec) {
    if (rec < w_.body_begin || rec >= w_.body_end) return WalkFault::record_outside;
    if (!adjust(slot, rec)) return WalkFault::table_outside;
    const auto name = body_text(rec);
    if (!name) return WalkFault::record_outside;
    for (std::size_t p = rec + *name + 1;; p += 2) {
      trail_.list_word = p;
      trail_.item = 0;
      trail_.item_word = 0;
      trail_.jump_table = 0;
      const auto item = body_word(p);
      if (!item) return WalkFault::record_outside;
      if (*item == 0) return WalkFault::none;
      trail_.item = *item;
      if (fix_add(st_.visited, *item) == 1) {
        met(*item, kItemKey);
        if (claimed(*item)) continue;
        // A faulty item ends the record, or with a report only itself.
        if (auto f = item_record(p, *item);
            f != WalkFault::none && (f == WalkFault::record_outside || !carry_on(f)))
          return f;
      } else if (met(*item, kItemKey), !adjust(w_.pbeg + p, *item)) {
        return WalkFault::record_outside;
      }
    }
  }

  WalkFault item_record(std::size_t list_word, std::uint16_t item) {
    if (item < w_.body_begin || item >= w_.body_end) return WalkFault::item_outside;
    if (!adjust(w_.pbeg + list_word, item)) return WalkFault::record_outside;
    const auto name = body_text(item);
    if (!name) return WalkFault::item_outside;
    const std::size_t jword = item + *name + kItemJumpWordSkip;
    trail_.item_word = jword;
    const auto jt = body_word(jword);
    if (!jt) return WalkFault::item_outside;
    if (*jt == 0) {
      const std::size_t cword = item + *name + kItemCoreWordSkip;
      trail_.item_word = cword;
      const auto core = body_word(cword);
      if (!core) return WalkFault::item_outside;
      if (*core == 0) return WalkFault::core_name;
      return adjust(w_.pbeg + cword, *core) ? WalkFault::none : WalkFault::item_outside;
    }
    return jump_table(jword, *jt);
  }

  WalkFault jump_table(std::size_t jword, std::uint16_t jt) {
    trail_.jump_table = jt;
    if (w_.ljtab < kJumpTailSize || w_.ljtab > kMaxJumpTable) return WalkFault::jump_table_size;
    if (!span_inside(jt, w_.ljtab, w_.body_begin, w_.body_end))
      return WalkFault::jump_table_outside;
    const std::size_t tail = w_.pbeg + jt + (w_.ljtab - kJumpTailSize);
    if (!compacting_) {
      if (!adjust(w_.pbeg + jword, jt)) return WalkFault::item_outside;
      if (!store_u16(st_.buf, tail, w_.cfix) || !store_u16(st_.buf, tail + 2, st_.cdlen))
        return WalkFault::jump_table_outside;
      return WalkFault::none;
    }
    const bool first = fix_add(st_.visited, jt) == 1;
    met(jt, kJumpKey);
    if (first && claimed(jt)) return WalkFault::none;
    if (first && w_.report != nullptr) w_.report->jump_tables.push_back(trail_);
    if (!adjust(w_.pbeg + jword, jt)) return WalkFault::item_outside;
    if (first) {
      const auto block = load_u16(st_.buf, tail);
      if (!block || !adjust(tail, *block)) return WalkFault::jump_table_outside;
    }
    return WalkFault::none;
  }

  WorkingState& st_;
  const WalkArgs& w_;
  const bool compacting_;
  WalkTrail own_;
  WalkTrail& trail_;
};

}  // namespace

WalkFault fix_up(WorkingState& st, const WalkArgs& w, WalkTrail* trail) {
  return Walk(st, w, false, trail).run();
}

WalkFault c_fix_up(WorkingState& st, const WalkArgs& w, WalkTrail* trail) {
  return Walk(st, w, true, trail).run();
}

}  // namespace kzl
