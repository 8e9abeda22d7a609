// The browsers' PAC helpers on texts (browser.h): address literals, their
// sorting and prefixes, host names, shell patterns and the date helpers.
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <optional>
#include <random>
// GCC 12 warns, wrongly, of an uninitialised member deep inside <regex>'s
// automaton when it inlines with the sanitizers on.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <regex>
#pragma GCC diagnostic pop
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "browser.h"  // the evaluator's own header, reached through its test library
#include "support/processor_time.h"

// Every allocation of this program counted, so that a test can show that a
// call makes none.
namespace {
std::atomic<std::size_t> allocationCount{0};
}  // namespace

// The replacements pair malloc with free themselves; the compiler, seeing
// free reached from a delete of memory that a new gave, would warn.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
  ++allocationCount;
  if (void* block = std::malloc(size == 0 ? 1 : size)) {
    return block;
  }
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t& /*tag*/) noexcept {
  ++allocationCount;
  return std::malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
  return operator new(size, tag);
}
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t /*size*/) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t /*size*/) noexcept { std::free(block); }
void operator delete(void* block, const std::nothrow_t& /*tag*/) noexcept { std::free(block); }
void operator delete[](void* block, const std::nothrow_t& /*tag*/) noexcept { std::free(block); }
#pragma GCC diagnostic pop

