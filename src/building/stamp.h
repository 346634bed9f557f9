// The stamp text each addition appends to a library's version text.
#pragma once

#include <ctime>
#include <string>
#include <string_view>

#include "state/error.h"

namespace kzl {

inline constexpr std::size_t kStampCapacity = 40;  // with its NUL
// " ** hh:mm:ss m/d/yyyy ** \n" with one-digit month and day.
inline constexpr std::size_t kShortestStampLength = 26;

// " ** hh:mm:ss m/d/yyyy ** \n" from a broken-down time.
[[nodiscard]] std::string asc_date(const std::tm& t);

// The UTC calendar date and time of `secs` seconds since 1970, by the
// proleptic Gregorian calendar on every host alike (no C library limit).
[[nodiscard]] std::tm utc_time(long long secs);

// SOURCE_DATE_EPOCH (plain decimal seconds since 1970, at most the end of
// 9999) as a UTC time, or the error to print.
[[nodiscard]] Result<std::tm> source_date_time(std::string_view value);

}  // namespace kzl
