// How much of the input files building reads, and the room it reads them
// with.
#pragma once

#include <cstddef>

namespace kzl {

// The inputs are read no further: every offset and table the formats can
// name lies inside it, so the checks in front of the size tests see what
// they would see in the whole file, and the size tests fail on the cut as
// on the whole. A larger file is refused from its length.
inline constexpr std::size_t kInputLimit = std::size_t{1} << 18;

// Building works in the buffers the files are read into: the module is
// read behind room for a new library's prefix, the library with room for
// the module behind it, each with this much more room for the tail of most
// libraries (main-menu tables, version texts, stamp); one that needs more
// takes it then.
inline constexpr std::size_t kTailRoom = std::size_t{1} << 12;

}  // namespace kzl
