/*
 * Checks the path from a count of seconds since 1970 to the printed stamp line. Text goes through
 * source_date_time, which gives either a broken-down time or an Error, and asc_date turns the time
 * into the line. utc_time is tested alone, first against a table of dates written out by hand,
 * then day by day against gmtime_r.
 */
#include <gtest/gtest.h>

#include <tuple>

#include "building/stamp.h"

namespace kzl {
namespace {

TEST(AscDate, FormatsLikeTheDosTool) {
  std::tm t{};
  // std::tm counts years from 1900 and months from 0, so 91 and 2 must print as 1991 and 3. The
  // time is padded to two digits, the date is not.
  t.tm_year = 91;
  t.tm_mon = 2;
  t.tm_mday = 4;
  t.tm_hour = 9;
  t.tm_min = 5;
  t.tm_sec = 7;
  EXPECT_EQ(asc_date(t), " ** 09:05:07 3/4/1991 ** \n");
  t.tm_mon = 11;
  t.tm_mday = 31;
  t.tm_hour = 23;
  EXPECT_EQ(asc_date(t), " ** 23:05:07 12/31/1991 ** \n");
}

TEST(SourceDateEpoch, AcceptsPlainDecimalSecondsUpToTheYear9999) {
  struct Case {
    const char* value;
    const char* stamp;  // nullptr: refused
  };
  // 253402300799 is the last second of 9999, so one more is refused. The value of 23 digits does
  // not fit in 64 bits and must be refused, not wrapped.
  const Case cases[] = {
      {"0", " ** 00:00:00 1/1/1970 ** \n"},
      {"668077507", " ** 09:05:07 3/4/1991 ** \n"},
      {"000668077507", " ** 09:05:07 3/4/1991 ** \n"},
      {"253402300799", " ** 23:59:59 12/31/9999 ** \n"},
      {"253402300800", nullptr},
      {"99999999999999999999999", nullptr},
      {"", nullptr},
      {"-1", nullptr},
      {"+5", nullptr},
      {" 5", nullptr},
      {"5 ", nullptr},
      {"1.5", nullptr},
      {"0x10", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    const auto r = source_date_time(c.value);
    if (c.stamp == nullptr) {
      // ASSERT leaves the test here, since std::get on the wrong alternative would throw.
      ASSERT_TRUE(std::holds_alternative<Error>(r));
      EXPECT_EQ(std::get<Error>(r).message, "**Error** SOURCE_DATE_EPOCH Not A Valid Time\n");
    } else {
      ASSERT_TRUE(std::holds_alternative<std::tm>(r));
      EXPECT_EQ(asc_date(std::get<std::tm>(r)), c.stamp);
    }
  }
}

TEST(UtcTime, CalendarDatesAcrossTheWholeRange) {
  struct Case {
    long long secs;
    int year, mon, mday, hour, min, sec, yday, wday;  // mon from 1, as written
  };
  // yday counts from 0: March 4, 1991 is 31 + 28 + 3 = 62. The -1 row needs division that rounds
  // down, to land on the day before 1970.
  const Case cases[] = {
      {0, 1970, 1, 1, 0, 0, 0, 0, 4},
      {-1, 1969, 12, 31, 23, 59, 59, 364, 3},
      {68169599, 1972, 2, 28, 23, 59, 59, 58, 1},
      {68169600, 1972, 2, 29, 0, 0, 0, 59, 2},
      {68256000, 1972, 3, 1, 0, 0, 0, 60, 3},
      {94694399, 1972, 12, 31, 23, 59, 59, 365, 0},
      {668077507, 1991, 3, 4, 9, 5, 7, 62, 1},
      {951782400, 2000, 2, 29, 0, 0, 0, 59, 2},
      {978307199, 2000, 12, 31, 23, 59, 59, 365, 0},
      {4107542400, 2100, 3, 1, 0, 0, 0, 59, 1},  // 2100 has no leap day
      {32535215999, 3000, 12, 31, 23, 59, 59, 364, 3},
      {32535216000, 3001, 1, 1, 0, 0, 0, 0, 4},
      {253402300799, 9999, 12, 31, 23, 59, 59, 364, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.secs);
    const std::tm t = utc_time(c.secs);
    EXPECT_EQ(t.tm_year + 1900, c.year);
    EXPECT_EQ(t.tm_mon + 1, c.mon);
    EXPECT_EQ(t.tm_mday, c.mday);
    EXPECT_EQ(t.tm_hour, c.hour);
    EXPECT_EQ(t.tm_min, c.min);
    EXPECT_EQ(t.tm_sec, c.sec);
    EXPECT_EQ(t.tm_yday, c.yday);
    EXPECT_EQ(t.tm_wday, c.wday);
  }
}

#ifndef _WIN32
// Every day to the end of 9999 at a moment that moves through the day,
// against the C library where it has no upper limit.
TEST(UtcTime, AgreesWithTheCLibraryOnEveryDay) {
  constexpr long long kDays = 253402300800LL / 86400;
  for (long long d = 0; d < kDays; ++d) {
    // Day 1 is tried at 01:00:07, day 24 at 00:02:48. As 3607 and 86400 share no factor, 86400
    // days in a row meet each second of the day once.
    const long long secs = d * 86400 + (d * 3607) % 86400;
    const std::time_t tt = static_cast<std::time_t>(secs);
    std::tm want{};
    ASSERT_NE(gmtime_r(&tt, &want), nullptr);
    const std::tm got = utc_time(secs);
    ASSERT_EQ(std::make_tuple(got.tm_year, got.tm_mon, got.tm_mday, got.tm_hour, got.tm_min,
                              got.tm_sec, got.tm_yday, got.tm_wday),
              std::make_tuple(want.tm_year, want.tm_mon, want.tm_mday, want.tm_hour, want.tm_min,
                              want.tm_sec, want.tm_yday, want.tm_wday))
        << "at " << secs;
  }
}
#endif

}  // namespace
}  // namespace kzl
