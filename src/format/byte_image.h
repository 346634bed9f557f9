// Bounds-checked little-endian access to module and library images.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace kzl {

using Bytes = std::vector<std::uint8_t>;
using ByteSpan = std::span<const std::uint8_t>;

// Returns the 16-bit little-endian word at `off`, or nothing when the two
// bytes do not both lie inside `img`.
[[nodiscard]] inline std::optional<std::uint16_t> load_u16(ByteSpan img, std::size_t off) {
  if (off > img.size() || img.size() - off < 2) return std::nullopt;
  return static_cast<std::uint16_t>(img[off] | (img[off + 1] << 8));
}

// Stores `v` at `off`; false (and nothing written) when it does not fit.
[[nodiscard]] inline bool store_u16(std::span<std::uint8_t> img, std::size_t off, std::uint16_t v) {
  if (off > img.size() || img.size() - off < 2) return false;
  img[off] = static_cast<std::uint8_t>(v & 0xFF);
  img[off + 1] = static_cast<std::uint8_t>(v >> 8);
  return true;
}

// Length of the NUL-terminated text at `off`, or nothing when no NUL lies
// in [off, end). `end` is clipped to the image.
[[nodiscard]] inline std::optional<std::size_t> text_length(ByteSpan img, std::size_t off,
                                                            std::size_t end) {
  if (end > img.size()) end = img.size();
  for (std::size_t p = off; p < end; ++p) {
    if (img[p] == 0) return p - off;
  }
  return std::nullopt;
}

// True iff [off, off + len) lies inside [begin, end).
[[nodiscard]] constexpr bool span_inside(std::size_t off, std::size_t len, std::size_t begin,
                                         std::size_t end) {
  return off >= begin && off <= end && end - off >= len;
}

// 16-bit offset arithmetic of both formats: sums wrap at 65,536.
[[nodiscard]] constexpr std::uint16_t wrap16(long long v) {
  return static_cast<std::uint16_t>(static_cast<unsigned long long>(v) & 0xFFFFu);
}

}  // namespace kzl
