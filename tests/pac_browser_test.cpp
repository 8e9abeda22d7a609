// The browsers' PAC helpers on texts (browser.h): address lists and
// prefixes, host names, convert_addr and the date helpers.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "browser.h"  // the evaluator's own header, reached through platform::pac_internal
#include "dates.h"

namespace platform::pac::browser {
namespace {

using dates::CivilTime;

// --- Address lists and prefixes ---------------------------------------------

TEST(PacBrowserTest, SortIpAddressList) {
  struct Case {
    std::string list;
    std::optional<std::string> sorted;  // nothing: the helper's false
  };
  const std::vector<Case> cases = {
      {"10.2.3.9;2001:4898:28:3:201:2ff:feea:fc14;::1;127.0.0.1;::9",
       "::1;::9;2001:4898:28:3:201:2ff:feea:fc14;10.2.3.9;127.0.0.1"},
      {"1.2.3.4", "1.2.3.4"},
      // By bytes, not by text.
      {"10.0.0.1;9.0.0.1", "9.0.0.1;10.0.0.1"},
      {"::a;::9;::10", "::9;::a;::10"},
      // IPv6 first, an IPv4-mapped address too.
      {"1.2.3.4;::ffff:1.2.3.4", "::ffff:1.2.3.4;1.2.3.4"},
      {"255.255.255.255;::", "::;255.255.255.255"},
      // Written canonically; equal addresses both kept.
      {"2001:DB8:0:0::1;2001:db8::1", "2001:db8::1;2001:db8::1"},
      {"1.1.1.1;1.1.1.1", "1.1.1.1;1.1.1.1"},
      // Spaces and tabs go wherever they are.
      {" 1.2.3.4 ;\t::1\t", "::1;1.2.3.4"},
      {"1 0.0.0.1;2.0.0.1", "2.0.0.1;10.0.0.1"},
      // Nothing to sort, or a piece that is no literal.
      {"", std::nullopt},
      {" \t ", std::nullopt},
      {";", std::nullopt},
      {"1.2.3.4;", std::nullopt},
      {";1.2.3.4", std::nullopt},
      {"1.2.3.4;;5.6.7.8", std::nullopt},
      {"1.2.3.4;www.example.com", std::nullopt},
      {"010.0.0.1", std::nullopt},
      {"1.2.3.4;\n5.6.7.8", std::nullopt},  // only spaces and tabs are removed
      {"1.2.3.4,5.6.7.8", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sortIpAddressList(c.list), c.sorted) << c.list;
  }
}

TEST(PacBrowserTest, IsInNetEx) {
  struct Case {
    std::string ip;
    std::string prefix;
    bool expected;
  };
  const std::vector<Case> cases = {
      {"198.95.249.79", "198.95.249.79/32", true},
      {"198.95.249.80", "198.95.249.79/32", false},
      {"198.95.115.10", "198.95.0.0/16", true},
      {"198.96.115.10", "198.95.0.0/16", false},
      {"3ffe:8311:ffff:abcd:1234:5678:9abc:def0", "3ffe:8311:ffff::/48", true},
      {"3ffe:8311:fffe::1", "3ffe:8311:ffff::/48", false},
      // Prefixes that end inside a byte.
      {"10.255.0.0", "10.254.0.0/15", true},
      {"10.253.0.0", "10.254.0.0/15", false},
      {"2001:db8::1", "2001:db9::/31", true},
      {"2001:dba::1", "2001:db9::/31", false},
      // The whole space and a single address.
      {"1.2.3.4", "0.0.0.0/0", true},
      {"::", "::/128", true},
      {"::1", "::/128", false},
      // The two families through the IPv4-mapped form.
      {"::ffff:10.1.2.3", "10.0.0.0/8", true},
      {"::ffff:11.1.2.3", "10.0.0.0/8", false},
      {"10.1.2.3", "::ffff:10.0.0.0/104", true},
      {"11.1.2.3", "::ffff:10.0.0.0/104", false},
      {"1.2.3.4", "::/0", true},
      {"::1", "0.0.0.0/0", false},  // ::1 is not ::ffff:0:1
      {"::1.2.3.4", "1.2.3.0/24", false},
      // The prefix's own bits past its length do not matter.
      {"1.2.3.4", "1.2.3.99/24", true},
      // Leading zeros in the length read as decimal.
      {"1.2.3.4", "1.2.3.4/032", true},
      // Bad lengths.
      {"1.2.3.4", "1.2.3.0/33", false},
      {"::1", "::/129", false},
      {"1.2.3.4", "1.2.3.0/", false},
      {"1.2.3.4", "1.2.3.0/x", false},
      {"1.2.3.4", "1.2.3.0/-1", false},
      {"1.2.3.4", "1.2.3.0/+24", false},
      {"1.2.3.4", "1.2.3.0/ 24", false},
      {"1.2.3.4", "1.2.3.0/24/8", false},
      {"1.2.3.4", "1.2.3.0/4294967320", false},  // 2^32 + 24
      {"1.2.3.4", "1.2.3.0", false},
      // Bad addresses on either side; names are never looked up.
      {"1.2.3.4", "/0", false},
      {"1.2.3.4", "01.2.3.0/8", false},
      {"1.2.3.4", "example.com/0", false},
      {"localhost", "127.0.0.0/8", false},
      {"010.1.2.3", "10.0.0.0/8", false},
      {"", "0.0.0.0/0", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isInNetEx(c.ip, c.prefix), c.expected) << c.ip << " in " << c.prefix;
  }
}

TEST(PacBrowserTest, PlainHostNames) {
  struct Case {
    std::string host;
    bool chromium;
    bool firefox;
  };
  const std::vector<Case> cases = {
      {"www", true, true},
      {"localhost", true, true},
      {"", true, true},
      {"www.example.com", false, false},
      {"trailing.", false, false},
      {"1.2.3.4", false, false},
      // inet_pton takes no bare number for an address.
      {"1234", true, true},
      // IPv6 literals have no dot but are no plain names to Chromium.
      {"::1", false, false},
      {"::", false, false},
      {"fe80::1", false, false},
      {"1:2:3:4:5:6:7:8", false, false},
      {"::ffff:1.2.3.4", false, false},
      // Colons without an address: Firefox still says no.
      {"dead:beef", true, false},
      {"a:b:c", true, false},
      {"[::1]", true, false},
      {"fe80::1%eth0", true, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(chromiumIsPlainHostName(c.host), c.chromium) << c.host;
    EXPECT_EQ(firefoxIsPlainHostName(c.host), c.firefox) << c.host;
  }
}

TEST(PacBrowserTest, ConvertAddr) {
  struct Case {
    std::string text;
    double expected;
  };
  const std::vector<Case> cases = {
      {"192.168.0.1", -1062731775},
      {"127.0.0.1", 2130706433},
      {"0.0.0.0", 0},
      {"255.255.255.255", -1},
      {"1.2.3.4", 16909060},
      // Missing parts count 0, parts past the fourth are not read.
      {"1.2.3", 16909056},
      {"1", 16777216},
      {"1.2.3.4.5", 16909060},
      {"", 0},
      {"...", 0},
      // Each part modulo 256, as the language's bit operators take it.
      {"256.1.1.1", 65793},
      {"-1.0.0.0", -16777216},
      {"4294967297.0.0.0", 16777216},  // 2^32 + 1
      // Parts as Number() reads a text.
      {"010.0.0.1", 167772161},  // decimal, not octal
      {"0x10.0.0.1", 268435457},
      {"0X1f.0.0.0", 520093696},
      {"0o17.0.0.0", 251658240},
      {"0b11.0.0.0", 50331648},
      {"1e2.0.0.0", 1677721600},
      {"+3.0.0.0", 50331648},
      {"Infinity.0.0.1", 1},
      {"-0x1.0.0.1", 1},  // a signed hex text is NaN
      {"0x.0.0.1", 1},
      {"a.b.c.d", 0},
      {"1a.0.0.1", 1},
      {" 1 .\t2\n.3.4", 16909060},
      {"\xC2\xA0"
       "1.2.3.4",
       16909060},  // U+00A0 is white space to the language
      {"\xC2\x85"
       "1.2.3.4",
       131844},            // U+0085 is not: the first part is NaN
      {"1e400.0.0.1", 1},  // Infinity
      // Past 2^53 the nearest double is what the bits come from: 2^53 + 3
      // rounds to 2^53 + 4, in either base.
      {"0x20000000000003.0.0.0", 67108864},
      {"9007199254740995.0.0.0", 67108864},
      // 2^57 + 24 rounds to 2^57 + 32, not to 2^57 as rounding digit by
      // digit would.
      {"0x200000000000018.0.0.0", 536870912},
      {"144115188075855896.0.0.0", 536870912},
      {"0x" + std::string(80, 'f') + ".0.0.2", 2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(convertAddr(c.text), c.expected) << c.text;
  }
}

// --- Dates ------------------------------------------------------------------

// Sunday 2023-12-31 22:04:05 in New York, which is Monday 2024-01-01
// 03:04:05 UTC.
constexpr CivilTime kLocal{2023, 12, 31, 0, 22, 4, 5};
constexpr CivilTime kUtc{2024, 1, 1, 1, 3, 4, 5};
// A Wednesday, the same both ways.
constexpr CivilTime kWednesday{2024, 1, 3, 3, 12, 0, 0};

struct DateCase {
  std::vector<std::string_view> args;
  bool expected;
  const CivilTime* local = &kLocal;
  const CivilTime* utc = &kUtc;
};

std::string describe(const std::vector<std::string_view>& args) {
  std::string out = "(";
  for (std::size_t i = 0; i < args.size(); ++i) {
    out += (i > 0 ? ", " : "");
    out += args[i];
  }
  return out + ")";
}

using DateHelper = DateAnswer (*)(std::span<const std::string_view>, const CivilTime&,
                                  const CivilTime&);

void expectDates(DateHelper helper, const std::vector<DateCase>& cases) {
  for (const DateCase& c : cases) {
    const DateAnswer answer = helper(c.args, *c.local, *c.utc);
    EXPECT_EQ(answer.value, c.expected) << describe(c.args);
    EXPECT_EQ(answer.thrown, std::nullopt) << describe(c.args);
  }
}

TEST(PacBrowserTest, WeekdayRange) {
  expectDates(weekdayRange, {
                                {{"SUN"}, true},
                                {{"MON"}, false},
                                {{"MON", "GMT"}, true},
                                {{"SUN", "GMT"}, false},
                                {{"SUN", "SUN"}, true},
                                {{"MON", "SAT"}, false},
                                {{"SUN", "MON"}, true},
                                // A first day after the second wraps past Saturday.
                                {{"FRI", "MON"}, true},
                                {{"FRI", "MON", "GMT"}, true},
                                {{"SAT", "SUN"}, true},
                                {{"TUE", "SUN", "GMT"}, false},
                                {{"FRI", "MON"}, false, &kWednesday, &kWednesday},
                                {{"MON", "FRI"}, true, &kWednesday, &kWednesday},
                                {{"THU", "TUE"}, false, &kWednesday, &kWednesday},
                                {{"WED", "TUE"}, true, &kWednesday, &kWednesday},
                                // Upper-case names only; `GMT` only as the last argument.
                                {{"sun"}, false},
                                {{"Sun"}, false},
                                {{"mon", "GMT"}, false},
                                {{"SUN", "gmt"}, false},
                                {{"GMT", "MON"}, false},
                                {{"GMT", "SUN"}, false},
                                {{"MON", "GMT", "GMT"}, false},
                                {{"XYZ", "SUN"}, false},
                                {{"SUN", "XYZ"}, false},
                                // One or two names.
                                {{}, false},
                                {{"GMT"}, false},
                                {{"SUN", "MON", "TUE"}, false},
                            });
}

TEST(PacBrowserTest, DateRange) {
  expectDates(dateRange, {
                             {{"31"}, true},
                             {{"1"}, false},
                             {{"1", "GMT"}, true},
                             {{"DEC"}, true},
                             {{"JAN", "GMT"}, true},
                             {{"2023"}, true},
                             {{"2024", "GMT"}, true},
                             // Days and months wrap, years do not.
                             {{"30", "2"}, true},
                             {{"NOV", "JAN"}, true},
                             {{"JAN", "NOV"}, false},
                             {{"15", "DEC", "15", "JAN", "GMT"}, true},
                             {{"2024", "2023"}, false},
                             {{"DEC", "2023", "JAN", "2024"}, true},
                             {{"1", "JAN", "2024", "2", "JAN", "2024"}, false},
                             {{"1", "JAN", "2024", "2", "JAN", "2024", "GMT"}, true},
                             // Upper-case names only; `GMT` only as the last argument.
                             {{"dec"}, false},
                             {{"Dec"}, false},
                             {{"31", "gmt"}, false},
                             {{"GMT", "31"}, false},
                             {{"31", "GMT", "GMT"}, false},
                             // Values that cannot be read, and other counts.
                             {{"x"}, false},
                             {{"31.0"}, false},
                             {{}, false},
                             {{"GMT"}, false},
                             {{"1", "2", "3"}, false},
                             {{"1", "JAN", "2024", "GMT"}, false},
                         });
}

TEST(PacBrowserTest, TimeRange) {
  expectDates(timeRange, {
                             // One hour.
                             {{"22"}, true},
                             {{"3"}, false},
                             {{"3", "GMT"}, true},
                             {{"22", "GMT"}, false},
                             // Values read as numbers.
                             {{" 22 "}, true},
                             {{"22.0"}, true},
                             {{"0x16"}, true},
                             {{"22x"}, false},
                             {{"22.5"}, false},
                             // Two hours: the second is not included, and nothing wraps.
                             {{"22", "23"}, true},
                             {{"21", "22"}, false},
                             {{"22", "22"}, false},
                             {{"21.5", "22.5"}, true},
                             {{"22", "2"}, false},
                             {{"3", "4", "GMT"}, true},
                             {{"GMT", "23"}, false},  // `GMT` not last is a value, NaN
                             {{"22", "gmt"}, false},
                             // Hours and minutes, through the last second of the end minute.
                             {{"22", "4", "22", "4"}, true},
                             {{"22", "0", "22", "3"}, false},
                             {{"22", "5", "22", "59"}, false},
                             {{"21", "0", "22", "4"}, true},
                             {{"22", "0", "1", "0"}, true},  // past midnight
                             {{"23", "0", "1", "0"}, false},
                             {{"3", "0", "3", "5", "GMT"}, true},
                             {{"x", "0", "23", "59"}, false},
                             // Hours, minutes and seconds, both ends included.
                             {{"22", "4", "5", "22", "4", "5"}, true},
                             {{"22", "4", "6", "23", "0", "0"}, false},
                             {{"21", "0", "0", "22", "4", "4"}, false},
                             {{"23", "0", "0", "22", "4", "5"}, true},  // past midnight
                             {{"23", "0", "0", "22", "4", "4"}, false},
                             {{"3", "4", "5", "3", "4", "5", "GMT"}, true},
                             {{"1", "2", "3", "4", "GMT", "6"}, false},
                         });
}

TEST(PacBrowserTest, TimeRangeThrowsOnOtherCounts) {
  const std::vector<std::vector<std::string_view>> calls = {
      {},
      {"GMT"},
      {"1", "2", "3"},
      {"1", "2", "GMT", "GMT"},
      {"1", "2", "3", "4", "5"},
      {"1", "2", "3", "4", "5", "GMT"},
      {"1", "2", "3", "4", "5", "6", "7"},
  };
  for (const auto& args : calls) {
    const DateAnswer answer = timeRange(args, kLocal, kUtc);
    EXPECT_FALSE(answer.value) << describe(args);
    EXPECT_EQ(answer.thrown, "timeRange: bad number of arguments") << describe(args);
  }
}

}  // namespace
}  // namespace platform::pac::browser
