#include "building/stamp.h"

#include <cstdio>

#include "state/messages.h"

namespace kzl {

std::string asc_date(const std::tm& t) {
  char text[kStampCapacity + 32];
  const int n = std::snprintf(text, sizeof text, " ** %02d:%02d:%02d %d/%d/%d ** \n", t.tm_hour,
                              t.tm_min, t.tm_sec, t.tm_mon + 1, t.tm_mday, t.tm_year + 1900);
  return std::string(text, n > 0 ? static_cast<std::size_t>(n) : 0);
}

Result<std::tm> source_date_time(std::string_view value) {
  // 9999-12-31 23:59:59 UTC: the last instant with a four-digit year.
  constexpr long long kLast = 253402300799LL;
  if (value.empty()) return msg::bad_source_date();
  long long secs = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return msg::bad_source_date();
    secs = secs * 10 + (c - '0');
    if (secs > kLast) return msg::bad_source_date();
  }
  const std::time_t t = static_cast<std::time_t>(secs);
  std::tm out{};
  if (gmtime_r(&t, &out) == nullptr) return msg::bad_source_date();
  return out;
}

}  // namespace kzl
