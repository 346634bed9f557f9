// Names shown from a DOS code page through the system's own tables.
#include <windows.h>

#include "platform/codepage.h"
#include "platform/windows_text.h"

namespace kzl {

namespace {

// Converts character by character, so that a byte that starts no valid
// character (in a page with two-byte characters, a lead byte without its
// trail) is escaped and the rest still shows.
std::string convert(unsigned page, ByteSpan bytes) {
  std::string out;
  std::size_t pos = 0;
  wchar_t wide[8];
  while (pos < bytes.size()) {
    int got = 0;
    std::size_t len = 1;
    for (; len <= 4 && pos + len <= bytes.size(); ++len) {
      got = MultiByteToWideChar(page, MB_ERR_INVALID_CHARS,
                                reinterpret_cast<const char*>(bytes.data() + pos),
                                static_cast<int>(len), wide, 8);
      if (got > 0) break;
    }
    if (got <= 0) {
      append_byte_escape(out, bytes[pos]);
      ++pos;
      continue;
    }
    append_escaped(out, utf8_from_wide(std::wstring_view(wide, static_cast<std::size_t>(got))));
    pos += len;
  }
  return out;
}

}  // namespace

std::optional<ShowText> codepage_text(unsigned n) {
  if (n == 0 || n > 65535 || !IsValidCodePage(n)) return std::nullopt;
  return ShowText([n](ByteSpan bytes) { return convert(n, bytes); });
}

}  // namespace kzl
