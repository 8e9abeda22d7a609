// shExpMatch (glob.h): the default environment's glob, and the browsers'
// patterns answered without an engine, those left to one, and what the
// answers cost.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <new>
#include <random>
// GCC 12 warns, wrongly, of an uninitialised member deep inside <regex>'s
// automaton when it inlines with the sanitizers on.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <regex>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "glob.h"  // the evaluator's own header, reached through platform::pac_internal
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

namespace platform::pac::glob {
namespace {

const std::string kGrinning = "\xF0\x9F\x98\x80";  // U+1F600, two UTF-16 code units

// --- Shell patterns ---------------------------------------------------------

TEST(PacGlobTest, ShellPatternsAnsweredHere) {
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
    const ShExp answer = browserShExpMatch(c.str, c.pattern);
    EXPECT_EQ(answer.kind, c.matches ? ShExp::Kind::match : ShExp::Kind::noMatch)
        << c.str << " ~ " << c.pattern;
    EXPECT_TRUE(answer.source.empty()) << c.pattern;
  }
}

TEST(PacGlobTest, ShellPatternsLeftToTheEngine) {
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
    const ShExp answer = browserShExpMatch(c.str, c.pattern);
    EXPECT_EQ(answer.kind, ShExp::Kind::regexp) << c.str << " ~ " << c.pattern;
    EXPECT_EQ(answer.source, c.source) << c.str << " ~ " << c.pattern;
  }
}

// What the engine would answer, with ECMAScript expressions on ASCII texts:
// the native answer for plain patterns must agree with the expression that
// the same pattern gives (which a line terminator in `str` brings out).
TEST(PacGlobTest, ShellPatternsAgreeWithTheirExpression) {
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
    const ShExp native = browserShExpMatch(str, pattern);
    ASSERT_NE(native.kind, ShExp::Kind::regexp) << pattern;
    const ShExp expression = browserShExpMatch("\n", pattern);
    ASSERT_EQ(expression.kind, ShExp::Kind::regexp) << pattern;
    const bool expected = std::regex_search(str, std::regex(expression.source));
    ASSERT_EQ(native.kind == ShExp::Kind::match, expected) << str << " ~ " << pattern;
    matched += expected ? 1 : 0;
  }
  // Both answers came up often enough for the comparison to mean something.
  EXPECT_GT(matched, kRounds / 20);
  EXPECT_LT(matched, kRounds - kRounds / 20);
}

TEST(PacGlobTest, ShellPatternFastPathAllocatesNothing) {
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
    const ShExp answer = browserShExpMatch(str, pattern);
    const std::size_t after = allocationCount.load();
    EXPECT_NE(answer.kind, ShExp::Kind::regexp) << pattern;
    EXPECT_EQ(after, before) << str.substr(0, 40) << " ~ " << pattern;
  }
}

TEST(PacGlobTest, ShellPatternStaysQuadraticAtWorst) {
  const auto start = testing_support::processorTime();
  const std::string many(100000, 'a');
  EXPECT_EQ(browserShExpMatch(many, "*a*a*a*a*a*a*b").kind, ShExp::Kind::noMatch);
  EXPECT_EQ(browserShExpMatch(many + "b", "*a*a*a*a*a*a*b").kind, ShExp::Kind::match);
  std::string pairs;
  for (int i = 0; i < 25000; ++i) {
    pairs += kGrinning;
  }
  EXPECT_EQ(browserShExpMatch(pairs, "*?*?*?*?*?*?*c").kind, ShExp::Kind::noMatch);
  // Backtracking over every star would not end in years.
  EXPECT_LT(testing_support::processorTime() - start, std::chrono::seconds(5));
}

