// Filling the room behind the images while a library's tail is built: each
// piece goes to a fill position that then moves past it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>

#include "format/byte_image.h"
#include "state/byte_moves.h"

namespace kzl {

// Copies n bytes of the buffer at `from` to `to` (upward, as `movit`) and
// moves `to` behind them; false, and nothing copied, when they do not fit.
[[nodiscard]] inline bool append_copy(Bytes& buf, std::size_t from, std::size_t& to, std::size_t n) {
  if (n > 0xFFFF) return false;
  const auto end = movit(buf, from, to, static_cast<std::uint16_t>(n));
  if (!end) return false;
  to = *end;
  return true;
}

// Writes `text` and its NUL at `to` and moves `to` behind the NUL.
[[nodiscard]] inline bool append_text(Bytes& buf, std::size_t& to, const std::string& text) {
  if (to > buf.size() || buf.size() - to < text.size() + 1) return false;
  std::copy(text.begin(), text.end(), buf.begin() + static_cast<std::ptrdiff_t>(to));
  to += text.size();
  buf[to++] = 0;
  return true;
}

}  // namespace kzl
