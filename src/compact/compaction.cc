#include "compact/compaction.h"

#include "compact/fold_plan.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <new>
#include <utility>

#include "check/library_check.h"
#include "format/library_format.h"
#include "format/menu_walk.h"
#include "reloc/relocation.h"
#include "state/byte_moves.h"
#include "state/messages.h"

namespace kzl {

namespace {

constexpr std::size_t kMoveChunk = 0xFFFF;  // the largest count of one byte move

// `movit` over a count of any size: ascending pieces of one ascending copy
// are that copy. Only a library with bytes behind its version text needs
// more than one piece.
bool move_down(Bytes& buf, std::size_t from, std::size_t to, std::size_t n) {
  while (n > 0) {
    const auto k = static_cast<std::uint16_t>(std::min(n, kMoveChunk));
    if (!movit(buf, from, to, k)) return false;
    from += k;
    to += k;
    n -= k;
  }
  return true;
}

// `movit2` likewise, from the last bytes down.
bool move_up(Bytes& buf, std::size_t from_last, std::size_t to_last, std::size_t n) {
  while (n > 0) {
    const auto k = static_cast<std::uint16_t>(std::min(n, kMoveChunk));
    if (!movit2(buf, from_last, to_last, k)) return false;
    from_last -= k;
    to_last -= k;
    n -= k;
  }
  return true;
}

// The format message: a walk or a fold met something outside the module
// bodies, which the check before compaction had found inside.
Error outside(const WorkingState& st) {
  return msg::not_kzl(st.fn1, "a fold met bytes outside the module bodies");
}

// The header inside the image follows `tkzlh`.
void put_header(WorkingState& st) {
  (void)write_kzlh(std::span<std::uint8_t>(st.buf).subspan(st.b1_ptr), st.tkzlh);
}

// Buffer position one past the module bodies, which end where the first
// table begins.
std::size_t bodies_end(const WorkingState& st) { return st.b1_ptr + mmi_1st_of(st.tkzlh); }

// The walks' reading of the buffer: records inside the bodies.
WalkReader bodies_reader(const WorkingState& st) {
  return WalkReader(st.buf, st.b1_ptr + kBodiesOffset, bodies_end(st));
}

// What add_it and del_it both do before they move bytes: every table
// present walked with `amount` from `threshold` up, its offset moved by
// `amount`, and the version text's offset too.
std::optional<Error> relocate(WorkingState& st, std::uint16_t amount, std::uint16_t threshold) {
  // The walks read every record where it lies before anything moves.
  const std::size_t end = mmi_1st_of(st.tkzlh);
  auto walk = [&](std::uint16_t at, std::uint16_t slots, std::uint16_t ljtab) -> std::optional<Error> {
    if (at == 0) return std::nullopt;
    clear_visited(st.visited);
    const WalkArgs w{st.b1_ptr, st.b1_ptr + at, amount, threshold, ljtab, slots, kBodiesOffset, end};
    switch (c_fix_up(st.buf, st.visited, w)) {
      case WalkFault::none:
        break;
      case WalkFault::core_name:
        // Where: told by the caller, which has the library as it was read.
        return msg::core_name(msg::CoreNameTag::c_fix_up, st.fn1, "");
      default:
        return outside(st);
    }
    return std::nullopt;
  };
  if (auto e = walk(st.tkzlh.tmmp, st.tkzlh.nte, st.tkzlh.ltjt)) return e;
  if (auto e = walk(st.tkzlh.gmmp, st.tkzlh.nge, st.tkzlh.lgjt)) return e;
  move_tail(st.tkzlh, static_cast<std::int16_t>(amount));
  put_header(st);
  return std::nullopt;
}

std::optional<std::uint16_t> slot_value(const WorkingState& st, std::uint32_t k) {
  return load_u16(st.buf, st.bmmp + std::size_t{2} * (k - 1));
}

// The name of the record that slot `k` of the scanned table names.
std::optional<std::string> slot_name(const WorkingState& st, std::uint32_t k) {
  const auto v = slot_value(st, k);
  if (!v) return std::nullopt;
  const std::size_t at = st.b1_ptr + *v;
  const WalkReader read = bodies_reader(st);
  std::size_t len = 0;
  if (!read.inside(at) || !read.name(at, len)) return std::nullopt;
  return std::string(st.buf.begin() + static_cast<std::ptrdiff_t>(at),
                     st.buf.begin() + static_cast<std::ptrdiff_t>(at + len));
}

}  // namespace

void get_bmmp(WorkingState& st) {
  st.bmmp = st.b1_ptr + (st.torg == 1 ? st.tkzlh.tmmp : st.tkzlh.gmmp);
}

std::optional<Error> add_it(WorkingState& st, std::size_t from, std::size_t to, std::uint16_t len) {
  if (to < st.b1_ptr || to > st.e1_ptr || from < st.b1_ptr || from > st.e1_ptr ||
      st.e1_ptr - from < len)
    return outside(st);
  if (auto e = relocate(st, len, wrap16(static_cast<long long>(to - st.b1_ptr)))) return e;
  // Open the gap, carrying the byte at e1_ptr along; the room behind the
  // image grows as the insertion needs.
  if (st.buf.size() - st.e1_ptr < std::size_t{len} + 1) st.buf.resize(st.e1_ptr + len + 1, 0);
  if (!move_up(st.buf, st.e1_ptr, st.e1_ptr + len, st.e1_ptr - to + 1)) return outside(st);
  if (from > to) from += len;
  if (!movit(st.buf, from, to, len)) return outside(st);
  st.e1_ptr += len;
  return std::nullopt;
}

std::optional<Error> del_it(WorkingState& st, std::size_t to, std::uint16_t len) {
  if (to < st.b1_ptr || to > st.e1_ptr || st.e1_ptr - to < len) return outside(st);
  if (auto e = relocate(st, wrap16(-static_cast<long long>(len)),
                        wrap16(static_cast<long long>(to - st.b1_ptr))))
    return e;
  if (!move_down(st.buf, to + len, to, st.e1_ptr - to - len + 1)) return outside(st);
  st.e1_ptr -= len;
  return std::nullopt;
}

std::optional<Error> remove_slot(WorkingState& st, std::uint16_t i2) {
  const std::size_t table = st.b1_ptr + (st.torg == 1 ? st.tkzlh.tmmp : st.tkzlh.gmmp);
  drop_slot(st.tkzlh, st.torg == 1);
  // Everything from behind the slot through e1_ptr; no record lies behind
  // the tables, so nothing is relocated.
  const std::size_t dp = table + std::size_t{2} * (i2 - 1u);
  if (dp + 2 > st.e1_ptr + 1) return outside(st);
  if (!move_down(st.buf, dp + 2, dp, st.e1_ptr - dp - 1)) return outside(st);
  st.e1_ptr -= 2;
  put_header(st);
  return std::nullopt;
}

std::optional<Error> smash(WorkingState& st, std::uint16_t i, std::uint16_t i2) {
  get_bmmp(st);
  const auto kept = slot_value(st, i);
  const auto dup = slot_value(st, i2);
  if (!kept || !dup) return outside(st);

  // The insertion point: the kept record's 0 word; the span to take: the
  // duplicate's item words, without its 0 word.
  const WalkReader read = bodies_reader(st);
  WalkReader::Record kept_list, dup_list;
  std::size_t dp = st.b1_ptr + *dup;
  if (!read.record(st.b1_ptr + *kept, kept_list) || !read.record(dp, dup_list)) return outside(st);
  const std::size_t ap = st.b1_ptr + *kept + kept_list.name_len + 1 + 2 * kept_list.count;
  const std::size_t fromp = dp + dup_list.name_len + 1;
  const std::size_t alen = 2 * dup_list.count;
  const std::size_t dlen = alen + dup_list.name_len + 1;

  // While the items are in both records, every table lies alen higher; an
  // offset past 65,535 would wrap and the walks of the deletion would read
  // the wrong bytes.
  for (std::uint16_t at : {st.tkzlh.tmmp, st.tkzlh.gmmp}) {
    if (at != 0 && std::size_t{at} + alen > 0xFFFF) {
      const std::string_view name(reinterpret_cast<const char*>(st.buf.data()) + st.b1_ptr + *kept,
                                  kept_list.name_len);
      return msg::compact_too_large(st.fn1, name, at == st.tkzlh.tmmp ? "text" : "graphic", at, alen);
    }
  }

  if (auto e = add_it(st, fromp, ap, static_cast<std::uint16_t>(alen))) return e;
  if (dp > ap) dp += alen;
  // The duplicate's 0 word is not in the span: it stays where the record
  // began, two zero bytes nothing refers to.
  if (auto e = del_it(st, dp, static_cast<std::uint16_t>(dlen))) return e;
  return remove_slot(st, i2);
}

std::optional<Error> find_dup(CompactRun& run) {
  WorkingState& st = run.st;
  std::uint32_t total = st.torg == 1 ? st.tkzlh.nte : st.tkzlh.nge;
  get_bmmp(st);
  for (std::uint32_t i = 1; i <= total; ++i) {
    auto kept = slot_name(st, i);
    if (!kept) return outside(st);
    for (std::uint32_t i2 = i + 1; i2 <= total; ++i2) {
      const auto other = slot_name(st, i2);
      if (!other) return outside(st);
      if (*other != *kept) continue;
      run.reported.push_back(*kept);
      const std::uint16_t kept_at = *slot_value(st, i);
      const std::uint16_t dup_at = *slot_value(st, i2);
      if (dup_at == kept_at) {
        // A second slot of the kept record: the slot goes, nothing folds.
        if (auto e = remove_slot(st, static_cast<std::uint16_t>(i2))) return e;
      } else {
        // Later slots of the duplicate record follow it into the kept
        // record, so that none is left naming a removed record; each is
        // then removed as a second slot of the kept one.
        for (std::uint32_t k = i2 + 1; k <= total; ++k)
          if (*slot_value(st, k) == dup_at)
            (void)store_u16(st.buf, st.bmmp + std::size_t{2} * (k - 1), kept_at);
        if (auto e = smash(st, static_cast<std::uint16_t>(i), static_cast<std::uint16_t>(i2)))
          return e;
      }
      // The table has moved, and the kept record too when the removed one
      // lay in front of it.
      get_bmmp(st);
      kept = slot_name(st, i);
      if (!kept) return outside(st);
      --total;
      --i2;
    }
  }
  return std::nullopt;
}

std::optional<Error> compact(CompactRun& run) {
  // The graphic scan uses the graphic table's offset as the text scan left it.
  if (run.st.tkzlh.tmmp != 0) {
    run.st.torg = 1;
    if (auto e = find_dup(run)) return e;
  }
  if (run.st.tkzlh.gmmp != 0) {
    run.st.torg = 0;
    if (auto e = find_dup(run)) return e;
  }
  return std::nullopt;
}

namespace {

// Compaction of a checked library on a copy of it; the work buffer grows
// by each insertion.
Result<Bytes> compact_copy(CompactRun& run, ByteSpan library, const std::string& path) {
  WorkingState& st = run.st;
  st.fn1 = path;
  st.f1_len = static_cast<std::int32_t>(library.size());
  st.tkzlh = *read_kzlh(library);
  st.buf.assign(library.begin(), library.end());
  st.buf.push_back(0);  // the byte at e1_ptr, in the room behind the image
  st.b1_ptr = 0;
  st.e1_ptr = library.size();
  if (auto e = compact(run)) return std::move(*e);
  return Bytes(st.buf.begin() + static_cast<std::ptrdiff_t>(st.b1_ptr),
               st.buf.begin() + static_cast<std::ptrdiff_t>(st.e1_ptr));
}

}  // namespace

namespace {

// What the check under `rules` finds first in `library`, for the standard
// error line of the format message.
std::string first_problem(ByteSpan library, LibraryRules rules) {
  if (!has_prefix(library)) {
    return library.size() < kPrefixSize ? "it is " + std::to_string(library.size()) +
                                              " bytes long, shorter than the library prefix"
                                        : std::string("its first 16 bytes are not the library prefix");
  }
  const std::vector<Problem> found = check_library(library, rules);
  if (found.empty()) return "the library check finds nothing, but the walks of compaction do";
  return found.front().where.empty() ? found.front().what
                                     : found.front().where + ": " + found.front().what;
}

// "Core Name" met by a fold's walk in `library`: the item's path is that of
// the first Core Name item the check of a finished library meets, the
// walks taking the slots in the same order.
Error core_name_in(ByteSpan library, const std::string& path) {
  const std::string core_name = *walk_fault_text(WalkFault::core_name, 0, "", 0, "");
  for (const Problem& p : check_library(library, LibraryRules::finished))
    if (p.what == core_name)
      return msg::core_name(msg::CoreNameTag::c_fix_up, path, p.where + ": " + p.what);
  return msg::core_name(msg::CoreNameTag::c_fix_up, path, core_name);
}

// One fold at a time on a library that passed the check; the names of
// the report are handed to `report` only when the run's image is kept.
Result<Bytes> one_by_one(ByteSpan library, const std::string& path, ReportSink& report) {
  // On the heap: its visited set's 8 KB would be much of a small stack.
  const auto held = std::make_unique<CompactRun>();
  CompactRun& run = *held;
  try {
    Result<Bytes> image = compact_copy(run, library, path);
    if (const auto* e = std::get_if<Error>(&image);
        e != nullptr && e->cause && e->cause->why.empty() &&
        e->message == msg::core_name(msg::CoreNameTag::c_fix_up, "", "").message)
      image = core_name_in(library, path);
    // Records that share bytes pass the library check, but a fold then
    // removes or shifts bytes another record holds too. A library that
    // would come out broken is refused, as the check would refuse it.
    if (const auto* img = std::get_if<Bytes>(&image);
        img != nullptr && !check_library(*img, LibraryRules::compaction).empty())
      return msg::not_kzl(path, "its records share bytes, and folding them would leave it broken: " +
                                    first_problem(*img, LibraryRules::compaction));
    for (const std::string& name : run.reported) report.duplicates(name, 1);
    return image;
  } catch (const std::bad_alloc&) {
    for (const std::string& name : run.reported) report.duplicates(name, 1);
    return msg::no_memory(msg::MemoryTag::compaction, path);
  }
}

// The report gathered whole.
struct Gathered final : ReportSink {
  std::string text;
  void duplicates(std::string_view name, std::size_t lines) override {
    for (std::size_t k = 0; k < lines; ++k) msg::append_duplicate_found(text, name);
  }
};

// Compaction of `library`; when nothing folds, the image written is the
// library itself: `handed` (which holds it) when the caller gave it up.
Result<Bytes> compact_library_image(ByteSpan library, const std::string& path, ReportSink& report,
                                    Bytes* handed) {
  // The plan's walks make the rest of the library check.
  if (!has_prefix(library) || !check_library_layout(library, LibraryRules::compaction).empty())
    return msg::not_kzl(path, first_problem(library, LibraryRules::compaction));
  std::optional<PlannedCompaction> plan;
  PlanFallback why{};
  try {
    plan = compact_by_plan(library, &why, &report);
  } catch (const std::bad_alloc&) {
    return msg::no_memory(msg::MemoryTag::compaction, path);
  }
  if (!plan) {
    if (why == PlanFallback::unsound)
      return msg::not_kzl(path, first_problem(library, LibraryRules::compaction));
#ifdef KZL_CHECKED_BUILD
    // The fuzz and sanitizer builds stop at a plan that disagrees with
    // itself instead of hiding it behind the folds made one at a time.
    if (why == PlanFallback::plan_fault) std::abort();
#endif
    return one_by_one(library, path, report);
  }
  // The names are read where the plan found them.
  for (const DuplicateRun& run : plan->duplicates)
    report.duplicates(std::string_view(reinterpret_cast<const char*>(library.data()) + run.kept,
                                       *text_length(library, run.kept, library.size())),
                      run.lines);
  if (plan->core_name) return core_name_in(library, path);
  if (plan->unchanged) return handed != nullptr ? std::move(*handed) : Bytes(library.begin(), library.end());
  return std::move(plan->image);
}

}  // namespace

Result<Bytes> compact_image(ByteSpan library, const std::string& path, ReportSink& report) {
  return compact_library_image(library, path, report, nullptr);
}

Result<Bytes> compact_image(Bytes&& library, const std::string& path, ReportSink& report) {
  const ByteSpan image(library);
  return compact_library_image(image, path, report, &library);
}

Compacted compact_image(ByteSpan library, const std::string& path) {
  Gathered report;
  Result<Bytes> image = compact_image(library, path, report);
  return {std::move(report.text), std::move(image)};
}

Compacted compact_image_one_by_one(ByteSpan library, const std::string& path) {
  if (!has_prefix(library) || !check_library(library, LibraryRules::compaction).empty())
    return {"", msg::not_kzl(path, first_problem(library, LibraryRules::compaction))};
  Gathered report;
  Result<Bytes> image = one_by_one(library, path, report);
  return {std::move(report.text), std::move(image)};
}

}  // namespace kzl
