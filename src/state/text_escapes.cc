/*
 * Copies UTF-8 text byte by byte, writing control bytes, quotes and backslashes as lowercase hex
 * escapes (0x0A becomes \x0a) and leaving multi-byte characters whole.
 */
#include "state/text_escapes.h"

namespace kzl {

void append_byte_escape(std::string& out, std::uint8_t b) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += "\\x";
  out += kHex[b >> 4];
  out += kHex[b & 0xF];
}

void append_escaped(std::string& out, std::string_view utf8) {
  for (char c : utf8) {
    const auto b = static_cast<std::uint8_t>(c);
    if (needs_escape(b)) {
      append_byte_escape(out, b);
    } else {
      out += c;
    }
  }
}

}  // namespace kzl
