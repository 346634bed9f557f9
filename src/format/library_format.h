// Library file ("file2.kzl"): the 16-byte prefix `wprefix`, the library
// header `kzlh` at offset 16, the module bodies from offset 32, then the
// tail: text table, graphic table and the NUL-terminated version text, which
// ends the file.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "format/byte_image.h"

namespace kzl {

// Library header: eight little-endian words at file offset 16.
struct kzlh {
  std::uint16_t vers = 0;  // word 0: version text offset
  std::uint16_t chk = 0;   // word 1: byte sum of every module file added
  std::uint16_t tmmp = 0;  // word 2: text main-menu table, 0 = none
  std::uint16_t nte = 0;   // word 3: text table slots
  std::uint16_t ltjt = 0;  // word 4: text jump-table length
  std::uint16_t gmmp = 0;  // word 5: graphic main-menu table, 0 = none
  std::uint16_t nge = 0;   // word 6: graphic table slots
  std::uint16_t lgjt = 0;  // word 7: graphic jump-table length
};

inline constexpr std::size_t kPrefixSize = 16;
inline constexpr std::size_t kKzlhOffset = 16;
inline constexpr std::size_t kKzlhSize = 16;
inline constexpr std::size_t kBodiesOffset = kKzlhOffset + kKzlhSize;  // 32

// The longest library building writes: the prefix and a module and stamp
// of 65,534 bytes together, which the size test on a new library admits.
inline constexpr std::size_t kLongestLibrary = 65550;

// 0xFF "ZRN", the 32-bit header offset 16, 0x01, 0x24, six zero bytes.
inline constexpr std::array<std::uint8_t, kPrefixSize> wprefix = {
    0xFF, 'Z', 'R', 'N', 0x10, 0x00, 0x00, 0x00, 0x01, 0x24, 0, 0, 0, 0, 0, 0};

// Word offsets of the header fields inside the image (header at 16).
inline constexpr std::size_t kKzlhVers = kKzlhOffset + 0;
inline constexpr std::size_t kKzlhChk = kKzlhOffset + 2;
inline constexpr std::size_t kKzlhTmmp = kKzlhOffset + 4;
inline constexpr std::size_t kKzlhNte = kKzlhOffset + 6;
inline constexpr std::size_t kKzlhLtjt = kKzlhOffset + 8;
inline constexpr std::size_t kKzlhGmmp = kKzlhOffset + 10;
inline constexpr std::size_t kKzlhNge = kKzlhOffset + 12;
inline constexpr std::size_t kKzlhLgjt = kKzlhOffset + 14;

// One of a library's tables, as the walk of the whole library meets it.
struct LibraryTable {
  bool text = false;
  std::uint16_t at = 0, slots = 0, ljtab = 0;
};

// The header at offset 16, or nothing when the image is shorter than 32.
[[nodiscard]] std::optional<kzlh> read_kzlh(ByteSpan img);
// Writes `h` at offset 16; false when the image is shorter than 32 bytes.
[[nodiscard]] bool write_kzlh(std::span<std::uint8_t> img, const kzlh& h);

[[nodiscard]] bool has_prefix(ByteSpan img);

// Start of the tail: the smaller nonzero table offset, 0 when both are 0.
[[nodiscard]] constexpr std::uint16_t mmi_1st_of(const kzlh& h) {
  if (h.tmmp == 0) return h.gmmp;
  if (h.gmmp == 0) return h.tmmp;
  return h.tmmp < h.gmmp ? h.tmmp : h.gmmp;
}

// The header's part in a fold: `amount` bytes inserted in front of the
// tail (negative: removed) move every table present and the version text.
constexpr void move_tail(kzlh& h, std::int32_t amount) {
  if (h.tmmp != 0) h.tmmp = static_cast<std::uint16_t>(h.tmmp + amount);
  if (h.gmmp != 0) h.gmmp = static_cast<std::uint16_t>(h.gmmp + amount);
  h.vers = static_cast<std::uint16_t>(h.vers + amount);
}

// `n` slots removed from the text table (`text`) or the graphic table, one
// after the other: its count n lower, and what lies behind it 2n bytes
// lower: the graphic table behind the text table (unless its offset comes
// to 0 on the way: then it stays absent), and the version text.
constexpr void drop_slots(kzlh& h, bool text, std::uint16_t n) {
  const std::uint32_t bytes = 2u * n;
  if (text) {
    h.nte = static_cast<std::uint16_t>(h.nte - n);
    if (h.gmmp != 0)
      h.gmmp = h.gmmp % 2 == 0 && h.gmmp <= bytes ? 0 : static_cast<std::uint16_t>(h.gmmp - bytes);
  } else {
    h.nge = static_cast<std::uint16_t>(h.nge - n);
  }
  h.vers = static_cast<std::uint16_t>(h.vers - bytes);
}
constexpr void drop_slot(kzlh& h, bool text) { drop_slots(h, text, 1); }

}  // namespace kzl
