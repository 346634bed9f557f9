/*
 * Turns offsets and raw bytes into printable ASCII, formatting numbers in small stack buffers.
 */
#include "format/shown_bytes.h"

#include <cstdint>
#include <cstdio>

namespace kzl {

std::string shown_offset(std::size_t v) {
  char b[24];
  (void)std::snprintf(b, sizeof b, "0x%04zx", v);  // fits: at most 16 hex digits
  return b;
}

std::string quoted_bytes(ByteSpan bytes) {
  std::string s = "\"";
  for (const std::uint8_t c : bytes) {
    // Bytes from 0x80 up fail this unsigned test, so 0xE9 becomes \xe9.
    if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
      s += static_cast<char>(c);
    } else {
      char b[8];
      (void)std::snprintf(b, sizeof b, "\\x%02x", c);  // fits: four characters
      s += b;
    }
  }
  // Empty input yields just the two quotes.
  return s + "\"";
}

}  // namespace kzl
