#include "platform/codepage.h"

#include <cerrno>
#include <memory>
#include <string>

#include "platform/iconv_handle.h"

namespace kzl {

namespace {

// Converts `bytes` whole, so that code pages with two-byte characters work;
// a byte that starts no valid sequence is escaped and skipped.
std::string convert(iconv_t cd, ByteSpan bytes) {
  std::string out;
  std::string chunk;
  std::size_t pos = 0;
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  while (pos < bytes.size()) {
    chunk.assign(4 * (bytes.size() - pos) + 16, '\0');
    char* in = const_cast<char*>(reinterpret_cast<const char*>(bytes.data() + pos));
    std::size_t in_left = bytes.size() - pos;
    char* to = chunk.data();
    std::size_t to_left = chunk.size();
    const std::size_t r = iconv(cd, &in, &in_left, &to, &to_left);
    const int err = errno;
    append_escaped(out, std::string_view(chunk.data(), chunk.size() - to_left));
    pos = bytes.size() - in_left;
    if (r != static_cast<std::size_t>(-1)) break;
    if (err == E2BIG) continue;
    // EILSEQ or EINVAL: the byte at `pos` starts no character.
    append_byte_escape(out, bytes[pos]);
    ++pos;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  return out;
}

}  // namespace

std::optional<ShowText> codepage_text(unsigned n) {
  for (const char* family : {"CP", "IBM"}) {
    const std::string from = family + std::to_string(n);
    const iconv_t cd = iconv_open("UTF-8", from.c_str());
    // (iconv_t)-1 is how iconv_open says it knows no such code page.
    if (cd == reinterpret_cast<iconv_t>(-1)) continue;  // NOLINT(performance-no-int-to-ptr): as above
    auto conv = std::make_shared<IconvHandle>(cd);
    return ShowText([conv](ByteSpan bytes) { return convert(conv->cd, bytes); });
  }
  return std::nullopt;
}

}  // namespace kzl
