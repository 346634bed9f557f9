// Module file ("file1.com"): a 16-byte header `comh`, the version text at
// `vers`, the main-menu table at `mmp` (right behind the version text), then
// the module body, which ends with the loadable block.
#pragma once

#include <cstdint>
#include <optional>

#include "format/byte_image.h"

namespace kzl {

// Module header: eight little-endian words at offset 0.
struct comh {
  std::uint16_t vers = 0;   // word 0: offset of the version text, 0 = none
  std::uint16_t id = 0;     // word 1: "TT"/"tt" text, "GG"/"gg" graphic
  std::uint16_t mmp = 0;    // word 2: main-menu table offset
  std::uint16_t nme = 0;    // word 3: slots in the main-menu table
  std::uint16_t scode = 0;  // word 4: start of the loadable block, before rounding
  std::uint16_t lcode = 0;  // word 5: carried, never used
  std::uint16_t ldata = 0;  // word 6: carried, never used
  std::uint16_t ljtab = 0;  // word 7: length of every jump table
};

inline constexpr std::size_t kComhSize = 16;

// Offsets of the header's words inside the image (header at 0).
inline constexpr std::size_t kComhVers = 0;
inline constexpr std::size_t kComhId = 2;
inline constexpr std::size_t kComhMmp = 4;
inline constexpr std::size_t kComhNme = 6;
inline constexpr std::size_t kComhScode = 8;
inline constexpr std::size_t kComhLcode = 10;
inline constexpr std::size_t kComhLdata = 12;
inline constexpr std::size_t kComhLjtab = 14;

// The layout rule: the main-menu table lies right behind the header and
// the version text with its NUL, so at 17 + the text's length. A module
// without a version text measures it at offset 0, where the low byte of
// `vers` is 0: its table is at 17. The 17 bytes are also what packing
// leaves behind besides the table, since the text joins the library's
// version text without its NUL.
inline constexpr std::size_t kHeaderAndNul = kComhSize + 1;  // 17
[[nodiscard]] constexpr std::size_t layout_mmp(std::size_t version_length) {
  return kHeaderAndNul + version_length;
}

inline constexpr std::uint16_t kIdText = 0x5454;       // "TT"
inline constexpr std::uint16_t kIdTextLower = 0x7474;  // "tt"
inline constexpr std::uint16_t kIdGraphic = 0x4747;    // "GG"
inline constexpr std::uint16_t kIdGraphicLower = 0x6767;  // "gg"

// Item record: name, NUL, two uninterpreted bytes, then the jump-table word
// (name length + 3); a 0 there is followed by the core offset (+ 5).
inline constexpr std::size_t kItemJumpWordSkip = 3;
inline constexpr std::size_t kItemCoreWordSkip = 5;
// The tail of a jump table: its last four bytes (block offset, block length).
inline constexpr std::uint16_t kJumpTailSize = 4;
inline constexpr std::uint16_t kMaxJumpTable = 32767;

[[nodiscard]] constexpr bool is_text_id(std::uint16_t id) {
  return id == kIdText || id == kIdTextLower;
}
[[nodiscard]] constexpr bool is_graphic_id(std::uint16_t id) {
  return id == kIdGraphic || id == kIdGraphicLower;
}

// The module header, or nothing when fewer than 16 bytes are present.
[[nodiscard]] std::optional<comh> read_comh(ByteSpan img);

// `scode` rounded up to a multiple of 16, without wrapping (may be 65,536).
[[nodiscard]] constexpr std::uint32_t round_scode(std::uint16_t scode) {
  return (static_cast<std::uint32_t>(scode) + 15u) & ~15u;
}

}  // namespace kzl
