#include "info/json_writer.h"

#include <cstdint>

namespace kzl {

namespace {

// Length of the valid UTF-8 sequence at the start of `s` (2 to 4 bytes, no
// overlong forms, no surrogates, nothing past U+10FFFF), or 0.
std::size_t utf8_sequence(std::string_view s) {
  const auto b = [&](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
  std::size_t n = 0;
  std::uint8_t lo = 0x80, hi = 0xBF;  // the second byte's range
  if (b(0) >= 0xC2 && b(0) <= 0xDF) {
    n = 2;
  } else if (b(0) >= 0xE0 && b(0) <= 0xEF) {
    n = 3;
    // The second byte alone decides these limits: E0 80 would be overlong, ED A0 would start the
    // surrogates, and below F0 80 is overlong and F4 90 lies past U+10FFFF.
    if (b(0) == 0xE0) lo = 0xA0;
    if (b(0) == 0xED) hi = 0x9F;
  } else if (b(0) >= 0xF0 && b(0) <= 0xF4) {
    n = 4;
    if (b(0) == 0xF0) lo = 0x90;
    if (b(0) == 0xF4) hi = 0x8F;
  }
  if (n == 0 || s.size() < n) return 0;
  if (b(1) < lo || b(1) > hi) return 0;
  for (std::size_t k = 2; k < n; ++k)
    if (b(k) < 0x80 || b(k) > 0xBF) return 0;
  return n;
}

}  // namespace

void append_json_string(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (std::size_t k = 0; k < s.size();) {
    const auto b = static_cast<std::uint8_t>(s[k]);
    if (b == '"' || b == '\\') {
      out += '\\';
      out += static_cast<char>(b);
      ++k;
    } else if (b < 0x20 || b == 0x7F) {
      out += "\\u00";
      out += kHex[b >> 4];
      out += kHex[b & 0xF];
      ++k;
    } else if (b < 0x80) {
      out += static_cast<char>(b);
      ++k;
    } else if (const std::size_t n = utf8_sequence(s.substr(k)); n != 0) {
      out.append(s.substr(k, n));
      k += n;
    } else {
      // JSON has no \x escape, so the backslash itself is escaped: a stray byte 0xE9 reads back as
      // the four characters \xe9. One byte is used up, and the next is judged afresh.
      out += "\\\\x";
      out += kHex[b >> 4];
      out += kHex[b & 0xF];
      ++k;
    }
  }
  out += '"';
}

}  // namespace kzl
