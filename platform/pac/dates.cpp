#include "dates.h"

#include <time.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <optional>
#include <span>
#include <string_view>

namespace platform::pac::dates {

namespace {

constexpr std::array<std::string_view, 7> kWeekdays = {"SUN", "MON", "TUE", "WED",
                                                       "THU", "FRI", "SAT"};
constexpr std::array<std::string_view, 12> kMonths = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                                      "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
// Numbers below this are days of the month, the others years.
constexpr std::int64_t kFirstYear = 32;
// Long digit runs stop growing here; such values can never match anyway.
constexpr std::int64_t kNumberCeiling = 1'000'000'000'000;
constexpr std::int64_t kTmYearBase = 1900;
constexpr std::int64_t kSecondsPerHour = 3600;
constexpr std::int64_t kSecondsPerMinute = 60;
constexpr std::int64_t kLastSecond = 59;

// A value written as decimal digits only; nothing for any other text.
std::optional<std::int64_t> parseDigits(std::string_view text) noexcept {
  if (text.empty()) {
    return std::nullopt;
  }
  std::int64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') {
      return std::nullopt;
    }
    if (value < kNumberCeiling) {
      value = value * 10 + (c - '0');
    }
  }
  return value;
}

// The position of `text` in `names` counted from `base`; nothing when absent.
template <std::size_t N>
std::optional<int> indexOf(const std::array<std::string_view, N>& names, std::string_view text,
                           int base) noexcept {
  for (std::size_t i = 0; i < N; ++i) {
    if (names[i] == text) {
      return static_cast<int>(i) + base;
    }
  }
  return std::nullopt;
}

// Inclusive membership of `t` in [start, end]; with `wraps`, a start after the
// end means the range runs past the largest value and on from the smallest.
bool within(std::int64_t t, std::int64_t start, std::int64_t end, bool wraps) noexcept {
  if (start <= end) {
    return start <= t && t <= end;
  }
  return wraps && (t >= start || t <= end);
}

enum class Field { day, month, year };

struct DateValue {
  Field field;
  std::int64_t value;
};

std::optional<DateValue> readDateValue(std::string_view text) noexcept {
  if (const auto number = parseDigits(text)) {
    return DateValue{*number < kFirstYear ? Field::day : Field::year, *number};
  }
  if (const auto month = indexOf(kMonths, text, 1)) {
    return DateValue{Field::month, *month};
  }
  return std::nullopt;
}

// The fields of one half of a dateRange call, in order; each shape lists
// which of day, month and year are present.
struct Shape {
  bool day = false;
  bool month = false;
  bool year = false;
  std::int64_t dayValue = 0;
  std::int64_t monthValue = 0;
  std::int64_t yearValue = 0;
};

// Reads [day] [month] [year] in this order, each at most once, all of them
// present in `values`; nothing for any other arrangement.
std::optional<Shape> readShape(std::span<const DateValue> values) noexcept {
  Shape shape;
  int last = -1;
  for (const DateValue& v : values) {
    const int order = static_cast<int>(v.field);
    if (order <= last) {
      return std::nullopt;
    }
    last = order;
    switch (v.field) {
      case Field::day:
        shape.day = true;
        shape.dayValue = v.value;
        break;
      case Field::month:
        shape.month = true;
        shape.monthValue = v.value;
        break;
      case Field::year:
        shape.year = true;
        shape.yearValue = v.value;
        break;
    }
  }
  return shape;
}

bool sameFields(const Shape& a, const Shape& b) noexcept {
  return a.day == b.day && a.month == b.month && a.year == b.year;
}

// [day year] leaves a gap and is no accepted shape; every other ordered run is.
bool acceptedShape(const Shape& s) noexcept { return !(s.day && s.year && !s.month); }

// The key that orders instants of one shape.
std::int64_t dateKey(const Shape& s, std::int64_t year, std::int64_t month, std::int64_t day) {
  std::int64_t key = 0;
  if (s.year) {
    key = year;
  }
  if (s.month) {
    key = key * 100 + month;
  }
  if (s.day) {
    key = key * 100 + day;
  }
  return key;
}

