// The PAC date and time helpers, evaluated against a broken-down instant.
// Arguments are the script's values as text, the trailing `GMT` (which only
// picks the time zone) already removed. A wrong number of arguments or a value
// that cannot be read gives false.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <span>
#include <string_view>

namespace platform::pac::dates {

/// The argument that asks for UTC instead of local time, when it comes last.
inline constexpr std::string_view kGmt = "GMT";

/// An instant as a calendar shows it.
struct CivilTime {
  std::int64_t year;
  int month;    // 1..12
  int day;      // 1..31
  int weekday;  // 0 = Sunday
  int hour;
  int minute;
  int second;
};

/// `seconds` since the epoch in UTC (`gmt`) or in the process's time zone;
/// nothing when the system cannot break it down.
[[nodiscard]] std::optional<CivilTime> breakDown(std::int64_t seconds, bool gmt);

/// One day name (`SUN` … `SAT`), or two: from the first through the second,
/// wrapping past Saturday when the first comes later in the week.
[[nodiscard]] bool weekdayRange(std::span<const std::string_view> args, const CivilTime& now);

/// One value (a day below 32, a year of 32 or more, or a month name `JAN` …
/// `DEC`) that today's matching field equals; or 2, 4 or 6 values whose halves
/// are both [day], [month], [year], [day month], [month year] or
/// [day month year], an inclusive range. Ranges of days, months, or days with
/// months wrap at the end of the month or year; ranges with a year do not.
[[nodiscard]] bool dateRange(std::span<const std::string_view> args, const CivilTime& now);

/// An hour; two hours (h1:00:00 through h2:59:59); hours and minutes
/// (h1:m1:00 through h2:m2:59); or hours, minutes and seconds. Inclusive; a
/// start after the end wraps past midnight.
[[nodiscard]] bool timeRange(std::span<const std::string_view> args, const CivilTime& now);

}  // namespace platform::pac::dates
