// Compaction by plan: the whole sequence of folds worked out from the names
// first, then every offset relocated once, through one table of running
// sums, while the image is assembled in one pass. Gives the same bytes as
// folding one duplicate at a time, in time proportional to the library
// plus what moves, rather than to records times duplicates.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "format/byte_image.h"

namespace kzl {

// Report lines that name one kept record, one after the other: the later
// slots of one name.
struct DuplicateRun {
  std::uint16_t kept = 0;  // the kept record's offset in the image the plan was made from
  std::uint16_t lines = 0;
};

struct PlannedCompaction {
  // The report, in order: its lines name the kept record of each run.
  std::vector<DuplicateRun> duplicates;
  bool core_name = false;  // the first fold's walk meets an item without jump table or core
                           // offset; `duplicates` then ends with that fold's line
  Bytes image;             // the compacted library (empty when core_name or unchanged)
  bool unchanged = false;  // no duplicate: the library is its own compaction
};

// Why the plan left a library to the folds made one at a time.
enum class PlanFallback : std::uint8_t {
  none,
  unsound,        // the walks of the library check meet what it refuses: refuse the library
  odd_structure,  // objects sharing bytes, an offset met as two kinds of object, a record or
                  // item the walks would read outside the bodies, an image past 64 KB
  past_64k,       // a fold would for a moment carry the image past offset 65,535
  through_zero,   // an offset that names nothing live passes through 0 before the last fold,
                  // which the next fold's walk would read as a missing core offset
  plan_fault,     // the plan disagrees with its own arithmetic: a fault of the plan itself
};

// Where the plan tells the fresh working memory it is about to take once
// its scan of names has found folds to make: about how many bytes, so that
// the caller can have those pages ready in one step (a hint; nothing
// depends on it).
class PlanMemory {
 public:
  virtual void expect_memory(std::size_t /*bytes*/) {}

 protected:
  ~PlanMemory() = default;
};

// REQUIRES: `lib` passed the layout part of the library check that
// compaction makes (check_library_layout); the plan's own walks make the
// rest. Returns nothing, and the reason in `why` when given, when the
// library is unsound, or too odd for the plan to be exact (the caller then
// folds one duplicate at a time).
[[nodiscard]] std::optional<PlannedCompaction> compact_by_plan(ByteSpan lib,
                                                               PlanFallback* why = nullptr,
                                                               PlanMemory* memory = nullptr);

}  // namespace kzl