bool dateOfOne(const DateValue& v, const CivilTime& now) noexcept {
  switch (v.field) {
    case Field::day:
      return v.value == now.day;
    case Field::month:
      return v.value == now.month;
    case Field::year:
      return v.value == now.year;
  }
  return false;
}

}  // namespace

std::optional<CivilTime> breakDown(std::int64_t seconds, bool gmt) {
  const auto instant = static_cast<std::time_t>(seconds);
  std::tm parts{};
  if (gmt) {
    if (gmtime_r(&instant, &parts) == nullptr) {
      return std::nullopt;
    }
  } else {
    // localtime_r need not look at TZ again by itself; tzset makes it follow
    // the process's current time zone.
    tzset();
    if (localtime_r(&instant, &parts) == nullptr) {
      return std::nullopt;
    }
  }
  return CivilTime{static_cast<std::int64_t>(parts.tm_year) + kTmYearBase,
                   parts.tm_mon + 1,
                   parts.tm_mday,
                   parts.tm_wday,
                   parts.tm_hour,
                   parts.tm_min,
                   parts.tm_sec};
}

bool weekdayRange(std::span<const std::string_view> args, const CivilTime& now) {
  if (args.empty() || args.size() > 2) {
    return false;
  }
  const auto first = indexOf(kWeekdays, args[0], 0);
  if (!first) {
    return false;
  }
  if (args.size() == 1) {
    return *first == now.weekday;
  }
  const auto last = indexOf(kWeekdays, args[1], 0);
  if (!last) {
    return false;
  }
  return within(now.weekday, *first, *last, true);
}

bool dateRange(std::span<const std::string_view> args, const CivilTime& now) {
  constexpr std::size_t kMaxValues = 6;
  const std::size_t count = args.size();
  if (count != 1 && count != 2 && count != 4 && count != kMaxValues) {
    return false;
  }
  std::array<DateValue, kMaxValues> values{};
  for (std::size_t i = 0; i < count; ++i) {
    const auto value = readDateValue(args[i]);
    if (!value) {
      return false;
    }
    values[i] = *value;
  }
  if (count == 1) {
    return dateOfOne(values[0], now);
  }
  const std::size_t half = count / 2;
  const auto from = readShape(std::span<const DateValue>(values.data(), half));
  const auto to = readShape(std::span<const DateValue>(values.data() + half, half));
  if (!from || !to || !sameFields(*from, *to) || !acceptedShape(*from)) {
    return false;
  }
  const std::int64_t t = dateKey(*from, now.year, now.month, now.day);
  const std::int64_t start = dateKey(*from, from->yearValue, from->monthValue, from->dayValue);
  const std::int64_t end = dateKey(*to, to->yearValue, to->monthValue, to->dayValue);
  return within(t, start, end, !from->year);
}

bool timeRange(std::span<const std::string_view> args, const CivilTime& now) {
  constexpr std::size_t kMaxValues = 6;
  const std::size_t count = args.size();
  if (count != 1 && count != 2 && count != 4 && count != kMaxValues) {
    return false;
  }
  std::array<std::int64_t, kMaxValues> v{};
  for (std::size_t i = 0; i < count; ++i) {
    const auto number = parseDigits(args[i]);
    if (!number) {
      return false;
    }
    v[i] = *number;
  }
  if (count == 1) {
    return v[0] == now.hour;
  }
  const auto clock = [](std::int64_t h, std::int64_t m, std::int64_t s) {
    return h * kSecondsPerHour + m * kSecondsPerMinute + s;
  };
  std::int64_t start = 0;
  std::int64_t end = 0;
  if (count == 2) {
    start = clock(v[0], 0, 0);
    end = clock(v[1], kLastSecond, kLastSecond);
  } else if (count == 4) {
    start = clock(v[0], v[1], 0);
    end = clock(v[2], v[3], kLastSecond);
  } else {
    start = clock(v[0], v[1], v[2]);
    end = clock(v[3], v[4], v[5]);
  }
  return within(clock(now.hour, now.minute, now.second), start, end, true);
}

}  // namespace platform::pac::dates
