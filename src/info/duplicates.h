// The duplicate main menus compaction finds in one table, in the order it
// reports them.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "format/byte_image.h"

namespace kzl {

struct Duplicate {
  std::uint32_t slot = 0;       // the later slot, folded and removed (from 1)
  std::uint32_t kept_slot = 0;  // the slot it is folded into
  bool operator==(const Duplicate&) const = default;
};

// `names[k]` is the name of the record of slot k + 1, a span of `img` with
// its NUL right behind it, or nothing when it cannot be read (it then
// equals no other). The scan is compaction's (format/duplicate_scan.h); a
// fold keeps the kept record's name, so names alone decide what it reports.
// Slot numbers are those before any fold.
[[nodiscard]] std::vector<Duplicate> duplicate_scan(ByteSpan img,
                                                    const std::vector<std::optional<ByteSpan>>& names);

}  // namespace kzl
