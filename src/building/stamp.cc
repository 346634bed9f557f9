/*
 * Formats a broken-down time as stamp text, and turns decimal seconds since 1970 into such a time
 * by arithmetic alone. source_date_time checks the digits and hands the number to utc_time, whose
 * result has the form asc_date takes.
 */
#include "building/stamp.h"

#include <cstdio>

#include "state/messages.h"

namespace kzl {

std::string asc_date(const std::tm& t) {
  char text[kStampCapacity + 32];
  const int n = std::snprintf(text, sizeof text, " ** %02d:%02d:%02d %d/%d/%d ** \n", t.tm_hour,
                              t.tm_min, t.tm_sec, t.tm_mon + 1, t.tm_mday, t.tm_year + 1900);
  // A negative `n` means that snprintf failed, and gives an empty text.
  return std::string(text, n > 0 ? static_cast<std::size_t>(n) : 0);
}

std::tm utc_time(long long secs) {
  // Days are counted in eras of 400 Gregorian years (146,097 days), which
  // repeat exactly; years start on March 1 so the leap day ends them.
  long long days = secs / 86400;
  long long rest = secs % 86400;
  // Division truncates toward zero, so a time before 1970 borrows a day: -1 becomes day -1 with
  // 86399 seconds, 1969-12-31 23:59:59.
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  const long long z = days + 719468;  // days since 0000-03-01
  const long long era = (z >= 0 ? z : z - 146096) / 146097;
  const long long doe = z - era * 146097;                                 // [0, 146096]
  const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;  // [0, 399]
  const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);          // [0, 365]
  const long long mp = (5 * doy + 2) / 153;                               // March is 0
  // Day 0 has `doy` 306, so `mp` is 10 and `mday` 306 - 306 + 1 = 1, January 1; the year then
  // gains 1, as January and February end a March-based year.
  const long long mday = doy - (153 * mp + 2) / 5 + 1;
  const long long mon = mp < 10 ? mp + 2 : mp - 10;  // January is 0
  const long long year = yoe + era * 400 + (mon <= 1 ? 1 : 0);

  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  static constexpr int kBefore[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
  std::tm t{};
  t.tm_sec = static_cast<int>(rest % 60);
  t.tm_min = static_cast<int>(rest / 60 % 60);
  t.tm_hour = static_cast<int>(rest / 3600);
  t.tm_mday = static_cast<int>(mday);
  t.tm_mon = static_cast<int>(mon);
  t.tm_year = static_cast<int>(year - 1900);
  t.tm_yday = kBefore[mon] + static_cast<int>(mday) - 1 + (leap && mon > 1 ? 1 : 0);
  t.tm_wday = static_cast<int>(((days % 7) + 11) % 7);  // 1970-01-01 was a Thursday
  return t;
}

Result<std::tm> source_date_time(std::string_view value) {
  // 9999-12-31 23:59:59 UTC: the last instant with a four-digit year.
  constexpr long long kLast = 253402300799LL;
  if (value.empty()) return msg::bad_source_date(value);
  long long secs = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return msg::bad_source_date(value);
    secs = secs * 10 + (c - '0');
    // Tested after each digit, so `secs` cannot overflow however long the text is.
    if (secs > kLast) return msg::bad_source_date(value);
  }
  return utc_time(secs);
}

}  // namespace kzl
