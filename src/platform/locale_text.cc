#include "platform/locale_text.h"

#include <clocale>
#include <memory>
#include <string>

#if !defined(_WIN32)
#include <langinfo.h>

#include "platform/iconv_handle.h"
#endif

namespace kzl {

#if defined(_WIN32)

ToLocale locale_conversion() { return {}; }

#else

namespace {

// The whole text, or nothing when a character has no form in the set.
std::optional<std::string> convert(iconv_t cd, std::string_view utf8) {
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  std::string out(4 * utf8.size() + 16, '\0');
  char* in = const_cast<char*>(utf8.data());
  std::size_t in_left = utf8.size();
  char* to = out.data();
  std::size_t to_left = out.size();
  if (iconv(cd, &in, &in_left, &to, &to_left) == static_cast<std::size_t>(-1)) return std::nullopt;
  // The shift back to the initial state, for stateful sets.
  if (iconv(cd, nullptr, nullptr, &to, &to_left) == static_cast<std::size_t>(-1)) return std::nullopt;
  out.resize(out.size() - to_left);
  return out;
}

}  // namespace

ToLocale locale_conversion() {
  // An unknown locale leaves the C locale in place, whose set is ASCII.
  const bool known = std::setlocale(LC_CTYPE, "") != nullptr;
  const std::string set = known ? nl_langinfo(CODESET) : "ANSI_X3.4-1968";
  if (set == "UTF-8") return {};
  const iconv_t cd = iconv_open(set.c_str(), "UTF-8");
  // (iconv_t)-1 is how iconv_open says it knows no such set.
  if (cd == reinterpret_cast<iconv_t>(-1)) return {};  // NOLINT(performance-no-int-to-ptr): as above
  auto conv = std::make_shared<IconvHandle>(cd);
  return [conv](std::string_view utf8) { return convert(conv->cd, utf8); };
}

#endif

}  // namespace kzl
