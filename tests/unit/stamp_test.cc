#include <gtest/gtest.h>

#include "building/stamp.h"

namespace kzl {
namespace {

TEST(AscDate, FormatsLikeTheDosTool) {
  std::tm t{};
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
      ASSERT_TRUE(std::holds_alternative<Error>(r));
      EXPECT_EQ(std::get<Error>(r).message, "**Error** SOURCE_DATE_EPOCH Not A Valid Time\n");
    } else {
      ASSERT_TRUE(std::holds_alternative<std::tm>(r));
      EXPECT_EQ(asc_date(std::get<std::tm>(r)), c.stamp);
    }
  }
}

}  // namespace
}  // namespace kzl
