// Compaction, one fold at a time: main menus with equal names within one
// table are folded into the first of them, each fold made of one span
// inserted and one deleted, with everything behind each relocated by the
// threshold walk. This is the plain statement of the rules, kept as the
// reference that any faster way must match byte for byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "compact/fold_plan.h"
#include "format/byte_image.h"
#include "state/error.h"
#include "state/working_state.h"

namespace kzl {

// One run of compaction: the working state (`buf` with the image from
// `b1_ptr` up to `e1_ptr`, `tkzlh` equal to the header inside it, `torg`,
// `bmmp`, the visited set, `fn1` the library path) and what the run has
// reported so far.
struct CompactRun {
  WorkingState st;
  std::vector<std::string> reported;  // the name of each "Duplicate main menu found" line, in order
};

// Where the duplicate report goes, given by the caller: the
// "Duplicate main menu found -> %s\n" lines in the order they are found,
// one call for each run of lines with the same name (msg::kDuplicateFound
// words the line), so that nobody has to hold a report of thousands of
// lines whole, and the many lines of one name cost little more than one.
// It is told the plan's hint of its working memory as well (PlanMemory).
class ReportSink : public PlanMemory {
 public:
  virtual ~ReportSink() = default;
  // `lines` lines naming `name`, one after the other.
  virtual void duplicates(std::string_view name, std::size_t lines) = 0;
};

// What compaction printed, and either the library to write or the error
// that ended it, to be printed behind `output`.
struct Compacted {
  std::string output;
  Result<Bytes> image;
};

// The whole mode on a library image as read from `path`: the prefix test,
// the library check of compaction, then the text table and the graphic
// table cleaned, on a copy. The report goes to `report`, line by line; the
// error that ends a run, if any, is to be printed behind what it got.
// Nothing else of a run that ends in an error is kept. The folds are
// planned all at once (compact/fold_plan.h) and made one at a time only for
// a library whose structure the plan cannot follow.
[[nodiscard]] Result<Bytes> compact_image(ByteSpan library, const std::string& path,
                                          ReportSink& report);
// The same on a library the caller gives up: one with nothing to fold
// comes back as it is, without a copy.
[[nodiscard]] Result<Bytes> compact_image(Bytes&& library, const std::string& path,
                                          ReportSink& report);
// The same, with the report gathered in `output`.
[[nodiscard]] Compacted compact_image(ByteSpan library, const std::string& path);

// The same, always one fold at a time.
[[nodiscard]] Compacted compact_image_one_by_one(ByteSpan library, const std::string& path);

// The steps, as the command runs them once the image is loaded and
// checked. Each returns the error that ends compaction: "**Error004** Core
// Name\n" from a walk, the format message when a walk or a fold leaves the
// module bodies, or the size message when a fold would carry a table past
// offset 65,535. The image is then partly changed and must be dropped.

// Cleans the text table (`torg` 1), then the graphic table (`torg` 0), each
// when present.
[[nodiscard]] std::optional<Error> compact(CompactRun& run);
// Scans the table `torg` selects and folds every duplicate it finds.
[[nodiscard]] std::optional<Error> find_dup(CompactRun& run);
// `bmmp` = `b1_ptr` + `tmmp` when `torg` is 1, else + `gmmp`.
void get_bmmp(WorkingState& st);
// Folds the record of slot `i2` into that of slot `i` (slots from 1,
// `i` < `i2`, two different records) and removes slot `i2`.
[[nodiscard]] std::optional<Error> smash(WorkingState& st, std::uint16_t i, std::uint16_t i2);
// Removes slot `i2` of the table `torg` selects, moving everything behind
// it down two bytes; the header follows.
[[nodiscard]] std::optional<Error> remove_slot(WorkingState& st, std::uint16_t i2);
// Inserts at buffer position `to` a copy of the `len` bytes at `from` (as
// they lay before the insertion), relocating every offset at or behind `to`
// by +`len`; the image grows as needed.
[[nodiscard]] std::optional<Error> add_it(WorkingState& st, std::size_t from, std::size_t to,
                                          std::uint16_t len);
// Removes the `len` bytes at buffer position `to`, relocating every offset
// at or behind `to` by -`len`.
[[nodiscard]] std::optional<Error> del_it(WorkingState& st, std::size_t to, std::uint16_t len);

}  // namespace kzl
