// Stored bytes as text that is safe on one line, and the two conversions
// every way of showing them is built of. The formats store names in a DOS
// code page; the bytes that would break a line or a quoted field are shown
// as \xNN, the stored byte.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "format/byte_image.h"

namespace kzl {

// Bytes in, shown text out (UTF-8, escaped, without the surrounding quotes).
using ShowText = std::function<std::string(ByteSpan)>;

// UTF-8 text converted into another character set; nothing when the set
// cannot show one of its characters.
using ToLocale = std::function<std::optional<std::string>(std::string_view)>;

// True for the bytes shown as \xNN in every way of showing: the control
// characters, the quote and the backslash.
[[nodiscard]] constexpr bool needs_escape(std::uint8_t b) {
  return b < 0x20 || b == 0x7F || b == '"' || b == '\\';
}

// Appends converted UTF-8 text, with the bytes `needs_escape` names written
// as \xNN. Every DOS code page keeps ASCII where these lie, so the escape
// names the stored byte.
void append_escaped(std::string& out, std::string_view utf8);

// Appends the \xNN form of one byte.
void append_byte_escape(std::string& out, std::uint8_t b);

}  // namespace kzl
