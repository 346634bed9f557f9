// Compaction by plan: the whole sequence of folds worked out from the names
// first, then every offset relocated once and the image assembled in one
// pass. Gives the same bytes as folding one duplicate at a time, in time
// proportional to the library rather than to records times duplicates.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "format/byte_image.h"

namespace kzl {

struct PlannedCompaction {
  // For each duplicate, in report order, the offset of the kept record in
  // the image the plan was made from: its name is the reported one.
  std::vector<std::uint16_t> duplicates;
  bool core_name = false;  // the first fold's walk meets an item without jump table or core
                           // offset; `duplicates` then ends with that fold's name
  Bytes image;             // the compacted library (empty when core_name)
};

// REQUIRES: `lib` passed the library check that compaction makes. Returns
// nothing when the library's structure is too odd for the plan to be exact
// (records or items sharing bytes, a fold that would pass the 64 KB offset
// range); the caller then folds one duplicate at a time.
[[nodiscard]] std::optional<PlannedCompaction> compact_by_plan(ByteSpan lib);

}  // namespace kzl
