#include "state/byte_moves.h"

#include <cstring>

namespace kzl {

std::optional<std::size_t> movit(std::span<std::uint8_t> buf, std::size_t p1, std::size_t p2,
                                 std::uint16_t n) {
  const std::size_t size = buf.size();
  if (p1 > size || size - p1 < n || p2 > size || size - p2 < n) return std::nullopt;
  // Byte by byte upward, as the DOS tool moves: where the target starts
  // inside the source, the bytes in front repeat; in every other case that
  // is what a block move gives.
  if (p2 <= p1 || p2 - p1 >= n) {
    if (n != 0) std::memmove(buf.data() + p2, buf.data() + p1, n);
  } else {
    for (std::size_t k = 0; k < n; ++k) buf[p2 + k] = buf[p1 + k];
  }
  return p2 + n;
}

std::optional<std::ptrdiff_t> movit2(std::span<std::uint8_t> buf, std::size_t p1, std::size_t p2,
                                     std::uint16_t n) {
  if (n == 0) return static_cast<std::ptrdiff_t>(p2);
  const std::size_t size = buf.size();
  if (p1 >= size || p2 >= size || p1 + 1 < n || p2 + 1 < n) return std::nullopt;
  for (std::size_t k = 0; k < n; ++k) buf[p2 - k] = buf[p1 - k];
  return static_cast<std::ptrdiff_t>(p2) - n;
}

}  // namespace kzl
