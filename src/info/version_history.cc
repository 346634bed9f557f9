/*
 * Cuts a version text into entries by trying to match a stamp at each position in turn. The
 * matchers share one cursor that moves forward as pieces fit, and the splitter takes the bytes
 * between stamps as the entries' texts.
 */
#include "info/version_history.h"

namespace kzl {

namespace {

// Matches `count_min` to `count_max` digits at `p`; advances `p`.
bool digits(ByteSpan t, std::size_t& p, std::size_t count_min, std::size_t count_max) {
  // Takes as many digits as it may; on failure `p` stays advanced, which is harmless because
  // stamp_at then drops its cursor.
  std::size_t n = 0;
  while (n < count_max && p < t.size() && t[p] >= '0' && t[p] <= '9') {
    ++p;
    ++n;
  }
  return n >= count_min;
}

bool literal(ByteSpan t, std::size_t& p, std::string_view s) {
  // Testing `p` first keeps the unsigned subtraction from wrapping.
  if (p > t.size() || t.size() - p < s.size()) return false;
  for (char c : s) {
    if (t[p] != static_cast<std::uint8_t>(c)) return false;
    ++p;
  }
  return true;
}

}  // namespace

std::optional<std::size_t> stamp_at(ByteSpan text, std::size_t at) {
  // " ** %02d:%02d:%02d %d/%d/%d ** \n" with a four-digit year.
  std::size_t p = at;
  const bool ok = literal(text, p, " ** ") && digits(text, p, 2, 2) && literal(text, p, ":") &&
                  digits(text, p, 2, 2) && literal(text, p, ":") && digits(text, p, 2, 2) &&
                  literal(text, p, " ") && digits(text, p, 1, 2) && literal(text, p, "/") &&
                  digits(text, p, 1, 2) && literal(text, p, "/") && digits(text, p, 4, 4) &&
                  literal(text, p, " ** \n");
  if (!ok) return std::nullopt;
  // From 26 bytes, with one-digit month and day, to 28. Only the shape counts: 99:99:99 matches
  // too.
  return p - at;
}

VersionHistory split_version_text(ByteSpan text) {
  VersionHistory h;
  std::size_t start = 0;
  for (std::size_t p = 0; p < text.size();) {
    const auto len = stamp_at(text, p);
    if (!len) {
      ++p;
      continue;
    }
    // The stamp without its frame: " ** " in front, " ** \n" behind.
    const ByteSpan inner = text.subspan(p + 4, *len - 4 - 5);
    h.entries.push_back(
        VersionEntry{text.subspan(start, p - start), std::string(inner.begin(), inner.end())});
    p += *len;
    start = p;
  }
  // Without any stamp `start` is still 0 and the whole text lands here.
  h.rest = text.subspan(start);
  return h;
}

}  // namespace kzl
