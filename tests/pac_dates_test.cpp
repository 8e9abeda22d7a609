// weekdayRange, dateRange and timeRange at fixed instants in two time zones.
#include <stdlib.h>
#include <time.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/pac/options.h"
#include "platform/pac/pac.h"
#include "support/pac_engine.h"

namespace platform::pac {
namespace {

// Runs the PAC date and time helpers inside small scripts and checks the text that comes back. A
// table row holds a time zone, a call and the expected truth value; for each row the zone is put
// in TZ, an evaluator is made with a fixed clock, and a one-line FindProxyForURL returns the
// result of the call. The chosen instant falls on different days, months and years in the two
// zones, so a helper that mixes up local time and GMT gives a wrong answer. TZ is shared by the
// whole process, so the zone has to be set before the script runs and cleaned up after the test.
constexpr const char* kUtc = "UTC";
constexpr const char* kNewYork = "America/New_York";

// Monday 2024-01-01 03:04:05 UTC, which is Sunday 2023-12-31 22:04:05 in New York.
constexpr std::int64_t kNewYearsNight = 1704078245;

// The tests change TZ and the C library's zone state, which belong to the process and not to the
// fixture. The cleanup is in TearDown because googletest calls it even when an assertion ended the
// test body early.
class PacDatesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists("/usr/share/zoneinfo/America/New_York")) {
      GTEST_SKIP() << "no time zone database";
    }
    // The value is copied into a string because the pointer getenv returns may stop being valid
    // once evaluate calls setenv on the same variable.
    if (const char* zone = std::getenv("TZ")) {
      savedZone_ = zone;
    }
  }

  void TearDown() override {
    // An unset TZ and a TZ set to an empty string mean different things to the C library, so the
    // unset case is removed again and not written back as "".
    if (savedZone_) {
      setenv("TZ", savedZone_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    // Changing the environment alone does not oblige the C library to look at it again; tzset
    // makes it reread TZ.
    tzset();
  }

  // The value of `call` in a script run at `instant` in time zone `zone`.
  static std::string evaluate(const char* zone, std::int64_t instant, const std::string& call) {
    // The zone is in place before the evaluator exists, so nothing in it can have seen the
    // previous row's zone. The last argument, 1, overwrites the value an earlier row left.
    setenv("TZ", zone, 1);
    tzset();
    Options options;
    // Captured by value, so the clock gives the same instant however often a helper asks for it.
    options.clock = [instant] { return instant; };
    auto created = testing_support::createEvaluator(options);
    if (!created.ok()) {
      return "create failed";
    }
    // String() turns the helper's boolean into "true" or "false". A helper returning undefined
    // would give "undefined" and fail the comparison, so a refused call must really return false.
    if (auto failure = created.value->loadScript("function FindProxyForURL() { return String(" +
                                                 call + "); }")) {
      return "load failed: " + failure->error.text();
    }
    auto result = created.value->query("", "");
    // Failures come back as text that can equal neither "true" nor "false", so a row expecting
    // false cannot pass because the script failed to load or threw.
    return result.ok() ? result.value : "query failed: " + result.error->error.text();
  }

  struct Case {
    const char* zone;
    std::string call;
    bool expected;
  };

  // Rows are independent, with a new evaluator for each, and EXPECT_EQ lets the table go on after
  // a mismatch. The zone and the call are printed because the rows share one line number.
  static void expectAll(std::int64_t instant, const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      EXPECT_EQ(evaluate(c.zone, instant, c.call), c.expected ? "true" : "false")
          << c.zone << ": " << c.call;
    }
  }

 private:
  // Empty when TZ was not set at all, which TearDown tells apart from a zone that was set to an
  // empty text.
  std::optional<std::string> savedZone_;
};