// The default environment's glob, on the shapes it answers without matching
// character by character (a name; `*` and a name) and on those it matches:
// a character beyond ASCII is one, whole, and a byte that begins no valid
// sequence is one too.
TEST(PacGlobTest, DefaultGlob) {
  struct Case {
    std::string str;
    std::string pattern;
    bool matches;
  };
  const std::vector<Case> cases = {
      {"www.example.com", "www.example.com", true},
      {"www.example.com", "www.example.co", false},
      {"www.example.co", "www.example.com", false},
      {"WWW.example.com", "www.example.com", false},
      {"caf\xc3\xa9", "caf\xc3\xa9", true},
      {"caf\xc3", "caf\xc3", true},  // a byte that begins no valid sequence
      {"caf\xc3", "caf\xc3\xa9", false},
      {"www.example.com", "*.example.com", true},
      {".example.com", "*.example.com", true},
      {"example.com", "*.example.com", false},
      {"\xc3\xa9.example.com", "*.example.com", true},
      {"x.example.comx", "*.example.com", false},
      {"", "*", true},
      {"", "", true},
      {"a", "", false},
      {"", "a", false},
      // `*` then a name beyond ASCII: only after whole characters, so never
      // inside the euro sign's three bytes.
      {"\xe2\x82\xac", "*\x82\xac", false},
      {"x\xe2\x82\xac", "*\xe2\x82\xac", true},
      {"\xe2\x82\xac", "?", true},
      {"\xe2\x82\xac", "???", false},
      // Other shapes, matched character by character.
      {"www.example.com", "www.*", true},
      {"www.example.com", "*example*", true},
      {"www.example.com", "*.example.?om", true},
      {"a*b", "a*b", true},
      {"mississippi", "m*iss*ppi", true},
      {"mississippi", "m*iss*pi*x", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(shExpMatch(c.str, c.pattern), c.matches) << c.str << " ~ " << c.pattern;
  }
}

// On ASCII without line terminators the default glob and the browsers' (on
// UTF-16 code units, written apart) give the same answer.
TEST(PacGlobTest, DefaultGlobAgreesWithTheBrowsersOnAscii) {
  std::mt19937 random(20261218);
  const std::string letters = "ab.*?";
  const auto pick = [&](std::size_t most, bool wild) {
    std::string out(random() % (most + 1), 'a');
    for (char& c : out) {
      c = letters[random() % (wild ? letters.size() : 3)];
    }
    return out;
  };
  for (int i = 0; i < 20000; ++i) {
    const std::string str = pick(8, false);
    std::string pattern = pick(6, true);
    if (i % 3 == 0) {
      pattern.insert(0, 1, '*');  // the shape of most patterns
    }
    const ShExp browsers = browserShExpMatch(str, pattern);
    ASSERT_NE(browsers.kind, ShExp::Kind::regexp) << pattern;
    ASSERT_EQ(shExpMatch(str, pattern), browsers.kind == ShExp::Kind::match)
        << str << " ~ " << pattern;
  }
}

// The answer that keeps the last plain subject gives what the general one
// gives, whatever subject came before: a subject kept from an earlier call
// never stands in for a different one.
TEST(PacGlobTest, KeptSubjectNeverChangesTheAnswer) {
  struct Case {
    std::string str;
    std::string pattern;
  };
  const std::vector<Case> calls = {
      {"www.example.com", "*.example.com"},
      {"www.example.com", "*.example.org"},
      {"www.example.com\n", "*.example.com"},  // a line terminator: the engine's
      {"www.example.com", "*.example.com"},
      {"www.example.co", "*.example.com"},      // a prefix of the kept subject
      {"www.example.comx", "*.example.com"},    // and one longer
      {"caf\xc3\xa9.example", "caf?.example"},  // beyond ASCII
      {"cafe.example", "caf?.example"},
      {"a(b", "a(b"},                       // the syntax of regular expressions
      {"abcdefghijklmnopq", "abcdefgh*q"},  // longer than a word
      {"abcdefghijklmnopr", "abcdefgh*q"},
      {"", "*"},
      {"", ""},
  };
  std::string kept;
  for (const Case& c : calls) {
    const ShExp general = browserShExpMatch(c.str, c.pattern);
    const ShExp fast = browserShExpMatch(c.str, c.pattern, kept);
    EXPECT_EQ(fast.kind, general.kind) << c.str << " ~ " << c.pattern;
    EXPECT_EQ(fast.source, general.source) << c.str << " ~ " << c.pattern;
  }
}

}  // namespace
}  // namespace platform::pac::glob
