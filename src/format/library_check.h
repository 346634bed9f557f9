// Checks on an existing library before a module is added to it.
#pragma once

#include "format/byte_image.h"

namespace kzl {

// True iff the image holds prefix and header, at least one table, a nonzero
// version text offset, both tables and the version text at or behind
// offset 32 and inside the file, and the version text ends inside the file.
// The prefix bytes themselves are not examined.
[[nodiscard]] bool library_tail_sound(ByteSpan img);

}  // namespace kzl
