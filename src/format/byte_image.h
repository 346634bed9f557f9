// Bounds-checked little-endian access to module and library images.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <vector>

namespace kzl {

using Bytes = std::vector<std::uint8_t>;
using ByteSpan = std::span<const std::uint8_t>;

// The 16-bit little-endian word at `p`: on a little-endian host one load,
// not two with a shift and an or (compact-worst's map walk, three words a
// record: 48,000 instructions less).
[[nodiscard, gnu::always_inline]] inline std::uint16_t le16_at(const std::uint8_t* p) {
  if constexpr (std::endian::native == std::endian::little) {
    std::uint16_t v = 0;
    std::memcpy(&v, p, 2);
    return v;
  }
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

// Returns the 16-bit little-endian word at `off`, or nothing when the two
// bytes do not both lie inside `img`.
[[nodiscard]] inline std::optional<std::uint16_t> load_u16(ByteSpan img, std::size_t off) {
  if (off > img.size() || img.size() - off < 2) return std::nullopt;
  return le16_at(img.data() + off);
}

// Stores `v` at `off`; false (and nothing written) when it does not fit.
[[nodiscard]] inline bool store_u16(std::span<std::uint8_t> img, std::size_t off, std::uint16_t v) {
  if (off > img.size() || img.size() - off < 2) return false;
  img[off] = static_cast<std::uint8_t>(v & 0xFF);
  img[off + 1] = static_cast<std::uint8_t>(v >> 8);
  return true;
}

// What text_length_in finds when no NUL lies in the bounds.
inline constexpr std::size_t kNoText = static_cast<std::size_t>(-1);

// The place of the first 0 among the eight bytes at `p`, or 8 when none is.
[[nodiscard, gnu::always_inline]] inline std::size_t nul_in_eight(const std::uint8_t* p) {
  if constexpr (std::endian::native == std::endian::little) {
    // The lowest byte that is 0 sets the lowest flag (flags above it may
    // be false).
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL, kHighs = 0x8080808080808080ULL;
    std::uint64_t x = 0;
    std::memcpy(&x, p, 8);
    const std::uint64_t zeros = (x - kOnes) & ~x & kHighs;
    return zeros == 0 ? 8 : static_cast<std::size_t>(std::countr_zero(zeros) / 8);
  }
  std::size_t k = 0;
  while (k < 8 && p[k] != 0) ++k;
  return k;
}

// Length of the NUL-terminated text at `off` of the bytes at `img`, or
// kNoText when no NUL lies in [off, end). REQUIRES: [0, end) readable.
// (A pointer and a length, not a span: the walk's loops hold both in
// registers, and the span's length was clipped again for every name.)
[[nodiscard]] inline std::size_t text_length_in(const std::uint8_t* img, std::size_t off,
                                                std::size_t end) {
  std::size_t p = off;
  // Eight bytes a step while eight lie in the bounds.
  for (; p < end && end - p >= 8; p += 8) {
    const std::size_t k = nul_in_eight(img + p);
    if (k < 8) return p - off + k;
  }
  for (; p < end; ++p) {
    if (img[p] == 0) return p - off;
  }
  return kNoText;
}

// Length of the NUL-terminated text at `off`, or nothing when no NUL lies
// in [off, end). `end` is clipped to the image.
[[nodiscard]] inline std::optional<std::size_t> text_length(ByteSpan img, std::size_t off,
                                                            std::size_t end) {
  const std::size_t n = text_length_in(img.data(), off, std::min(end, img.size()));
  if (n == kNoText) return std::nullopt;
  return n;
}

// True iff [off, off + len) lies inside [begin, end).
[[nodiscard]] constexpr bool span_inside(std::size_t off, std::size_t len, std::size_t begin,
                                         std::size_t end) {
  return off >= begin && off <= end && end - off >= len;
}

// Every offset of both formats is one 16-bit word: offsets 0 to 65,535
// reach the first 65,536 bytes of an image.
inline constexpr std::uint32_t kOffsetRange = 65536;

// 16-bit offset arithmetic of both formats: sums wrap at 65,536.
[[nodiscard]] constexpr std::uint16_t wrap16(long long v) {
  return static_cast<std::uint16_t>(static_cast<unsigned long long>(v) & 0xFFFFu);
}

}  // namespace kzl
