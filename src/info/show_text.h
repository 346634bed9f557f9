// How the bytes of names and version texts are shown in listings and
// problem lines. The formats store them in a DOS code page; every way of
// showing them gives text that is safe on one line: the bytes that would
// break a line or a quoted field are shown as \xNN.
#pragma once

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

// `show`, then converted by `to_locale`. A name that the character set
// cannot show whole is converted byte by byte, and each byte whose
// character it cannot show is written as \xNN, the stored byte.
[[nodiscard]] ShowText shown_in_locale(ShowText show, ToLocale to_locale);

// Code page 437, the DOS default, from a table built in.
[[nodiscard]] std::string show_cp437(ByteSpan bytes);

// The bytes as they are: printable ASCII stays, every other byte is \xNN.
[[nodiscard]] std::string show_raw(ByteSpan bytes);

// Appends converted UTF-8 text, with the control characters, the quote and
// the backslash written as \xNN. Every DOS code page keeps ASCII where
// these lie, so the escape names the stored byte.
void append_escaped(std::string& out, std::string_view utf8);

// Appends the \xNN form of one byte.
void append_byte_escape(std::string& out, std::uint8_t b);

// The UTF-8 encoding of one code point.
void append_utf8(std::string& out, char32_t cp);

// An offset, length or word as listings and problem lines show it: 0x%04x.
[[nodiscard]] std::string hex_word(std::size_t v);

}  // namespace kzl