// The day is Monday in UTC and Sunday in New York. A range includes both ends: "TUE" to "SUN"
// wraps over Saturday and leaves out Monday alone, so UTC gets false. A trailing "GMT" switches
// the day to UTC and does not count as a day name. The refused calls return false and do not
// throw. Several of them name Monday, as "mon" and "MONDAY" do, so a more lenient reading would
// give true and be noticed. An explicit undefined counts as an argument.
TEST_F(PacDatesTest, WeekdayRange) {
  expectAll(kNewYearsNight, {
                                {kUtc, R"(weekdayRange("MON"))", true},
                                {kUtc, R"(weekdayRange("SUN"))", false},
                                {kNewYork, R"(weekdayRange("SUN"))", true},
                                {kNewYork, R"(weekdayRange("MON"))", false},
                                {kNewYork, R"(weekdayRange("MON", "GMT"))", true},
                                {kNewYork, R"(weekdayRange("SUN", "GMT"))", false},
                                {kUtc, R"(weekdayRange("MON", "FRI"))", true},
                                {kUtc, R"(weekdayRange("TUE", "SAT"))", false},
                                {kNewYork, R"(weekdayRange("MON", "SAT"))", false},
                                {kNewYork, R"(weekdayRange("SUN", "SUN"))", true},
                                // A first day later in the week wraps past Saturday.
                                {kUtc, R"(weekdayRange("FRI", "MON"))", true},
                                {kNewYork, R"(weekdayRange("FRI", "MON"))", true},
                                {kNewYork, R"(weekdayRange("SAT", "SUN"))", true},
                                {kUtc, R"(weekdayRange("TUE", "SUN"))", false},
                                {kNewYork, R"(weekdayRange("TUE", "SAT", "GMT"))", false},
                                {kNewYork, R"(weekdayRange("SAT", "MON", "GMT"))", true},
                                // Only exact upper-case names, one or two of them.
                                {kUtc, R"(weekdayRange("mon"))", false},
                                {kUtc, R"(weekdayRange("Mon"))", false},
                                {kUtc, R"(weekdayRange("MONDAY"))", false},
                                {kUtc, R"(weekdayRange(1))", false},
                                {kUtc, R"(weekdayRange("MON", "TUE", "WED"))", false},
                                {kUtc, R"(weekdayRange())", false},
                                {kUtc, R"(weekdayRange("GMT"))", false},
                                {kUtc, R"(weekdayRange("MON", "gmt"))", false},
                                {kUtc, R"(weekdayRange("MON", "GMT", "GMT"))", false},
                                {kUtc, R"(weekdayRange("MON", undefined))", false},
                            });
}

// The kind of a single value follows from the value itself: 1 and 31 are days, 2024 is a year and
// "JAN" is a month. UTC has 1 January 2024 and New York 31 December 2023, so 31 is true in New
// York and becomes false with "GMT". A string of digits is accepted as a number, leading zero
// included, so "01" matches day 1, while a sign, a space, a decimal point or an empty string makes
// the call false.
TEST_F(PacDatesTest, DateRangeWithOneValue) {
  expectAll(kNewYearsNight, {
                                {kUtc, "dateRange(1)", true},
                                {kUtc, R"(dateRange("JAN"))", true},
                                {kUtc, "dateRange(2024)", true},
                                {kUtc, "dateRange(2023)", false},
                                {kUtc, "dateRange(31)", false},
                                {kNewYork, "dateRange(31)", true},
                                {kNewYork, R"(dateRange("DEC"))", true},
                                {kNewYork, "dateRange(2023)", true},
                                {kNewYork, R"(dateRange(1, "GMT"))", true},
                                {kNewYork, R"(dateRange(31, "GMT"))", false},
                                {kNewYork, R"(dateRange("JAN", "GMT"))", true},
                                {kNewYork, R"(dateRange(2024, "GMT"))", true},
                                {kUtc, R"(dateRange("01"))", true},
                                {kUtc, R"(dateRange("jan"))", false},
                                {kUtc, R"(dateRange("1.0"))", false},
                                {kUtc, R"(dateRange(-1))", false},
                                {kUtc, R"(dateRange(""))", false},
                                {kUtc, R"(dateRange(" 1"))", false},
                                {kUtc, R"(dateRange(0))", false},
                                {kUtc, R"(dateRange())", false},
                                {kUtc, R"(dateRange("GMT"))", false},
                            });
}

// Without a year, a start after the end wraps. Days 30 to 2 cover 30, 31, 1 and 2, so both zones
// match, while 2 to 30 leaves out both 1 and 31. Months do the same: "NOV" to "FEB" holds December
// and January. With day and month together the pair is compared as a whole, so 1 JAN to 30 DEC
// misses New York's 31 December by one day.
TEST_F(PacDatesTest, DateRangeOfDaysAndMonthsWraps) {
  expectAll(kNewYearsNight, {
                                {kUtc, "dateRange(1, 15)", true},
                                {kUtc, "dateRange(2, 15)", false},
                                {kNewYork, "dateRange(30, 31)", true},
                                {kNewYork, "dateRange(30, 2)", true},
                                {kUtc, "dateRange(30, 2)", true},
                                {kNewYork, "dateRange(2, 30)", false},
                                {kUtc, R"(dateRange("JAN", "MAR"))", true},
                                {kNewYork, R"(dateRange("JAN", "MAR"))", false},
                                {kUtc, R"(dateRange("NOV", "FEB"))", true},
                                {kNewYork, R"(dateRange("NOV", "FEB"))", true},
                                {kUtc, R"(dateRange("FEB", "NOV"))", false},
                                {kNewYork, R"(dateRange("FEB", "NOV", "GMT"))", false},
                                {kNewYork, R"(dateRange("FEB", "DEC"))", true},
                                // [day month] compares (month, day) and wraps at the year's end.
                                {kUtc, R"(dateRange(15, "DEC", 15, "JAN"))", true},
                                {kNewYork, R"(dateRange(15, "DEC", 15, "JAN"))", true},
                                {kUtc, R"(dateRange(1, "JAN", 30, "DEC"))", true},
                                {kNewYork, R"(dateRange(1, "JAN", 30, "DEC"))", false},
                                {kNewYork, R"(dateRange(31, "DEC", 31, "DEC"))", true},
                                {kUtc, R"(dateRange(2, "JAN", 31, "DEC"))", false},
                                {kNewYork, R"(dateRange(1, "FEB", 30, "JAN"))", true},
                            });
}

