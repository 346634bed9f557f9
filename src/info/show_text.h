// How the bytes of names and version texts are shown in listings and
// problem lines. The formats store them in a DOS code page; every way of
// showing them gives text that is safe on one line (state/text_escapes.h).
#pragma once

#include <string>

#include "format/byte_image.h"
#include "state/text_escapes.h"

namespace kzl {

// `show`, then converted by `to_locale`. A name that the character set
// cannot show whole is converted byte by byte, and each byte whose
// character it cannot show is written as \xNN, the stored byte.
[[nodiscard]] ShowText shown_in_locale(ShowText show, ToLocale to_locale);

// Code page 437, the DOS default, from a table built in.
[[nodiscard]] std::string show_cp437(ByteSpan bytes);

// The bytes as they are: printable ASCII stays, every other byte is \xNN.
[[nodiscard]] std::string show_raw(ByteSpan bytes);

// The UTF-8 encoding of one code point.
void append_utf8(std::string& out, char32_t cp);

// An offset, length or word as listings and problem lines show it: 0x%04x.
[[nodiscard]] std::string hex_word(std::size_t v);

}  // namespace kzl
