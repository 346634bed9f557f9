// How the tool's lines (check lines, the reasons on standard error) write
// an offset and stored bytes: one way for every line that names them.
#pragma once

#include <cstddef>
#include <string>

#include "format/byte_image.h"

namespace kzl {

// An offset or length as 0x%04x (more digits where it needs them).
[[nodiscard]] std::string shown_offset(std::size_t v);

// Stored bytes in quotes: printable ASCII as it is, anything else (and the
// quote and the backslash) as \xNN.
[[nodiscard]] std::string quoted_bytes(ByteSpan bytes);

}  // namespace kzl
