// The PAC helper functions and the script environment, driven through scripts.
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/pac/options.h"
#include "platform/pac/pac.h"
#include "support/pac_engine.h"
#include "support/processor_time.h"

namespace platform::pac {
namespace {

// Names the test resolver knows; every other name does not resolve.
const std::map<std::string, std::string> kZone = {
    {"intranet", "10.1.2.3"},
    {"box", "192.168.1.20"},
    {"garbled", "not-an-address"},
    {"\xF0\x9F\x98\x80.example", "10.9.9.9"},
};

// The match is on the exact bytes of the name, with no case folding or trimming. An entry need not
// hold a usable address: "garbled" resolves successfully to text that is no address, which lets a
// test tell a failed lookup from an unusable answer.
std::optional<std::string> zoneResolver(const std::string& name) {
  const auto found = kZone.find(name);
  if (found == kZone.end()) {
    return std::nullopt;
  }
  return found->second;
}

// Every source the evaluator reads from is fixed here, so results do not depend on the machine.
// The host name "box" is itself in kZone, so myIpAddress() comes out as 192.168.1.20. Tests that
// need another world take a copy and replace single members before creating the evaluator.
Options testOptions() {
  Options options;
  options.resolver = zoneResolver;
  options.hostName = [] { return std::optional<std::string>("box"); };
  options.clock = [] { return std::int64_t{0}; };
  options.console = [](std::string_view) {};
  return options;
}

// What FindProxyForURL answers when its body is `body`, or a marked failure.
std::string answer(const std::string& body, Options options = testOptions(),
                   std::string_view url = "http://www.example.com/",
                   std::string_view host = "www.example.com") {
  // Each call builds its own evaluator, so no global, remembered lookup or redefined helper
  // carries over from one expression to the next.
  auto created = testing_support::createEvaluator(std::move(options));
  if (!created.ok()) {
    // The prefix names the stage that failed. Failures come back as ordinary text, so a comparison
    // against an expected value fails with the reason printed, and a test can also expect a
    // failure by its exact text.
    return "create failed: " + created.error->error.text();
  }
  // The body sits on lines of its own, so a trailing line comment in it cannot swallow the closing
  // brace. loadScript returns an optional failure: a value here means the script was rejected.
  if (auto failure =
          created.value->loadScript("function FindProxyForURL(url, host) {\n" + body + "\n}")) {
    return "load failed: " + failure->error.text();
  }
  auto result = created.value->query(url, host);
  if (!result.ok()) {
    return "query failed: " + result.error->error.text();
  }
  return result.value;
}

// String() turns any result into text, so booleans, numbers and undefined can all be compared as
// strings. It also hides the type: false and "false" look alike, which is why some cases ask for
// typeof instead.
std::string valueOf(const std::string& expression, Options options = testOptions()) {
  return answer("return String(" + expression + ");", std::move(options));
}

// The expression is JavaScript source; the expected text is what String() makes of its value.
struct Case {
  std::string expression;
  std::string expected;
};

// The options are copied for each case, because the callee moves its own copy into the evaluator.
// The expression is streamed into the message, since the values alone, often just true and false,
// would not tell which row failed.
void expectAll(const std::vector<Case>& cases, const Options& options = testOptions()) {
  for (const Case& c : cases) {
    EXPECT_EQ(valueOf(c.expression, options), c.expected) << c.expression;
  }
}

// A missing argument is read as the text "undefined", which explains rows such as
// dnsDomainIs("undefined") being true: the text ends with itself. dnsDomainLevels counts dots, so
// 1.5 becomes "1.5" and gives 1. dnsDomainIs is a plain, case-sensitive suffix test that needs no
// dot at the boundary, and an empty suffix fits every host. localHostOrDomainIs wants the full
// name or exactly the part before the first dot: "ww" fails, while "" fits ".example.com".
TEST(PacHelpersTest, HostNameHelpers) {
  expectAll({
      {R"(isPlainHostName("www"))", "true"},
      {R"(isPlainHostName("www.example.com"))", "false"},
      {R"(isPlainHostName(""))", "true"},
      {R"(isPlainHostName("trailing."))", "false"},
      {R"(isPlainHostName())", "true"},  // the text "undefined"
      {R"(dnsDomainLevels("www"))", "0"},
      {R"(dnsDomainLevels("a.b.c"))", "2"},
      {R"(dnsDomainLevels("..."))", "3"},
      {R"(dnsDomainLevels(1.5))", "1"},
      {R"(dnsDomainLevels())", "0"},
      {R"(dnsDomainIs("www.example.com", ".example.com"))", "true"},
      {R"(dnsDomainIs("www.example.com", "example.com"))", "true"},
      {R"(dnsDomainIs("example.com", ".example.com"))", "false"},
      {R"(dnsDomainIs("www.example.com", ".EXAMPLE.com"))", "false"},
      {R"(dnsDomainIs("www.example.com", ""))", "true"},
      {R"(dnsDomainIs("www.example.com", "www"))", "false"},
      {R"(dnsDomainIs("undefined"))", "true"},
      {R"(dnsDomainIs("x.undefined"))", "true"},
      {R"(dnsDomainIs("x.example"))", "false"},
      {R"(localHostOrDomainIs("www", "www.example.com"))", "true"},
      {R"(localHostOrDomainIs("www.example.com", "www.example.com"))", "true"},
      {R"(localHostOrDomainIs("www.example.com", "www"))", "false"},
      {R"(localHostOrDomainIs("www.other.com", "www.example.com"))", "false"},
      {R"(localHostOrDomainIs("ww", "www.example.com"))", "false"},
      {R"(localHostOrDomainIs("WWW", "www.example.com"))", "false"},
      {R"(localHostOrDomainIs("", ".example.com"))", "true"},
      {R"(localHostOrDomainIs("undefined"))", "true"},
      {R"(localHostOrDomainIs("www"))", "false"},
  });
}

TEST(PacHelpersTest, ShellPatterns) {
  expectAll({
      {R"(shExpMatch("http://x.example.com/a", "*.example.com/*"))", "true"},
      {R"(shExpMatch("http://example.com/a", "*.example.com/*"))", "false"},
      {R"(shExpMatch("abc", "a?c"))", "true"},
      {R"(shExpMatch("ac", "a?c"))", "false"},
      {R"(shExpMatch("abbc", "a?c"))", "false"},
      {R"(shExpMatch("abc", "*"))", "true"},
      {R"(shExpMatch("", "*"))", "true"},
      {R"(shExpMatch("", ""))", "true"},
      {R"(shExpMatch("a", ""))", "false"},
      {R"(shExpMatch("", "?"))", "false"},
      {R"(shExpMatch("abc", "abc*"))", "true"},
      {R"(shExpMatch("abc", "*abc"))", "true"},
      {R"(shExpMatch("abcabd", "*ab?"))", "true"},
      {R"(shExpMatch("abcabe", "*abd"))", "false"},
      {R"(shExpMatch("mississippi", "m*iss*ppi"))", "true"},
      {R"(shExpMatch("mississippi", "m*iss*pi*x"))", "false"},
      {R"(shExpMatch("ABC", "abc"))", "false"},
      // Characters that mean something to regular expressions mean nothing here.
      {R"(shExpMatch("a+b", "a+b"))", "true"},
      {R"(shExpMatch("aab", "a+b"))", "false"},
      {R"(shExpMatch("a(b", "a(b"))", "true"},
      {R"(shExpMatch("a.b", "a.b"))", "true"},
      {R"(shExpMatch("axb", "a.b"))", "false"},
      {R"(shExpMatch("[ab]", "[ab]"))", "true"},
      {R"(shExpMatch("a", "[ab]"))", "false"},
      {R"(shExpMatch("a", "[a]"))", "false"},
      {R"(shExpMatch("x^y$", "x^y$"))", "true"},
      {R"(shExpMatch("a|b", "a|b"))", "true"},
      {R"(shExpMatch("a", "a|b"))", "false"},
      {R"(shExpMatch("a\\b", "a\\b"))", "true"},
      {R"(shExpMatch("a{2}", "a{2}"))", "true"},
      {R"(shExpMatch("aa", "a{2}"))", "false"},
      // `?` takes one character, whatever its UTF-8 length.
      {R"(shExpMatch("\u20ac", "?"))", "true"},
      {R"(shExpMatch("\u20ac", "???"))", "false"},
      {R"(shExpMatch("\uD83D\uDE00", "?"))", "true"},
      {R"(shExpMatch("x\uD83D\uDE00y", "x?y"))", "true"},
      {R"(shExpMatch("caf\u00e9", "caf?"))", "true"},
      {R"(shExpMatch("caf\u00e9", "caf\u00e9"))", "true"},
      {R"(shExpMatch("caf\u00e9", "cafe"))", "false"},
      {R"(shExpMatch("undefined"))", "true"},
      {R"(shExpMatch(12345, "1*5"))", "true"},
  });
}

TEST(PacHelpersTest, ShellPatternCountsAnInvalidByteAsOneCharacter) {
  struct ByteCase {
    std::string url;
    std::string pattern;
    std::string expected;
  };
  // The literal "a\xFF" is closed before the "b" because a C++ hex escape takes every hex digit
  // that follows, and b is one. The last row is the complete form of the cut-off one: with its
  // third byte, the sequence counts as one character again.
  const std::vector<ByteCase> cases = {
      {"\xFF", "?", "true"},
      {"a\xFF"
       "b",
       "a?b", "true"},
      {"\xE2\x82", "?", "false"},  // a cut-off sequence is two invalid bytes
      {"\xE2\x82", "??", "true"},
      {"\xE2\x82\xAC", "?", "true"},
  };
  for (const ByteCase& c : cases) {
    EXPECT_EQ(
        answer("return String(shExpMatch(url, \"" + c.pattern + "\"));", testOptions(), c.url, "h"),
        c.expected)
        << c.pattern;
  }
}

// Each pattern has seven stars, which gives a backtracking matcher a huge number of ways to split
// the text. The limit covers all three matches together with creating their evaluators.
TEST(PacHelpersTest, ShellPatternStaysLinearOnPathologicalPatterns) {
  // The process's processor time: the engine runs on a thread of its own.
  const auto start = testing_support::processorTime();
  // Joining 200001 empty elements puts 200000 separators between them, so the text is 200000 times
  // "a". With no "b" in it, the match must fail after considering the whole text.
  EXPECT_EQ(valueOf(R"(shExpMatch(new Array(200001).join("a"), "*a*a*a*a*a*a*b"))"), "false");
  // The same text with the final "b" has to succeed, so giving up early on long input would not
  // pass.
  EXPECT_EQ(valueOf(R"(shExpMatch(new Array(200001).join("a") + "b", "*a*a*a*a*a*a*b"))"), "true");
  // Here the text is 50000 times "ab", or 100000 characters. Since `?` fits any of them, no
  // literal before the final "c" narrows the search.
  EXPECT_EQ(valueOf(R"(shExpMatch(new Array(50001).join("ab"), "*?*?*?*?*?*?*c"))"), "false");
  const auto elapsed = testing_support::processorTime() - start;
  // Backtracking over every star would not finish in years.
  EXPECT_LT(elapsed, std::chrono::seconds(5));
}

TEST(PacHelpersTest, IsInNet) {
  expectAll({
      {R"(isInNet("10.1.2.3", "10.0.0.0", "255.0.0.0"))", "true"},
      {R"(isInNet("11.1.2.3", "10.0.0.0", "255.0.0.0"))", "false"},
      {R"(isInNet("10.1.2.3", "10.1.2.3", "255.255.255.255"))", "true"},
      {R"(isInNet("10.1.2.4", "10.1.2.3", "255.255.255.255"))", "false"},
      {R"(isInNet("10.1.2.3", "192.168.0.0", "0.0.0.0"))", "true"},
      {R"(isInNet("10.1.2.3", "10.1.0.0", "255.255.0.0"))", "true"},
      {R"(isInNet("10.2.2.3", "10.1.0.0", "255.255.0.0"))", "false"},
      {R"(isInNet("10.1.2.3", "10.00.0.0", "255.0.0.0"))", "true"},
      {R"(isInNet("010.1.2.3", "10.0.0.0", "255.0.0.0"))", "true"},
      // Names resolve first; one that does not resolve is never in a net.
      {R"(isInNet("intranet", "10.0.0.0", "255.0.0.0"))", "true"},
      {R"(isInNet("box", "10.0.0.0", "255.0.0.0"))", "false"},
      {R"(isInNet("nowhere", "0.0.0.0", "0.0.0.0"))", "false"},
      {R"(isInNet("garbled", "0.0.0.0", "0.0.0.0"))", "false"},
      // Pattern and mask must be dotted IPv4 addresses.
      {R"(isInNet("10.1.2.3", "10.0.0", "255.0.0.0"))", "false"},
      {R"(isInNet("10.1.2.3", "10.0.0.0.0", "255.0.0.0"))", "false"},
      {R"(isInNet("10.1.2.3", "10.0.0.0", "255.0.0.256"))", "false"},
      {R"(isInNet("10.1.2.3", "1000.0.0.0", "0.0.0.0"))", "false"},
      {R"(isInNet("10.1.2.3", "10.0.0.0", "255.0.0."))", "false"},
      {R"(isInNet("10.1.2.3", "10.0.0.0", "255..0.0"))", "false"},
      {R"(isInNet("10.1.2.3", " 10.0.0.0", "255.0.0.0"))", "false"},
      {R"(isInNet("10.1.2.3", "10.0.0.0", "255.0.0.0 "))", "false"},
      {R"(isInNet("10.1.2.3", "10.0.0.0", "-1.0.0.0"))", "false"},
      {R"(isInNet("10.1.2.3", "10.0.0.0", "0x0.0.0.0"))", "false"},
      {R"(isInNet("10.1.2.3", "intranet", "255.0.0.0"))", "false"},
      {R"(isInNet("10.1.2.3", "10.0.0.0"))", "false"},
      {R"(isInNet())", "false"},
  });
}

// A failed lookup is the empty string here, and the typeof row pins that down. The surrogate pair
// must reach the resolver as the four UTF-8 bytes used as a key in kZone. A name with a NUL at its
// end must not be cut there, or it would resolve as "intranet". isResolvable() without an argument
// looks up "undefined", which the zone lacks.
TEST(PacHelpersTest, ResolutionHelpers) {
  expectAll({
      {R"(dnsResolve("intranet"))", "10.1.2.3"},
      {R"(dnsResolve("nowhere"))", ""},
      {R"(typeof dnsResolve("nowhere"))", "string"},
      {R"(dnsResolve("\uD83D\uDE00.example"))", "10.9.9.9"},
      {R"(dnsResolve("intranet\u0000"))", ""},
      {R"(isResolvable("intranet"))", "true"},
      {R"(isResolvable("nowhere"))", "false"},
      {R"(isResolvable())", "false"},
      {R"(myIpAddress())", "192.168.1.20"},
  });
}

// Two failures with different results: no host name at all gives undefined, while a host name that
// does not resolve gives the empty string.
TEST(PacHelpersTest, MyIpAddressWithoutAHostName) {
  Options unnamed = testOptions();
  unnamed.hostName = [] { return std::optional<std::string>(); };
  EXPECT_EQ(valueOf("typeof myIpAddress()", unnamed), "undefined");

  Options unresolvable = testOptions();
  unresolvable.hostName = [] { return std::optional<std::string>("lonely"); };
  // The brackets make the empty result visible; an undefined value would read "[undefined]".
  EXPECT_EQ(valueOf("'[' + myIpAddress() + ']'", unresolvable), "[]");
}

// The map of counts is declared before the evaluators because the resolver holds a reference to
// it, so it must outlive them.
TEST(PacHelpersTest, EachNameIsResolvedOncePerEvaluator) {
  std::map<std::string, int> asked;
  Options options = testOptions();
  options.resolver = [&asked](const std::string& name) {
    ++asked[name];
    return zoneResolver(name);
  };
  // With the machine named "intranet", myIpAddress() needs the same lookup as the other helpers,
  // and the expected count of 1 shows that they share one memory.
  options.hostName = [] { return std::optional<std::string>("intranet"); };
  const std::string body = R"(
    return [dnsResolve("intranet"), isResolvable("intranet"), isInNet("intranet", "10.0.0.0", "255.0.0.0"),
            myIpAddress(), dnsResolve("nowhere"), isResolvable("nowhere"), isInNet("nowhere", "0.0.0.0", "0.0.0.0"),
            dnsResolve("a\u0000b"), isResolvable("a\u0000b"), isInNet("10.0.0.1", "10.0.0.0", "255.0.0.0"),
            dnsResolve("\uD83D\uDE00.example")].join(" ");)";
  // The options are copied, not moved, because the second evaluator below is created from the same
  // ones.
  auto created = testing_support::createEvaluator(options);
  ASSERT_TRUE(created.ok());
  ASSERT_FALSE(created.value->loadScript("function FindProxyForURL() {" + body + "}"));
  // The second round must give the same text without a further call to the resolver.
  for (int round = 0; round < 2; ++round) {
    const auto result = created.value->query("u", "h");
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(result.value, "10.1.2.3 true true 10.1.2.3  false false  false true 10.9.9.9");
  }
  // Failures are remembered too; a name with a NUL byte and an address are
  // never asked for.
  const std::map<std::string, int> expected = {
      {"intranet", 1}, {"nowhere", 1}, {"\xF0\x9F\x98\x80.example", 1}};
  // Comparing whole maps also proves that no other name was asked for, which checking single
  // counts would miss.
  EXPECT_EQ(asked, expected);

  // A fresh evaluator asks again.
  auto second = testing_support::createEvaluator(options);
  ASSERT_TRUE(second.ok());
  ASSERT_FALSE(
      second.value->loadScript("function FindProxyForURL() { return dnsResolve('intranet'); }"));
  EXPECT_EQ(second.value->query("u", "h").value, "10.1.2.3");
  // One lookup from each evaluator makes two: the memory belongs to the evaluator and is not
  // shared through the options.
  EXPECT_EQ(asked["intranet"], 2);
}

// The default environment is checked from both sides: the twelve classic helpers and the console
// methods exist, while the helpers that only browsers offer must be undefined, since scripts probe
// for them with typeof. The lengths are the declared parameter counts, for example 3 for isInNet.
TEST(PacHelpersTest, ExactlyTheStandardGlobalsAreDefined) {
  expectAll({
      {"[typeof isPlainHostName, typeof dnsDomainIs, typeof localHostOrDomainIs, typeof "
       "isResolvable,"
       " typeof isInNet, typeof dnsResolve, typeof myIpAddress, typeof dnsDomainLevels,"
       " typeof shExpMatch, typeof weekdayRange, typeof dateRange, typeof timeRange].join()",
       "function,function,function,function,function,function,function,function,function,function,"
       "function,function"},
      {"[typeof alert, typeof dnsResolveEx, typeof isInNetEx, typeof myIpAddressEx,"
       " typeof sortIpAddressList, typeof isResolvableEx, typeof getClientVersion].join()",
       "undefined,undefined,undefined,undefined,undefined,undefined,undefined"},
      {"[typeof console.log, typeof console.debug, typeof console.info, typeof console.error,"
       " typeof console.warn, typeof console.dir, typeof console.time, typeof console.timeEnd,"
       " typeof console.trace, typeof console.assert].join()",
       "function,function,function,function,function,function,function,function,function,function"},
      {"[isPlainHostName.length, isInNet.length, myIpAddress.length, shExpMatch.length].join()",
       "1,3,0,2"},
  });
}

// The helpers are ordinary writable globals, and a saved reference to a native keeps working after
// its name has been given to something else.
TEST(PacHelpersTest, ScriptsMayRedefineTheHelpers) {
  auto created = testing_support::createEvaluator(testOptions());
  ASSERT_TRUE(created.ok());
  // The original is saved first, so the replacement calls the native and not itself. The assigned
  // 7 must also survive until the query, which shows that the globals are not set up again between
  // loading and asking.
  ASSERT_FALSE(created.value->loadScript(R"(
    var original = dnsDomainIs;
    dnsDomainIs = function (host, domain) { return "mine:" + original(host, domain); };
    isPlainHostName = 7;
    function FindProxyForURL(url, host) { return dnsDomainIs(host, ".com") + " " + isPlainHostName; })"));
  EXPECT_EQ(created.value->query("http://a.com/", "a.com").value, "mine:true 7");
}

// Conversion follows the language: null becomes "null", which has no dot, and [1.5, 2.5] becomes
// "1.5,2.5", which has two. An exception thrown by a toString passes through the native unchanged,
// so the script can catch it, whether it is an Error or a bare string. The timeRange row throws
// from the second argument, so that one must be converted as well.
TEST(PacHelpersTest, ArgumentsAreConvertedWithTheirOwnToString) {
  expectAll({
      {R"(isPlainHostName({toString: function () { return "a.b"; }}))", "false"},
      {R"(dnsDomainIs({toString: function () { return "x.example.com"; }}, ".example.com"))",
       "true"},
      {R"(isPlainHostName(null))", "true"},
      {R"(dnsDomainLevels([1.5, 2.5]))", "2"},
      {R"((function () { try { dnsDomainIs({toString: function () { throw new Error("inner"); }}, "x"); }
                         catch (e) { return "caught " + e.message; } })())",
       "caught inner"},
      {R"((function () { try { timeRange(1, {toString: function () { throw "late"; }}); }
                         catch (e) { return "caught " + e; } })())",
       "caught late"},
  });
  // When the script does not catch the exception, it ends the query as a failure that carries the
  // error's own name and message.
  EXPECT_EQ(
      answer(
          R"(return shExpMatch({toString: function () { throw new TypeError("no text"); }}, "*");)"),
      "query failed: TypeError: no text");
}

}  // namespace
}  // namespace platform::pac