// With a year in each half the range is a plain interval, and a start after the end holds nothing:
// 2030 to 2020 is false. The year is compared first, so "DEC" 2023 to "JAN" 2024 is in order
// although December is the later month. "FEB" 2024 to "JAN" 2024 is empty, where the same months
// without years would wrap. Both ends count: 2 JAN 2023 to 1 JAN 2024 still holds the first of
// January.
TEST_F(PacDatesTest, DateRangeWithYearsDoesNotWrap) {
  expectAll(kNewYearsNight,
            {
                {kUtc, "dateRange(2020, 2030)", true},
                {kUtc, "dateRange(2024, 2024)", true},
                {kNewYork, "dateRange(2024, 2030)", false},
                {kUtc, "dateRange(2030, 2020)", false},
                {kUtc, R"(dateRange("DEC", 2023, "JAN", 2024))", true},
                {kNewYork, R"(dateRange("DEC", 2023, "JAN", 2024))", true},
                {kUtc, R"(dateRange("JAN", 2024, "DEC", 2024))", true},
                {kNewYork, R"(dateRange("JAN", 2024, "DEC", 2024))", false},
                {kUtc, R"(dateRange("FEB", 2024, "JAN", 2024))", false},
                {kNewYork, R"(dateRange(31, "DEC", 2023, 31, "DEC", 2023))", true},
                {kUtc, R"(dateRange(31, "DEC", 2023, 31, "DEC", 2023))", false},
                {kUtc, R"(dateRange(31, "DEC", 2023, 1, "JAN", 2024))", true},
                {kUtc, R"(dateRange(2, "JAN", 2023, 1, "JAN", 2024))", true},
                {kUtc, R"(dateRange(2, "JAN", 2024, 1, "JAN", 2025))", false},
                {kUtc, R"(dateRange(1, "JAN", 2025, 1, "JAN", 2020))", false},
                {kNewYork, R"(dateRange(1, "JAN", 2024, 1, "JAN", 2024, "GMT"))", true},
            });
}

// Malformed calls give false, not an exception. Several rows would be true if read loosely: 1,
// "JAN" and "JAN", 2024 both describe the test's own date in UTC. The count is taken after a
// trailing "GMT" is dropped, so the row of eight arguments is refused for its seven values.
TEST_F(PacDatesTest, DateRangeRefusesOtherShapesAndCounts) {
  expectAll(kNewYearsNight,
            {
                // The halves must have the same shape.
                {kUtc, R"(dateRange(1, "JAN"))", false},
                {kUtc, R"(dateRange("JAN", 2024))", false},
                {kUtc, R"(dateRange(1, "JAN", "FEB", 2024))", false},
                {kUtc, R"(dateRange(1, "JAN", 2024, "FEB", 2024, 1))", false},
                // Fields go day, month, year, without gaps.
                {kUtc, R"(dateRange("JAN", 1, "FEB", 1))", false},
                {kUtc, R"(dateRange(1, 2024, 31, 2024))", false},
                {kUtc, R"(dateRange(2024, "JAN", 2024, "FEB"))", false},
                {kUtc, R"(dateRange(1, 2, 3, 4))", false},
                {kUtc, R"(dateRange("JAN", "FEB", "MAR", "APR", "MAY", "JUN"))", false},
                {kUtc, R"(dateRange(1, "JAN", 2024, 31))", false},
                // Only 1, 2, 4 or 6 values.
                {kUtc, "dateRange(1, 2, 3)", false},
                {kUtc, R"(dateRange(1, "JAN", 2024, 2, "FEB"))", false},
                {kUtc, R"(dateRange(1, "JAN", 2024, 2, "FEB", 2024, 3))", false},
                {kUtc, R"(dateRange(1, "JAN", 2024, 2, "FEB", 2024, 3, "GMT"))", false},
                {kUtc, R"(dateRange(1, "jan", 2, "FEB"))", false},
            });
}

