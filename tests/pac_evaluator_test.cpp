// Loading scripts, querying FindProxyForURL, the texts of failures, the
// console, strings across the engine boundary and the fault guard.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <ios>
#include <iterator>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/pac/options.h"
#include "platform/pac/pac.h"
#include "platform/pac/testing/test_seam.h"
#include "reasons.h"  // the evaluator's own header, reached through platform::pac_internal
#include "support/pac_engine.h"
#include "support/sanitizers.h"
#include "support/temp_dir.h"

namespace platform::pac {
namespace {

// Drives a PAC evaluator through its public calls and checks the exact texts it returns. Scripts
// are loaded from strings or files, then FindProxyForURL is queried, and a failure carries a kind
// (load, query or fault) beside its text. Load and query failures leave the evaluator usable,
// while a fault poisons it so that later calls are refused. Callbacks for the console, resolver,
// clock and host name are passed in through the options, which lets the tests observe or break
// them. Most tests are tables of a script and its expected text.
const std::string kData = std::string(TARNWICK_TEST_DATA) + "/lookup/";

// Gives the caller sole ownership of a new evaluator. Without a console of its own a test gets one
// that discards lines, since the default writes to standard output and would mix with the test
// report.
std::unique_ptr<Evaluator> makeEvaluator(Options options = {}) {
  if (!options.console) {
    options.console = [](std::string_view) {};
  }
  auto created = testing_support::createEvaluator(std::move(options));
  EXPECT_TRUE(created.ok());
  return std::move(created.value);
}

using testing_support::TempDir;

// Returns the text of the load failure. A script that loads gives "(loaded)" and not an empty
// string, because an empty text is a valid failure here: throw '' produces one.
std::string loadFailure(const std::string& source) {
  auto evaluator = makeEvaluator();
  auto failure = evaluator->loadScript(source);
  if (!failure) {
    return "(loaded)";
  }
  EXPECT_EQ(failure->kind, FailureKind::load) << source;
  return failure->error.text();
}

// ---- loading ----

TEST(PacEvaluatorTest, LoadFileReasons) {
  const TempDir dir;
  const std::string regular = dir.file("plain.pac", "function FindProxyForURL() {}");
  struct Case {
    std::string path;
    std::string expected;
  };
  // The text names the step that failed, the path and the system's reason. A directory can be
  // opened and fails at the first read, hence "read" in its row. The last path has a NUL inside,
  // so both strings are built with explicit lengths, 3 and 26 bytes; the path is refused whole and
  // not cut to "a" at the NUL.
  const std::vector<Case> cases = {
      {"", "open : no such file or directory"},
      {dir.path() + "/absent.pac", "open " + dir.path() + "/absent.pac: no such file or directory"},
      {dir.path(), "read " + dir.path() + ": is a directory"},
      {regular + "/inner.pac", "open " + regular + "/inner.pac: not a directory"},
      {std::string("a\0b", 3), std::string("open a\0b: invalid argument", 26)},
  };
  for (const Case& c : cases) {
    auto evaluator = makeEvaluator();
    const MaybeFailure failure = evaluator->loadFile(c.path);
    // Must be an ASSERT, as the lines below dereference the failure.
    ASSERT_TRUE(failure.has_value()) << c.path;
    EXPECT_EQ(failure->kind, FailureKind::load);
    EXPECT_EQ(failure->error.text(), c.expected);
  }
}

TEST(PacEvaluatorTest, LoadFileWithoutPermission) {
  if (geteuid() == 0) {
    GTEST_SKIP() << "permission checks do not apply to root";
  }
  const TempDir dir;
  const std::string locked = dir.file("locked.pac", "function FindProxyForURL() {}");
  // Mode 0 takes away the owner's read permission too, so opening fails for the very user who
  // created the file.
  ASSERT_EQ(chmod(locked.c_str(), 0), 0);
  auto evaluator = makeEvaluator();
  const MaybeFailure failure = evaluator->loadFile(locked);
  ASSERT_TRUE(failure.has_value());
  EXPECT_EQ(failure->error.text(), "open " + locked + ": permission denied");
}

TEST(PacEvaluatorTest, LoadFileRunsTheWholeFile) {
  std::vector<std::string> lines;
  Options options;
  options.console = [&lines](std::string_view line) { lines.emplace_back(line); };
  auto evaluator = makeEvaluator(options);
  ASSERT_FALSE(evaluator->loadFile(kData + "return_proxy.pac"));
  // The fixture logs while it loads, so this line shows that its top-level code ran once, before
  // any query.
  EXPECT_EQ(lines, std::vector<std::string>{"loaded function"});
  EXPECT_EQ(evaluator->query("http://www.example.com/", "www.example.com").value,
            "PROXY 10.0.0.1:3128; DIRECT");
  EXPECT_EQ(evaluator->query("http://intranet/", "intranet").value, "DIRECT");

  // A large file read in more than one piece, a NUL byte inside a string included.
  const TempDir dir;
  // The file holds the six characters of the escape, and the engine turns them into a NUL. The
  // string is then two units long, so the script's answer is 'end' + 2, or "end2"; a string cut at
  // the NUL would give "end1".
  std::string big = "var s = 'a\\u0000';\n";
  while (big.size() < 300000) {
    big += "// filler filler filler filler filler filler filler filler filler\n";
  }
  // The function stands after all the filler, so a load that stopped at an earlier piece of the
  // file would leave it undefined and the query below would fail.
  big += "function FindProxyForURL() { return 'end' + s.length; }\n";
  auto bigEvaluator = makeEvaluator();
  ASSERT_FALSE(bigEvaluator->loadFile(dir.file("big.pac", big)));
  EXPECT_EQ(bigEvaluator->query("", "").value, "end2");
}

TEST(PacEvaluatorTest, LoadFileFixtureFailures) {
  struct Case {
    std::string file;
    std::string expected;
  };
  const std::vector<Case> cases = {
      // The engine notices at the end of input, after the last line feed.
      {"missing_close_brace.pac", "(anonymous): Line 7:1 Unexpected end of input"},
      {"throws_at_load.pac", "ReferenceError: 'setupProxies' is not defined"},
  };
  for (const Case& c : cases) {
    auto evaluator = makeEvaluator();
    const MaybeFailure failure = evaluator->loadFile(kData + c.file);
    ASSERT_TRUE(failure.has_value()) << c.file;
    EXPECT_EQ(failure->kind, FailureKind::load);
    EXPECT_EQ(failure->error.text(), c.expected) << c.file;
  }
  // A script without the entry point is not a load failure. The function is looked up when a query
  // is made, so the error has the kind query.
  auto evaluator = makeEvaluator();
  ASSERT_FALSE(evaluator->loadFile(kData + "no_entrypoint.pac"));
  const auto result = evaluator->query("http://a/", "a");
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error->kind, FailureKind::query);
  EXPECT_EQ(result.error->error.text(), "FindProxyForURL is not defined");
}

TEST(PacEvaluatorTest, SyntaxErrorReasons) {
  struct Case {
    std::string source;
    std::string expected;
  };
  // Lines and columns count from 1. The first source is 37 characters long, so its end is column
  // 38. An unterminated string is reported where its quote opens, column 9. In the last row CR LF
  // is one line break, and the column counts UTF-8 bytes: the accented letter takes two, which
  // puts the closing parenthesis at 9 and not 8.
  const std::vector<Case> cases = {
      {"function FindProxyForURL(url, host) {", "(anonymous): Line 1:38 Unexpected end of input"},
      {"var = 1;", "(anonymous): Line 1:5 Unexpected token ="},
      {"\n\nvar x = ;\n", "(anonymous): Line 3:9 Unexpected token ;"},
      {"// one\n// two\nx y", "(anonymous): Line 3:3 Unexpected identifier"},
      {"var s = \"abc", "(anonymous): Line 1:9 Unexpected token ILLEGAL"},
      {"return 1;", "(anonymous): Line 1:1 Illegal return statement"},
      {"x = 1;\r\n\u00e9 = 2; )", "(anonymous): Line 2:9 Unexpected token )"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(loadFailure(c.source), c.expected) << c.source;
  }
}

TEST(PacEvaluatorTest, SyntaxErrorTheCheckerCannotPlaceKeepsTheEngineWords) {
  // When our checker finds the text sound, the engine's message stands, at its
  // line and column 1, without the engine's own line suffix.
  EXPECT_EQ(platform::pac::describeSyntaxError("var x = 1;\n", "parse error (line 3)", 3),
            "(anonymous): Line 3:1 parse error");
  // The whole parenthesised suffix is dropped, including the words after the line number.
  EXPECT_EQ(
      platform::pac::describeSyntaxError("var x = 1;\n", "parse error (line 2, end of input)", 2),
      "(anonymous): Line 2:1 parse error");
}

TEST(PacEvaluatorTest, UncaughtErrorReasons) {
  struct Case {
    std::string source;
    std::string expected;
  };
  // An error object reads as name, colon, message. With an empty message the name stands alone,
  // with an empty name the message does, and an undefined name counts as "Error". Both parts are
  // converted to text, so name 7 and message [1, 2] give "7: 1,2", and a name inherited through
  // the prototype works as well. A surrogate pair becomes one four-byte UTF-8 character and a lone
  // surrogate becomes U+FFFD. If reading the value throws, the text is that of the second
  // exception.
  const std::vector<Case> cases = {
      {"undefinedFunction();", "ReferenceError: 'undefinedFunction' is not defined"},
      {"var a = 1 + missingValue;", "ReferenceError: 'missingValue' is not defined"},
      {"throw new ReferenceError('plain words');", "ReferenceError: plain words"},
      {"throw new TypeError('bad');", "TypeError: bad"},
      {"throw new Error();", "Error"},
      {"throw new Error('');", "Error"},
      {"var e = new Error('m'); e.name = 'MyError'; throw e;", "MyError: m"},
      {"var e = new Error('m'); e.name = ''; throw e;", "m"},
      {"var e = new Error('m'); e.name = undefined; throw e;", "Error: m"},
      {"var e = new Error('m'); e.name = 7; e.message = [1, 2]; throw e;", "7: 1,2"},
      {"function Custom(m) { this.message = m; }"
       " Custom.prototype = Object.create(Error.prototype);"
       " Custom.prototype.name = 'Custom'; throw new Custom('why');",
       "Custom: why"},
      {R"(throw new Error('\uD83D\uDE00 \uD800');)", "Error: \xF0\x9F\x98\x80 \xEF\xBF\xBD"},
      // Values that are not error objects give their text.
      {"throw 'boom';", "boom"},
      {"throw 42;", "42"},
      {"throw 0.5;", "0.5"},
      {"throw true;", "true"},
      {"throw {};", "[object Object]"},
      {"throw [1, 'two'];", "1,two"},
      {"throw null;", "null"},
      {"throw undefined;", "undefined"},
      {"throw '';", ""},
      {"throw '\\uD83D\\uDE00';", "\xF0\x9F\x98\x80"},
      {"throw {toString: function () { return 'custom text'; }};", "custom text"},
      // Reading the thrown value throws again: the engine's safe conversion speaks.
      {"var e = new Error('m');"
       " Object.defineProperty(e, 'message', {get: function () { throw new Error('getter'); }});"
       " throw e;",
       "Error: getter"},
      {"throw {toString: function () { throw 1; }};", "1"},
      {"throw {toString: function () { throw new Error('inner'); }};", "Error: inner"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(loadFailure(c.source), c.expected) << c.source;
  }
}

// Where the engine can run on the calling thread: as the engine's own rule
// (everywhere on Linux with glibc but under ThreadSanitizer); elsewhere a
// thread, whose calls are given up as usual.
#if defined(__linux__) && defined(__GLIBC__)
constexpr bool kOnCallingThread = !testing_support::kThreadSanitizer;
#else
// In this case the test below expects no announcements at all and a console called from another
// thread.
constexpr bool kOnCallingThread = false;
#endif

// A process that makes one lookup may run the engine on its own thread: it is
// then told, before each call, when the call would be given up and with what
// failure, and once the call returned, that it did.
TEST(PacEvaluatorTest, OnTheCallingThreadEachCallIsAnnouncedWithItsOverrun) {
  if (testing_support::onSpiderMonkey()) {
    GTEST_SKIP() << "SpiderMonkey runs on a thread of its own, never on the calling thread";
  }
  // Flattened copy of one announcement. An Overrun means a call is about to start; an empty
  // optional, stored with armed false, means it has returned.
  struct Told {
    bool armed;
    bool loading;
    std::string reason;
  };
  std::vector<Told> told;
  std::thread::id consoleThread;
  Options options;
  // The limit appears in the announced reason as "2s", and it is also the bound for the elapsed
  // time checked at the end.
  options.scriptTime = std::chrono::milliseconds(2000);
  options.console = [&consoleThread](std::string_view) {
    consoleThread = std::this_thread::get_id();
  };
  options.overrun = [&told](const std::optional<Overrun>& overrun) {
    told.push_back(overrun ? Told{true, overrun->loading, overrun->reason}
                           : Told{false, false, ""});
  };
  const auto before = std::chrono::steady_clock::now();
  auto evaluator = makeEvaluator(std::move(options));
  ASSERT_FALSE(evaluator->loadScript(
      "console.log('loaded'); function FindProxyForURL(u, h) { return 'DIRECT'; }"));
  EXPECT_EQ(evaluator->query("http://a/", "a").value, "DIRECT");
  // With a separate engine thread the callback is not used, and the console runs on that other
  // thread.
  if (!kOnCallingThread) {
    EXPECT_TRUE(told.empty());
    EXPECT_NE(consoleThread, std::this_thread::get_id());
    return;
  }
  // Two announcements for the load and two for the query, in that order. Creating the evaluator
  // announces nothing. The size is asserted first because the lines below index the vector.
  ASSERT_EQ(told.size(), 4U);
  EXPECT_TRUE(told[0].armed);
  EXPECT_TRUE(told[0].loading);
  EXPECT_EQ(told[0].reason, "the script ran out of time (2s)");
  EXPECT_FALSE(told[1].armed);
  EXPECT_TRUE(told[2].armed);
  EXPECT_FALSE(told[2].loading);
  EXPECT_FALSE(told[3].armed);
  // Both calls returned by themselves well within the limit, so the disarming entries are not the
  // result of a timeout.
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(2000));
  EXPECT_EQ(consoleThread, std::this_thread::get_id());
}

TEST(PacEvaluatorTest, LaterScriptsSeeEarlierGlobals) {
  auto evaluator = makeEvaluator();
  ASSERT_FALSE(evaluator->loadScript(""));
  // Globals live as long as the evaluator, not the script: the function loaded last reads this
  // variable and the one left by the failed load.
  ASSERT_FALSE(evaluator->loadScript("var answer = 'PROXY a:1';"));
  // A failed load leaves what ran before it in place.
  ASSERT_TRUE(evaluator->loadScript("var partly = 'yes'; throw 'stop'; partly = 'no';"));
  ASSERT_FALSE(
      evaluator->loadScript("function FindProxyForURL() { return answer + ' ' + partly; }"));
  // The assignment before the throw is kept and the one after it never ran, hence "yes" and not
  // "no".
  EXPECT_EQ(evaluator->query("", "").value, "PROXY a:1 yes");
}

// ---- queries ----

TEST(PacEvaluatorTest, AnswersConvertWithTheLanguagesToString) {
  struct Case {
    std::string body;
    std::string expected;
  };
  // Whatever the function returns counts as a success, even undefined or null; judging whether the
  // text is a usable proxy list is not the evaluator's part. Numbers follow the language's rules:
  // -0 prints as "0", and 1e21 is where the exponent form begins. Null and undefined are words on
  // their own but empty inside an array, and nested arrays are flattened, so [1, 'a', null,
  // undefined, [2, 3]] gives "1,a,,,2,3".
  const std::vector<Case> cases = {
      {"", "undefined"},
      {"return;", "undefined"},
      {"return null;", "null"},
      {"return true;", "true"},
      {"return false;", "false"},
      {"return 42;", "42"},
      {"return -0;", "0"},
      {"return 0.1;", "0.1"},
      {"return 1 / 3;", "0.3333333333333333"},
      {"return 1e21;", "1e+21"},
      {"return 123456789012345680000;", "123456789012345680000"},
      {"return 1e-7;", "1e-7"},
      {"return NaN;", "NaN"},
      {"return -Infinity;", "-Infinity"},
      {"return ['PROXY 10.0.0.1:3128', 'DIRECT'];", "PROXY 10.0.0.1:3128,DIRECT"},
      {"return [1, 'a', null, undefined, [2, 3]];", "1,a,,,2,3"},
      {"return [];", ""},
      {"return {};", "[object Object]"},
      {"return {toString: function () { return 'PROXY x:1'; }};", "PROXY x:1"},
      {"return new String('boxed');", "boxed"},
      {"return 'DIRECT';", "DIRECT"},
  };
  for (const Case& c : cases) {
    auto evaluator = makeEvaluator();
    ASSERT_FALSE(evaluator->loadScript("function FindProxyForURL(url, host) {" + c.body + "}"));
    const auto result = evaluator->query("http://a/", "a");
    // The streamed text is evaluated only when the assertion fails, so result.error is not
    // dereferenced on a success.
    ASSERT_TRUE(result.ok()) << c.body << ": " << result.error->error.text();
    EXPECT_EQ(result.value, c.expected) << c.body;
  }
}

TEST(PacEvaluatorTest, QueryFailures) {
  struct Case {
    std::string script;
    std::string expected;
  };
  // A missing name and a name that holds something else have different texts. A bare var declares
  // the name with the value undefined, so it counts as "not a function". An exception thrown while
  // the answer is turned into text is a query failure too, just like one from the function body.
  const std::vector<Case> cases = {
      {"", "FindProxyForURL is not defined"},
      {"var FindProxyForURL = 'DIRECT';", "FindProxyForURL is not a function"},
      {"var FindProxyForURL;", "FindProxyForURL is not a function"},
      {"var FindProxyForURL = {};", "FindProxyForURL is not a function"},
      {"function FindProxyForURL() { throw new Error('no answer'); }", "Error: no answer"},
      {"function FindProxyForURL() { return missing; }",
       "ReferenceError: 'missing' is not defined"},
      {"function FindProxyForURL() { throw 'plain'; }", "plain"},
      {"function FindProxyForURL() {"
       " return {toString: function () { throw new TypeError('no string'); }}; }",
       "TypeError: no string"},
  };
  for (const Case& c : cases) {
    auto evaluator = makeEvaluator();
    ASSERT_FALSE(evaluator->loadScript(c.script)) << c.script;
    const auto result = evaluator->query("http://a/", "a");
    ASSERT_FALSE(result.ok()) << c.script;
    EXPECT_EQ(result.error->kind, FailureKind::query);
    EXPECT_EQ(result.error->error.text(), c.expected) << c.script;
    // A failed query carries no partial answer beside its error.
    EXPECT_TRUE(result.value.empty());
  }
}

TEST(PacEvaluatorTest, AFailedQueryLeavesTheEvaluatorUsable) {
  auto evaluator = makeEvaluator();
  // The counter goes up before the throw, so it shows whether the failed call's effects stay.
  ASSERT_FALSE(
      evaluator->loadScript("var calls = 0; function FindProxyForURL(url, host) {"
                            " calls++; if (host === 'bad') throw new Error('bad host'); return "
                            "'PROXY ' + host + ':' + calls; }"));
  EXPECT_EQ(evaluator->query("u", "good").value, "PROXY good:1");
  EXPECT_EQ(evaluator->query("u", "bad").error->error.text(), "Error: bad host");
  // The count is 3, not 2: the failed query ran in the same globals and its increment was kept.
  EXPECT_EQ(evaluator->query("u", "good").value, "PROXY good:3");
}

// ---- strings across the boundary ----

TEST(PacEvaluatorTest, ArgumentsArriveAsText) {
  struct Case {
    std::string url;
    std::string host;
    std::string expected;
  };
  // The script answers with url length, host length, url and host, so one text shows both what the
  // engine stored and what came back. The third row sends 4 bytes and gets 4 units, the byte FF
  // having become one U+FFFD; that character is three bytes in UTF-8, which makes the answer 12
  // bytes long. Its literals are split because "\xFFb" would be read as one longer hex escape.
  const std::vector<Case> cases = {
      {"http://a/", "a", "9|1|http://a/|a"},
      {"", "", "0|0||"},
      {std::string("a\0\xFF"
                   "b",
                   4),
       std::string("\0", 1),
       std::string("4|1|a\0\xEF\xBF\xBD"
                   "b|\0",
                   12)},
      // A character beyond U+FFFF is two UTF-16 code units, as the language counts.
      {"caf\xC3\xA9", "\xF0\x9F\x98\x80", "4|2|caf\xC3\xA9|\xF0\x9F\x98\x80"},
      // Each byte that is not UTF-8 is one U+FFFD, a first byte the engine
      // would take for a symbol's mark too; a surrogate's three bytes are three.
      {"\xFFz", "\x80", "2|1|\xEF\xBF\xBDz|\xEF\xBF\xBD"},
      {"a\xF0\x9F.b", "\xED\xA0\x80",
       "5|3|a\xEF\xBF\xBD\xEF\xBF\xBD.b|\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  // One evaluator serves the whole table, so a badly formed argument must not disturb the queries
  // after it.
  auto evaluator = makeEvaluator();
  ASSERT_FALSE(
      evaluator->loadScript("function FindProxyForURL(url, host) {"
                            " return [url.length, host.length, url, host].join('|'); }"));
  for (const Case& c : cases) {
    const auto result = evaluator->query(c.url, c.host);
    ASSERT_TRUE(result.ok()) << result.error->error.text();
    EXPECT_EQ(result.value, c.expected);
  }
}

TEST(PacEvaluatorTest, AnswersAreUtf8) {
  struct Case {
    std::string literal;
    std::string expected;
  };
  // A high surrogate joins only with a low one right after it. In D83D D83D DE00 the first unit is
  // alone and becomes U+FFFD, and the other two form one character; in reversed order both units
  // are replaced. U+D7FF and U+E000, the neighbours of the surrogate range, pass unchanged. The
  // last row joins two halves made separately, so pairing has to work on the finished string.
  const std::vector<Case> cases = {
      {R"("\uD83D\uDE00")", "\xF0\x9F\x98\x80"},
      {R"("\uDBFF\uDFFF")", "\xF4\x8F\xBF\xBF"},
      {R"("\uD800")", "\xEF\xBF\xBD"},
      {R"("\uDE00")", "\xEF\xBF\xBD"},
      {R"("\uDE00\uD83D")", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {R"("a\uD83Db")",
       "a\xEF\xBF\xBD"
       "b"},
      {R"("\uD83D\uD83D\uDE00")", "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
      {R"("\uD7FF\uE000\uFFFF")", "\xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBF"},
      {R"("caf\u00e9 \u20ac")", "caf\xC3\xA9 \xE2\x82\xAC"},
      {R"("a\u0000b")", std::string("a\0b", 3)},
      {R"(String.fromCharCode(0xD83D) + String.fromCharCode(0xDE00))", "\xF0\x9F\x98\x80"},
  };
  for (const Case& c : cases) {
    auto evaluator = makeEvaluator();
    ASSERT_FALSE(evaluator->loadScript("function FindProxyForURL() { return " + c.literal + "; }"));
    EXPECT_EQ(evaluator->query("", "").value, c.expected) << c.literal;
  }
}

// ---- console ----

TEST(PacEvaluatorTest, ConsoleWritesOneLinePerCallInOrder) {
  std::vector<std::string> lines;
  Options options;
  options.console = [&lines](std::string_view line) { lines.emplace_back(line); };
  auto evaluator = makeEvaluator(options);
  // Arguments are converted to text and joined by single spaces, so the empty middle argument of
  // console.error leaves two spaces, and a call without arguments writes an empty line. The calls
  // to dir, time, timeEnd, trace and assert must exist, or the load would throw, but they write
  // nothing.
  ASSERT_FALSE(evaluator->loadScript(R"(
    console.log("a", 1, null, undefined, {}, [1, 2], true);
    console.info("info");
    console.warn();
    console.error("e", "", "f");
    console.debug("\uD83D\uDE00", "\uD800");
    console.log({toString: function () { return "own"; }});
    console.dir("dir"); console.time("t"); console.timeEnd("t"); console.trace("trace");
    console.assert(false, "assert");
    function FindProxyForURL(url, host) { console.log("query", url, host); return "DIRECT"; })"));
  const std::vector<std::string> atLoad = {"a 1 null undefined [object Object] 1,2 true",
                                           "info",
                                           "",
                                           "e  f",
                                           "\xF0\x9F\x98\x80 \xEF\xBF\xBD",
                                           "own"};
  // Checked before the query, so the lines must have reached the sink while the script was
  // loading.
  EXPECT_EQ(lines, atLoad);
  EXPECT_EQ(evaluator->query("http://a/", "a").value, "DIRECT");
  // An ASSERT, because back() on an empty vector is undefined behaviour.
  ASSERT_EQ(lines.size(), atLoad.size() + 1);
  EXPECT_EQ(lines.back(), "query http://a/ a");
}

TEST(PacEvaluatorTest, ConsoleArgumentThatCannotBeTextIsTheScriptsError) {
  std::vector<std::string> lines;
  Options options;
  options.console = [&lines](std::string_view line) { lines.emplace_back(line); };
  auto evaluator = makeEvaluator(options);
  const MaybeFailure failure = evaluator->loadScript(
      "console.log('first', {toString: function () { throw new Error('no text'); }});");
  ASSERT_TRUE(failure.has_value());
  EXPECT_EQ(failure->kind, FailureKind::load);
  EXPECT_EQ(failure->error.text(), "Error: no text");
  // The first argument could be converted, yet nothing was written: the sink gets a line after all
  // its arguments are text, never part of one.
  EXPECT_TRUE(lines.empty());
}

TEST(PacEvaluatorTest, DefaultConsoleWritesToStandardOutput) {
  const TempDir dir;
  const std::string captured = dir.path() + "/stdout";
  // Text still waiting in the stdio buffer would otherwise be flushed into the capture file after
  // descriptor 1 is redirected.
  static_cast<void>(std::fflush(stdout));
  const int saved = dup(1);
  ASSERT_GE(saved, 0);
  const int target = open(captured.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(target, 0);
  ASSERT_EQ(dup2(target, 1), 1);
  // Descriptor 1 now refers to the same open file, so this extra descriptor is no longer needed.
  close(target);
  {
    // Made without makeEvaluator, which would put its silent console in place of the default one
    // under test. The block ends the evaluator's life before standard output is restored, and a
    // plain if is used because an assertion failing here would print into the capture file.
    auto created = testing_support::createEvaluator();
    if (created.ok()) {
      static_cast<void>(created.value->loadScript(
          "console.log('hello', 'world'); console.warn('\\uD83D\\uDE00');"));
    }
  }
  dup2(saved, 1);
  close(saved);
  std::ifstream in(captured, std::ios::binary);
  const std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The test does not flush stdout after the script ran, so the lines must have reached descriptor
  // 1 without its help.
  EXPECT_EQ(written, "hello world\n\xF0\x9F\x98\x80\n");
}

// ---- the guard ----

struct FaultCase {
  std::string name;
  Options options;
  std::string script;  // loaded; a fault here is expected at load unless `atQuery`
  bool atQuery;
  std::string expected;
};

// Each callback throws a different type. For standard exceptions the text ends with what(), while
// the thrown int gives "an exception of unknown type". The text begins with the helper the script
// called, not with the callback: the same resolver is reported once as dnsResolve and once as
// isInNet.
std::vector<FaultCase> faultCases() {
  Options badResolver;
  // The return type is written out because a lambda that only throws would otherwise be deduced to
  // return void, which does not fit the option.
  badResolver.resolver = [](const std::string&) -> std::optional<std::string> {
    throw std::bad_alloc();
  };
  Options badSink;
  badSink.console = [](std::string_view) { throw std::runtime_error("sink broke"); };
  Options badClock;
  badClock.clock = []() -> std::int64_t { throw 17; };
  Options badHostName;
  badHostName.hostName = []() -> std::optional<std::string> { throw std::logic_error("no name"); };
  return {
      // A script cannot catch a fault, not even one raised inside try.
      {"resolver", badResolver,
       "function FindProxyForURL() { try { dnsResolve('x'); } catch (e) { return 'caught'; } }",
       true, "dnsResolve threw: std::bad_alloc"},
      {"resolver via isInNet", badResolver,
       "function FindProxyForURL() { return isInNet('name', '10.0.0.0', '255.0.0.0'); }", true,
       "isInNet threw: std::bad_alloc"},
      {"console sink", badSink, "try { console.log('x'); } catch (e) {} var after = 1;", false,
       "the console sink threw: sink broke"},
      {"clock", badClock, "function FindProxyForURL() { return timeRange(1); }", true,
       "timeRange threw: an exception of unknown type"},
      {"host name", badHostName, "function FindProxyForURL() { return myIpAddress(); }", true,
       "myIpAddress threw: no name"},
  };
}

TEST(PacEvaluatorTest, ExceptionsFromInjectedFunctionsEndTheCallWithAFault) {
  for (FaultCase& c : faultCases()) {
    SCOPED_TRACE(c.name);
    // Only the options are moved out of the case; the script and the expected text are still read
    // below. That is why the loop takes a non-const reference.
    auto evaluator = makeEvaluator(std::move(c.options));
    MaybeFailure failure = evaluator->loadScript(c.script);
    // For a query case the load must succeed first, which shows that the callback is not called
    // before the helper is. The failure of the query then takes the place of the empty load
    // result, and the checks below serve both kinds.
    if (c.atQuery) {
      ASSERT_FALSE(failure.has_value()) << failure->error.text();
      failure = evaluator->query("http://a/", "a").error;
    }
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->kind, FailureKind::fault);
    EXPECT_EQ(failure->error.text(), c.expected);
    EXPECT_TRUE(TestSeam::poisoned(*evaluator));

    // Poisoned: every later call is a fault, and nothing runs.
    const auto later = evaluator->query("http://a/", "a");
    ASSERT_FALSE(later.ok());
    EXPECT_EQ(later.error->kind, FailureKind::fault);
    // The first fault's text is kept and repeated after a fixed prefix, so a later caller still
    // learns the cause.
    EXPECT_EQ(later.error->error.text(),
              "the evaluator is unusable after an earlier fault: " + c.expected);
    // This file loads without trouble in another test, so the refusal is due to the earlier fault.
    // The kind is fault and not load.
    const MaybeFailure reload = evaluator->loadFile(kData + "return_proxy.pac");
    ASSERT_TRUE(reload.has_value());
    EXPECT_EQ(reload->kind, FailureKind::fault);
  }
}

TEST(PacEvaluatorTest, FatalEngineErrorsEndTheCallWithAFault) {
  if (testing_support::onSpiderMonkey()) {
    GTEST_SKIP() << "the fatal-error trigger is Duktape's";
  }
  const std::string expected = "fatal engine error: " + std::string(TestSeam::kFatalMessage);
  {
    auto evaluator = makeEvaluator();
    // Adds a global function under the given name that raises a fatal engine error when called.
    ASSERT_TRUE(TestSeam::defineFatalTrigger(*evaluator, "explode"));
    // The script's own try and catch must not stop the error, or the load would succeed.
    const MaybeFailure failure =
        evaluator->loadScript("try { explode(); } catch (e) {} var x = 1;");
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->kind, FailureKind::fault);
    EXPECT_EQ(failure->error.text(), expected);
    EXPECT_TRUE(TestSeam::poisoned(*evaluator));
    EXPECT_EQ(evaluator->loadScript("var y = 2;")->kind, FailureKind::fault);
    // A poisoned evaluator refuses the trigger as well, so the result here is false.
    EXPECT_FALSE(TestSeam::defineFatalTrigger(*evaluator, "again"));
  }
  {
    // Second round, with the fatal error raised during a query and not a load.
    auto evaluator = makeEvaluator();
    ASSERT_TRUE(TestSeam::defineFatalTrigger(*evaluator, "explode"));
    ASSERT_FALSE(evaluator->loadScript(
        "function FindProxyForURL(url, host) { return host === 'boom' ? explode() : 'DIRECT'; }"));
    // Having the trigger in the script does no harm until it is called; the same query is refused
    // once another one has set it off.
    EXPECT_EQ(evaluator->query("http://a/", "a").value, "DIRECT");
    const auto result = evaluator->query("http://boom/", "boom");
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error->kind, FailureKind::fault);
    EXPECT_EQ(result.error->error.text(), expected);
    EXPECT_EQ(evaluator->query("http://a/", "a").error->kind, FailureKind::fault);
  }
}

TEST(PacEvaluatorTest, ACallbackCallingBackIntoItsEvaluatorIsRefused) {
  // The console needs the evaluator's address, which exists only after the options were handed
  // over. The pointer is filled in before the first script can log, so the callback does not see
  // it null.
  Evaluator* self = nullptr;
  std::vector<std::string> seen;
  Options options;
  // Runs while the outer loadScript is still in progress, so the inner query arrives at a busy
  // evaluator.
  options.console = [&](std::string_view line) {
    const auto inner = self->query("u", "h");
    seen.push_back(std::string(line) + " -> " +
                   (inner.ok() ? inner.value : inner.error->error.text()));
  };
  auto evaluator = makeEvaluator(options);
  self = evaluator.get();
  // The function declaration is hoisted and so already defined when console.log runs; the refusal
  // cannot come from a missing FindProxyForURL. The outer load itself still succeeds.
  ASSERT_FALSE(evaluator->loadScript(
      "function FindProxyForURL() { return 'DIRECT'; } console.log('load');"));
  EXPECT_EQ(seen, std::vector<std::string>{"load -> evaluator re-entered"});
  // Re-entry is refused as an ordinary error and not as a fault, so the query after the load works
  // normally.
  EXPECT_FALSE(TestSeam::poisoned(*evaluator));
  EXPECT_EQ(evaluator->query("u", "h").value, "DIRECT");
}

TEST(PacEvaluatorTest, EvaluatorsAreIndependent) {
  auto first = makeEvaluator();
  auto second = makeEvaluator();
  ASSERT_FALSE(first->loadScript("var tag = 'first'; function FindProxyForURL() { return tag; }"));
  // The function was loaded into the first evaluator alone; the second does not see it.
  EXPECT_EQ(second->query("", "").error->error.text(), "FindProxyForURL is not defined");
  if (!testing_support::onSpiderMonkey()) {
    ASSERT_TRUE(TestSeam::defineFatalTrigger(*second, "explode"));
    ASSERT_TRUE(second->loadScript("explode();").has_value());
  }
  // Fails on both engines, for different reasons: after the fatal error the poisoned evaluator
  // refuses the load, and where that step was skipped the script throws by itself.
  ASSERT_TRUE(second->loadScript("var tag = 'second'; throw new Error('x');").has_value());
  // The first evaluator keeps its own tag and still answers, whatever happened to the second.
  EXPECT_EQ(first->query("", "").value, "first");
}

}  // namespace
}  // namespace platform::pac
