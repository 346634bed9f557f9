/*
 * Turns stored bytes into text for display, either through a built-in table or as ASCII with
 * escapes. The direct conversions and append_escaped share one test for the bytes that would break
 * a line or confuse a reader, and one way of writing them. shown_in_locale wraps such a conversion
 * in a second one that may fail, and then retries byte by byte. Nothing is kept between calls.
 */
#include "info/show_text.h"

#include <array>
#include <cstdio>

namespace kzl {

namespace {

// Code page 437, bytes 0x80 to 0xFF.
constexpr std::array<char16_t, 128> kCp437High = {
    0x00c7, 0x00fc, 0x00e9, 0x00e2, 0x00e4, 0x00e0, 0x00e5, 0x00e7,  // 0x80
    0x00ea, 0x00eb, 0x00e8, 0x00ef, 0x00ee, 0x00ec, 0x00c4, 0x00c5,
    0x00c9, 0x00e6, 0x00c6, 0x00f4, 0x00f6, 0x00f2, 0x00fb, 0x00f9,  // 0x90
    0x00ff, 0x00d6, 0x00dc, 0x00a2, 0x00a3, 0x00a5, 0x20a7, 0x0192,
    0x00e1, 0x00ed, 0x00f3, 0x00fa, 0x00f1, 0x00d1, 0x00aa, 0x00ba,  // 0xA0
    0x00bf, 0x2310, 0x00ac, 0x00bd, 0x00bc, 0x00a1, 0x00ab, 0x00bb,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // 0xB0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255d, 0x255c, 0x255b, 0x2510,
    0x2514, 0x2534, 0x252c, 0x251c, 0x2500, 0x253c, 0x255e, 0x255f,  // 0xC0
    0x255a, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256c, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256b,  // 0xD0
    0x256a, 0x2518, 0x250c, 0x2588, 0x2584, 0x258c, 0x2590, 0x2580,
    0x03b1, 0x00df, 0x0393, 0x03c0, 0x03a3, 0x03c3, 0x00b5, 0x03c4,  // 0xE0
    0x03a6, 0x0398, 0x03a9, 0x03b4, 0x221e, 0x03c6, 0x03b5, 0x2229,
    0x2261, 0x00b1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00f7, 0x2248,  // 0xF0
    0x00b0, 0x2219, 0x00b7, 0x221a, 0x207f, 0x00b2, 0x25a0, 0x00a0,
};

// The backslash is included so that a stored one cannot pass for the start of an escape. Bytes
// from 0x80 up are left to the caller: append_escaped must keep them, show_raw must not.
bool needs_escape(std::uint8_t b) { return b < 0x20 || b == 0x7F || b == '"' || b == '\\'; }

}  // namespace

void append_byte_escape(std::string& out, std::uint8_t b) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += "\\x";
  out += kHex[b >> 4];
  out += kHex[b & 0xF];
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    // For example 0x2502 splits into 0x2, 0x14 and 0x02 and is written as E2 94 82.
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Going byte by byte cannot split a character: every byte of a multi-byte UTF-8 sequence is 0x80
// or above and is copied unchanged.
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

// Four digits are a minimum, not a limit: 0x1f gives 0x001f, 0x12345 stays 0x12345.
std::string hex_word(std::size_t v) {
  char b[24];
  const int n = std::snprintf(b, sizeof b, "0x%04zx", v);
  return std::string(b, n > 0 ? static_cast<std::size_t>(n) : 0);
}

ShowText shown_in_locale(ShowText show, ToLocale to_locale) {
  // The closure owns both functions, so the result may outlive the arguments.
  return [show = std::move(show), to = std::move(to_locale)](ByteSpan bytes) {
    if (auto whole = to(show(bytes))) return *whole;
    std::string out;
    for (std::size_t k = 0; k < bytes.size(); ++k) {
      // The single byte goes through `show` again, so a control byte still comes out as its
      // escape.
      if (auto one = to(show(bytes.subspan(k, 1)))) {
        out += *one;
      } else {
        append_byte_escape(out, bytes[k]);
      }
    }
    return out;
  };
}

std::string show_cp437(ByteSpan bytes) {
  std::string out;
  for (std::uint8_t b : bytes) {
    if (b >= 0x80) {
      // The table starts at 0x80: byte 0xB3 reads index 0x33, which is 0x2502.
      append_utf8(out, kCp437High[b - 0x80]);
    } else if (needs_escape(b)) {
      append_byte_escape(out, b);
    } else {
      out += static_cast<char>(b);
    }
  }
  return out;
}

std::string show_raw(ByteSpan bytes) {
  std::string out;
  for (std::uint8_t b : bytes) {
    if (b >= 0x80 || needs_escape(b)) {
      append_byte_escape(out, b);
    } else {
      out += static_cast<char>(b);
    }
  }
  return out;
}

}  // namespace kzl
