// Checking a file without changing it: a module by every rule building
// applies to it, a library by every rule building and compaction apply to
// it and by what only a finished library shows.
#pragma once

#include <vector>

#include "format/byte_image.h"
#include <string>

#include "format/library_check.h"
#include "info/show_text.h"

namespace kzl {

// Every problem found, in the order the checks meet them; empty when the
// file is sound. `where` is the path from the table slot to the faulty word.
[[nodiscard]] std::vector<Problem> check_file(ByteSpan img, const ShowText& show);

// A module alone: its length and kind, the size a library made from it
// would have, its layout and its menu structure, walked slot by slot as
// building walks it, so that a fault under one slot does not hide the
// faults under the others.
[[nodiscard]] std::vector<Problem> check_module(ByteSpan img, const ShowText& show);

}  // namespace kzl