// Local time is 03:04:05 in UTC and 22:04:05 in New York. The range 2, 0, 3, 3 ends at 03:03:59,
// six seconds too early, while 2, 0, 3, 4 ends at 03:04:59 and matches. Wrapping ranges are tested
// by the gap they leave: 22, 5, 22, 4 leaves none, 22, 5, 22, 3 leaves out the minute 22:04, and
// 22, 4, 6, 22, 4, 4 leaves out just the second 22:04:05.
TEST_F(PacDatesTest, TimeRange) {
  expectAll(kNewYearsNight, {
                                {kUtc, "timeRange(3)", true},
                                {kUtc, "timeRange(4)", false},
                                {kNewYork, "timeRange(22)", true},
                                {kNewYork, R"(timeRange(3, "GMT"))", true},
                                {kNewYork, R"(timeRange(22, "GMT"))", false},
                                {kUtc, R"(timeRange("03"))", true},
                                // Two hours: h1:00:00 through h2:59:59.
                                {kUtc, "timeRange(3, 3)", true},
                                {kUtc, "timeRange(2, 3)", true},
                                {kUtc, "timeRange(0, 2)", false},
                                {kUtc, "timeRange(4, 23)", false},
                                // A start after the end wraps past midnight.
                                {kNewYork, "timeRange(21, 2)", true},
                                {kNewYork, "timeRange(23, 2)", false},
                                {kUtc, "timeRange(21, 3)", true},
                                {kUtc, "timeRange(21, 2)", false},
                                // Hours and minutes: h1:m1:00 through h2:m2:59.
                                {kUtc, "timeRange(3, 4, 3, 4)", true},
                                {kUtc, "timeRange(3, 5, 4, 0)", false},
                                {kUtc, "timeRange(2, 0, 3, 3)", false},
                                {kUtc, "timeRange(2, 0, 3, 4)", true},
                                {kNewYork, "timeRange(22, 5, 22, 4)", true},
                                {kNewYork, "timeRange(22, 5, 22, 3)", false},
                                // Hours, minutes and seconds, both ends included.
                                {kUtc, "timeRange(3, 4, 5, 3, 4, 5)", true},
                                {kUtc, "timeRange(3, 4, 6, 4, 0, 0)", false},
                                {kUtc, "timeRange(0, 0, 0, 3, 4, 4)", false},
                                {kUtc, "timeRange(0, 0, 0, 3, 4, 5)", true},
                                {kNewYork, "timeRange(22, 4, 6, 22, 4, 4)", false},
                                {kNewYork, "timeRange(23, 0, 0, 22, 4, 5)", true},
                                {kNewYork, R"(timeRange(3, 4, 5, 3, 4, 5, "GMT"))", true},
                                // Only 1, 2, 4 or 6 values, decimal digits only.
                                {kUtc, "timeRange()", false},
                                {kUtc, R"(timeRange("GMT"))", false},
                                {kUtc, "timeRange(1, 2, 3)", false},
                                {kUtc, "timeRange(0, 0, 0, 23, 59)", false},
                                {kUtc, "timeRange(0, 0, 0, 23, 59, 59, 0)", false},
                                {kUtc, R"(timeRange("3.0"))", false},
                                {kUtc, R"(timeRange(-3))", false},
                                {kUtc, R"(timeRange("three"))", false},
                                {kUtc, R"(timeRange(3, undefined))", false},
                            });
}

TEST_F(PacDatesTest, TheClockIsReadAtEachCall) {
  setenv("TZ", kUtc, 1);
  tzset();
  // Captured by reference below and declared before the evaluator, so it outlives the clock that
  // reads it.
  std::int64_t now = kNewYearsNight;
  Options options;
  options.clock = [&now] { return now; };
  auto created = testing_support::createEvaluator(options);
  ASSERT_TRUE(created.ok());
  ASSERT_FALSE(created.value->loadScript(
      "function FindProxyForURL() { return String(timeRange(3) && weekdayRange('MON')); }"));
  EXPECT_EQ(created.value->query("", "").value, "true");
  // Monday still holds an hour later, so the change to "false" comes from timeRange(3) alone. A
  // time remembered from loading or from the first query would still give "true".
  now += 3600;  // 04:04:05
  EXPECT_EQ(created.value->query("", "").value, "false");
}

}  // namespace
}  // namespace platform::pac