namespace platform::pac::browser {
namespace {

using dates::CivilTime;

const std::string kGrinning = "\xF0\x9F\x98\x80";  // U+1F600, two UTF-16 code units

// --- Address literals -------------------------------------------------------

TEST(PacBrowserTest, AddressLiteralsParseAndFormatCanonically) {
  struct Case {
    std::string text;
    std::optional<std::string> canonical;  // nothing: not a literal
  };
  const std::vector<Case> cases = {
      // IPv4 as inet_pton reads it.
      {"1.2.3.4", "1.2.3.4"},
      {"0.0.0.0", "0.0.0.0"},
      {"255.255.255.255", "255.255.255.255"},
      {"256.1.1.1", std::nullopt},
      {"01.2.3.4", std::nullopt},  // a leading zero
      {"1.2.3.00", std::nullopt},
      {"1.2.3", std::nullopt},
      {"1.2.3.4.5", std::nullopt},
      {"1..3.4", std::nullopt},
      {"1.2.3.4 ", std::nullopt},
      {"0x1.2.3.4", std::nullopt},
      {"1.2.3.+4", std::nullopt},
      {"", std::nullopt},
      // IPv6: lower case, leading zeros dropped, the longest zero run as `::`.
      {"::", "::"},
      {"0:0:0:0:0:0:0:0", "::"},
      {"::1", "::1"},
      {"1::", "1::"},
      {"2001:DB8::1", "2001:db8::1"},
      {"2001:0db8:0000:0000:0000:0000:0000:0001", "2001:db8::1"},
      {"0000::01", "::1"},
      // Ties go to the first run; a longer later run wins; one zero group stays.
      {"1:0:0:2:0:0:3:4", "1::2:0:0:3:4"},
      {"1:0:0:2:0:0:0:3", "1:0:0:2::3"},
      {"1:0:2:3:4:5:6:7", "1:0:2:3:4:5:6:7"},
      {"1:2:3:4:5:6:7::", "1:2:3:4:5:6:7:0"},  // `::` may stand for one group
      {"::2:3:4:5:6:7:8", "0:2:3:4:5:6:7:8"},
      {"fe80:0:0:0:0:0:0:0", "fe80::"},
      // An IPv4 tail; only the mapped form is written with one.
      {"::ffff:1.2.3.4", "::ffff:1.2.3.4"},
      {"::FFFF:0102:0304", "::ffff:1.2.3.4"},
      {"0:0:0:0:0:ffff:0:0", "::ffff:0.0.0.0"},
      {"::1.2.3.4", "::102:304"},
      {"::ffff:0:1.2.3.4", "::ffff:0:102:304"},
      {"64:ff9b::192.0.2.33", "64:ff9b::c000:221"},
      {"1:2:3:4:5:6:1.2.3.4", "1:2:3:4:5:6:102:304"},
      // Not IPv6 literals.
      {"1:2:3:4:5:6:7", std::nullopt},
      {"1:2:3:4:5:6:7:8:9", std::nullopt},
      {"1:2:3:4:5:6:7:8::", std::nullopt},  // `::` standing for no group
      {"1:2:3:4:5:6::1.2.3.4", std::nullopt},
      {"1:2:3:4:5:6:7:1.2.3.4", std::nullopt},
      {"1::2::3", std::nullopt},
      {":1::2", std::nullopt},
      {"1::2:", std::nullopt},
      {":::", std::nullopt},
      {"1:::2", std::nullopt},
      {"12345::", std::nullopt},
      {"00000::1", std::nullopt},
      {"::g", std::nullopt},
      {"::1.2.3", std::nullopt},
      {"::01.2.3.4", std::nullopt},
      {"::256.1.1.1", std::nullopt},
      {"::1.2.3.4:5", std::nullopt},
      {"1.2.3.4::", std::nullopt},
      {"[::1]", std::nullopt},
      {"fe80::1%eth0", std::nullopt},
      {":", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto parsed = parseIpLiteral(c.text);
    ASSERT_EQ(parsed.has_value(), c.canonical.has_value()) << c.text;
    if (!parsed) {
      continue;
    }
    EXPECT_EQ(formatIpAddress(*parsed), *c.canonical) << c.text;
    // The canonical text reads back as the same address.
    const auto again = parseIpLiteral(*c.canonical);
    ASSERT_TRUE(again.has_value()) << c.text;
    EXPECT_EQ(again->v6, parsed->v6) << c.text;
    EXPECT_EQ(again->bytes, parsed->bytes) << c.text;
  }
}

TEST(PacBrowserTest, AddressLiteralBytes) {
  const auto v4 = parseIpLiteral("192.168.0.1");
  ASSERT_TRUE(v4.has_value());
  EXPECT_FALSE(v4->v6);
  EXPECT_EQ(v4->bytes, (std::array<std::uint8_t, 16>{192, 168, 0, 1}));

  const auto mapped = parseIpLiteral("::ffff:192.168.0.1");
  ASSERT_TRUE(mapped.has_value());
  EXPECT_TRUE(mapped->v6);
  EXPECT_EQ(mapped->bytes, (std::array<std::uint8_t, 16>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff,
                                                         192, 168, 0, 1}));

  const auto tail = parseIpLiteral("1:2::3:4");
  ASSERT_TRUE(tail.has_value());
  EXPECT_EQ(tail->bytes,
            (std::array<std::uint8_t, 16>{0, 1, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 4}));
}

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

// --- Shell patterns ---------------------------------------------------------

TEST(PacBrowserTest, ShellPatternsAnsweredHere) {
  struct Case {
    std::string str;
    std::string pattern;
    bool matches;
  };
  const std::vector<Case> cases = {
      {"http://x.example.com/a", "*.example.com/*", true},
      {"http://example.com/a", "*.example.com/*", false},
      {"a.b", "a.b", true},
      {"axb", "a.b", false},  // `.` is escaped
      {"abc", "a?c", true},
      {"ac", "a?c", false},
      {"abbc", "a?c", false},
      {"ABC", "abc", false},
      {"", "*", true},
      {"", "", true},
      {"a", "", false},
      {"", "?", false},
      {"mississippi", "m*iss*ppi", true},
      {"mississippi", "m*iss*pi*x", false},
      {"abcabd", "*ab?", true},
      // Characters with no meaning of their own in an expression.
      {"a-b,c/d=e:f!g", "a-b,c/d=e:f!g", true},
      {"a b", "a?b", true},
      {"a%20b", "a%20b", true},
      // `?` takes one UTF-16 code unit: a character beyond U+FFFF is two.
      {"\xC3\xA9", "?", true},      // U+00E9
      {"\xE2\x82\xAC", "?", true},  // U+20AC
      {kGrinning, "?", false},
      {kGrinning, "??", true},
      {kGrinning, "???", false},
      {"x" + kGrinning + "y", "x??y", true},
      {"x" + kGrinning + "y", "x?y", false},
      {kGrinning + "b", "?*b", true},  // `*` takes the second half
      {kGrinning + kGrinning, "*?" + kGrinning, true},
      {kGrinning + kGrinning, "?" + kGrinning + "?", false},
      {kGrinning, kGrinning, true},
      {kGrinning, "*", true},
      {"caf\xC3\xA9", "cafe", false},
      // A byte of no valid sequence reaches the engine as U+FFFD, one unit.
      {"\xFF", "?", true},
      {"\xFF", "\xEF\xBF\xBD", true},
      {"\xE2\x82", "??", true},
      // U+2027 is no line terminator.
      {"a\xE2\x80\xA7"
       "b",
       "a?b", true},
  };
  for (const Case& c : cases) {
    const ShExp answer = shExpMatch(c.str, c.pattern);
    EXPECT_EQ(answer.kind, c.matches ? ShExp::Kind::match : ShExp::Kind::noMatch)
        << c.str << " ~ " << c.pattern;
    EXPECT_TRUE(answer.source.empty()) << c.pattern;
  }
}

TEST(PacBrowserTest, ShellPatternsLeftToTheEngine) {
  struct Case {
    std::string str;
    std::string pattern;
    std::string source;
  };
  const std::vector<Case> cases = {
      // Expression syntax in the pattern keeps its meaning.
      {"bx", "[a-c]x", "^[a-c]x$"},
      {"aaa", "a+", "^a+$"},
      {"y", "(x|y)", "^(x|y)$"},
      {"x", "x|y", "^x|y$"},
      {"aa", "a{2}", "^a{2}$"},
      {"x^y$", "x^y$", "^x^y$$"},
      {"a.c", "*.[ch]", "^.*\\.[ch]$"},
      // A backslash escapes what follows, and what `.`, `*` and `?` became.
      {"a\\xb", "a\\.b", "^a\\\\.b$"},
      {"...", "\\*", "^\\.*$"},
      {"a", "\\?", "^\\.$"},
      {"a", "\\d", "^\\d$"},
      {"a", "a]", "^a]$"},
      {"a", "a}", "^a}$"},
      {"a", "[", "^[$"},  // the engine throws on building it
      // A line terminator in `str`: `.` does not match it.
      {"a\nb", "*", "^.*$"},
      {"a\rb", "a?b", "^a.b$"},
      {"a\xE2\x80\xA8"
       "b",
       "*", "^.*$"},
      {"a\xE2\x80\xA9"
       "b",
       "a.b", "^a\\.b$"},
      {"\n", "", "^$"},
  };
  for (const Case& c : cases) {
    const ShExp answer = shExpMatch(c.str, c.pattern);
    EXPECT_EQ(answer.kind, ShExp::Kind::regexp) << c.str << " ~ " << c.pattern;
    EXPECT_EQ(answer.source, c.source) << c.str << " ~ " << c.pattern;
  }
}

// What the engine would answer, with ECMAScript expressions on ASCII texts:
// the native answer for plain patterns must agree with the expression that
// the same pattern gives (which a line terminator in `str` brings out).
TEST(PacBrowserTest, ShellPatternsAgreeWithTheirExpression) {
  std::mt19937 random(20240101);
  const auto randomText = [&](std::string_view alphabet, std::size_t maxLength) {
    std::string out(random() % (maxLength + 1), ' ');
    for (char& c : out) {
      c = alphabet[random() % alphabet.size()];
    }
    return out;
  };
  int matched = 0;
  constexpr int kRounds = 3000;
  for (int i = 0; i < kRounds; ++i) {
    const std::string str = randomText("ab.", 8);
    const std::string pattern = randomText("ab.*?", 6);
    const ShExp native = shExpMatch(str, pattern);
    ASSERT_NE(native.kind, ShExp::Kind::regexp) << pattern;
    const ShExp expression = shExpMatch("\n", pattern);
    ASSERT_EQ(expression.kind, ShExp::Kind::regexp) << pattern;
    const bool expected = std::regex_search(str, std::regex(expression.source));
    ASSERT_EQ(native.kind == ShExp::Kind::match, expected) << str << " ~ " << pattern;
    matched += expected ? 1 : 0;
  }
  // Both answers came up often enough for the comparison to mean something.
  EXPECT_GT(matched, kRounds / 20);
  EXPECT_LT(matched, kRounds - kRounds / 20);
}

TEST(PacBrowserTest, ShellPatternFastPathAllocatesNothing) {
  const std::string longHost(4096, 'a');
  const std::vector<std::pair<std::string, std::string>> calls = {
      {"http://www.example.com/index.html", "*.example.com/*"},
      {"http://www.example.com/index.html", "*.example.org/*"},
      {longHost, "*a*a*b"},
      {"x" + kGrinning + "y", "x??y"},
      {"caf\xC3\xA9", "caf?"},
  };
  for (const auto& [str, pattern] : calls) {
    const std::size_t before = allocationCount.load();
    const ShExp answer = shExpMatch(str, pattern);
    const std::size_t after = allocationCount.load();
    EXPECT_NE(answer.kind, ShExp::Kind::regexp) << pattern;
    EXPECT_EQ(after, before) << str.substr(0, 40) << " ~ " << pattern;
  }
}

TEST(PacBrowserTest, ShellPatternStaysQuadraticAtWorst) {
  const auto start = testing_support::processorTime();
  const std::string many(100000, 'a');
  EXPECT_EQ(shExpMatch(many, "*a*a*a*a*a*a*b").kind, ShExp::Kind::noMatch);
  EXPECT_EQ(shExpMatch(many + "b", "*a*a*a*a*a*a*b").kind, ShExp::Kind::match);
  std::string pairs;
  for (int i = 0; i < 25000; ++i) {
    pairs += kGrinning;
  }
  EXPECT_EQ(shExpMatch(pairs, "*?*?*?*?*?*?*c").kind, ShExp::Kind::noMatch);
  // Backtracking over every star would not end in years.
  EXPECT_LT(testing_support::processorTime() - start, std::chrono::seconds(5));
}

// --- Dotted quads -----------------------------------------------------------

TEST(PacBrowserTest, DottedQuads) {
  struct Case {
    std::string text;
    std::optional<std::uint32_t> value;
  };
  const std::vector<Case> cases = {
      {"10.0.0.1", 0x0A000001},
      {"255.255.255.255", 0xFFFFFFFF},
      {"0.0.0.0", 0},
      // Leading zeros are allowed and read as decimal, not octal: 10.0.0.1.
      {"010.0.0.1", 0x0A000001},
      {"1.2.3.004", 0x01020304},
      {"0001.2.3.4", std::nullopt},  // four digits
      {"256.0.0.1", std::nullopt},
      {"1.2.3", std::nullopt},
      {"1.2.3.4.5", std::nullopt},
      {"1.2.3.", std::nullopt},
      {"1.2.3.4 ", std::nullopt},
      {" 1.2.3.4", std::nullopt},
      {"0x1.2.3.4", std::nullopt},
      {"-1.2.3.4", std::nullopt},
      {"::1", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(dottedQuad(c.text), c.value) << c.text;
    EXPECT_EQ(isValidIpAddress(c.text), c.value.has_value()) << c.text;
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
