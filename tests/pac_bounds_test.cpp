// The bounds on a script, with the bounds lowered so the tests are quick: its
// time (loops, a slow resolver, built-in functions that never check the
// time), its memory, recursion, and the engine's hard limits.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <ios>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/error/error.h"
#include "platform/pac/options.h"
#include "platform/pac/pac.h"
#include "platform/pac/testing/test_seam.h"
#include "reasons.h"  // the evaluator's own header, reached through platform::pac_internal
#include "support/gate.h"
#include "support/pac_engine.h"

namespace platform::pac {
namespace {

using testing_support::onSpiderMonkey;

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

constexpr milliseconds kScriptTime{200};
// How late a call may return after the script's time is up: the engine's own
// stop takes milliseconds; a built-in function that never checks the time is
// given up a tenth of a second after it; the rest is slack for a busy machine,
// where the calling thread may wait that long for a processor. A call that
// waited for such a script would not return at all.
constexpr milliseconds kLateness{2'000};
// A bound for the tests that are not about time, which a busy machine
// cannot reach.
constexpr milliseconds kAmpleTime{20'000};
constexpr std::size_t kBudget = std::size_t{16} << 20U;
const std::string kOutOfTime = "the script ran out of time (200ms)";

Options quiet(Options options = {}) {
  if (!options.console) {
    options.console = [](std::string_view) {};
  }
  return options;
}

Options bounded() {
  Options options = quiet();
  options.scriptTime = kScriptTime;
  options.memoryBudget = kBudget;
  return options;
}

std::unique_ptr<Evaluator> make(Options options) {
  auto created = testing_support::createEvaluator(std::move(options));
  EXPECT_TRUE(created.ok()) << created.error->error.text();
  return std::move(created.value);
}

milliseconds since(Clock::time_point start) {
  return std::chrono::duration_cast<milliseconds>(Clock::now() - start);
}

// What one load and one query gave.
struct Ran {
  MaybeFailure loaded;
  Outcome<std::string, Failure> answer;
  milliseconds elapsed{0};
};

Ran loadAndQuery(Evaluator& evaluator, const std::string& script) {
  Ran run;
  const auto start = Clock::now();
  run.loaded = evaluator.loadScript(script);
  if (!run.loaded) {
    run.answer = evaluator.query("http://www.example.com/", "www.example.com");
  }
  run.elapsed = since(start);
  return run;
}

// ---- time ----

TEST(PacBoundsTest, AScriptStillRunningWhenItsTimeIsUpIsStopped) {
  struct Case {
    std::string name;
    std::string script;
    FailureKind kind;    // where it fails
    bool stopsByItself;  // the engine's own check ends it, not the caller giving up
  };
  const std::vector<Case> cases = {
      {"endless loop at load", "for (;;) {}", FailureKind::load, true},
      {"a catch that swallows the stop", "while (true) { try { for (;;) {} } catch (e) {} }",
       FailureKind::load, true},
      {"a finally that continues the loop",
       "for (;;) { try { for (;;) {} } finally { continue; } }", FailureKind::load, true},
      {"a catch that calls a helper",
       "for (;;) { try { for (;;) {} } catch (e) { isPlainHostName('again'); } }",
       FailureKind::load, true},
      {"a loop of helper calls", "for (;;) { shExpMatch('a.example', '*.example'); }",
       FailureKind::load, true},
      {"endless loop in the query", "function FindProxyForURL(url, host) { for (;;) {} }",
       FailureKind::query, true},
      {"an answer whose toString never returns",
       "function FindProxyForURL(url, host) {"
       " return {toString: function () { for (;;) {} }}; }",
       FailureKind::query, true},
      {"an entry point behind a getter that never returns",
       "Object.defineProperty(this, 'FindProxyForURL', {get: function () { for (;;) {} }});",
       FailureKind::query, true},
      // The regular expression matcher runs for seconds without a check.
      {"a built-in function that never checks the time",
       "var input = 'aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa!';"
       " for (;;) { /^(a+)+$/.test(input); }",
       FailureKind::load, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A script that the engine stops by itself is given up only when the
    // engine's thread got no processor for the whole grace after the time
    // was up, as on a busy machine; so such a case is tried again, up to
    // three times. An engine that never stopped by itself would be given up
    // every time.
    std::unique_ptr<Evaluator> evaluator;
    Ran run;
    for (int attempt = 0; attempt < 3; ++attempt) {
      evaluator = make(bounded());
      run = loadAndQuery(*evaluator, c.script);
      if (!c.stopsByItself || !TestSeam::abandoned(*evaluator)) {
        break;
      }
    }
    const Failure* failure = c.kind == FailureKind::load ? &*run.loaded : nullptr;
    if (c.kind == FailureKind::query) {
      ASSERT_FALSE(run.loaded.has_value()) << run.loaded->error.text();
      ASSERT_FALSE(run.answer.ok());
      failure = &*run.answer.error;
    }
    ASSERT_NE(failure, nullptr);
    EXPECT_EQ(failure->kind, c.kind);
    EXPECT_EQ(failure->error.text(), kOutOfTime);
    EXPECT_GE(run.elapsed, kScriptTime);
    EXPECT_LT(run.elapsed, kScriptTime + kLateness);
    // SpiderMonkey's built-ins stop at its interrupt too: nothing is given up.
    EXPECT_EQ(TestSeam::abandoned(*evaluator), !c.stopsByItself && !onSpiderMonkey());
    EXPECT_FALSE(TestSeam::poisoned(*evaluator));
  }
}

TEST(PacBoundsTest, LoadingAndTheQueryShareOneBound) {
  // A bound of 3 s: loading takes 2 s of it, the query gets only the second
  // left, where a bound of its own would give it 3 s; the 2 s between the two
  // are the margin for a busy machine.
  Options options = bounded();
  options.scriptTime = milliseconds(3'000);
  auto evaluator = make(options);
  const auto start = Clock::now();
  ASSERT_FALSE(
      evaluator->loadScript("var end = Date.now() + 2000; while (Date.now() < end) {}"
                            " function FindProxyForURL(url, host) { for (;;) {} }"));
  const auto queried = Clock::now();
  const auto answer = evaluator->query("http://a/", "a");
  ASSERT_FALSE(answer.ok());
  const std::string outOfTime = "the script ran out of time (3s)";
  EXPECT_EQ(answer.error->error.text(), outOfTime);
  EXPECT_GE(since(start), options.scriptTime);
  EXPECT_LT(since(queried), milliseconds(3'000));

  // Once the time is up nothing runs, not even a script that would be quick.
  const MaybeFailure later = evaluator->loadScript("var quick = 1;");
  ASSERT_TRUE(later.has_value());
  EXPECT_EQ(later->kind, FailureKind::load);
  EXPECT_EQ(later->error.text(), outOfTime);
  EXPECT_EQ(evaluator->query("http://a/", "a").error->error.text(), outOfTime);
}

TEST(PacBoundsTest, AnEvaluatorGivenUpRefusesLaterCalls) {
  if (onSpiderMonkey()) {
    GTEST_SKIP() << "SpiderMonkey's regular expressions stop at its interrupt: nothing is given up";
  }
  // Neither a later call nor dropping the evaluator waits for the engine, not
  // even for the grace of a tenth of a second that a call gives a running
  // one. The quickest of three evaluators is what counts: a busy machine
  // may hold up one call for longer than that, but not all three.
  milliseconds quickestCall = milliseconds::max();
  milliseconds quickestDrop = milliseconds::max();
  for (int i = 0; i < 3; ++i) {
    auto evaluator = make(bounded());
    const MaybeFailure loaded = evaluator->loadScript(
        "var input = 'aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa!';"
        " for (;;) { /^(a+)+$/.test(input); }");
    ASSERT_TRUE(loaded.has_value());
    ASSERT_TRUE(TestSeam::abandoned(*evaluator));
    const auto start = Clock::now();
    const auto answer = evaluator->query("http://a/", "a");
    quickestCall = std::min(quickestCall, since(start));
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error->kind, FailureKind::fault);
    EXPECT_EQ(answer.error->error.text(),
              "the evaluator is unusable after an earlier fault: " + kOutOfTime);
    const auto dropped = Clock::now();
    evaluator.reset();
    quickestDrop = std::min(quickestDrop, since(dropped));
  }
  EXPECT_LT(quickestCall, milliseconds(50));
  EXPECT_LT(quickestDrop, milliseconds(50));
}

TEST(PacBoundsTest, NoConsoleLineIsWrittenAfterTheTimeIsUp) {
  // forEach calls console.log from native code, with no script instruction
  // in between at which the engine could check the time.
  auto lines = std::make_shared<std::vector<Clock::time_point>>();
  Options options = bounded();
  options.console = [lines](std::string_view) { lines->push_back(Clock::now()); };
  auto evaluator = make(options);
  const auto start = Clock::now();
  const MaybeFailure loaded = evaluator->loadScript(
      "var many = []; for (var i = 0; i < 1000; i++) { many.push(i); }"
      " for (;;) { many.forEach(console.log); }");
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(loaded->error.text(), kOutOfTime);
  ASSERT_FALSE(lines->empty());
  // Without the check at each native call the lines would go on for seconds
  // (the engine checks the time only every 256 K of its instructions, each
  // forEach here one of them); a line may come a little after the time is
  // up only where the console was called just before it and the thread then
  // waited for a processor.
  EXPECT_LE(lines->back(), start + kScriptTime + kLateness);
}

TEST(PacBoundsTest, AResolverStillWorkingWhenTheTimeIsUpIsNotWaitedFor) {
  struct Case {
    std::string name;
    std::string script;
    FailureKind kind;
  };
  const std::vector<Case> cases = {
      {"at load", "var address = dnsResolve('slow.example'); console.log(address);",
       FailureKind::load},
      {"in the query", "function FindProxyForURL(url, host) { return isResolvable(host); }",
       FailureKind::query},
      {"through isInNet",
       "function FindProxyForURL(url, host) { return isInNet(host, '10.0.0.0', '255.0.0.0'); }",
       FailureKind::query},
      {"through myIpAddress", "function FindProxyForURL(url, host) { return myIpAddress(); }",
       FailureKind::query},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The resolver answers only once the test has checked the call, or after
    // a minute: a call that waited for it would take that minute. It owns
    // what it uses, since the evaluator does not wait for it.
    auto gate = std::make_shared<testing_support::Gate>();
    auto lines = std::make_shared<std::vector<std::string>>();
    Options options = bounded();
    options.resolver = [gate](const std::string&) -> std::optional<std::string> {
      static_cast<void>(gate->wait(std::chrono::seconds(60)));
      return "10.1.2.3";
    };
    options.hostName = []() -> std::optional<std::string> { return "this-machine"; };
    options.console = [lines](std::string_view line) { lines->emplace_back(line); };
    auto evaluator = make(options);
    const Ran run = loadAndQuery(*evaluator, c.script);
    const MaybeFailure& failure = c.kind == FailureKind::load ? run.loaded : run.answer.error;
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->kind, c.kind);
    EXPECT_EQ(failure->error.text(), kOutOfTime);
    EXPECT_LT(run.elapsed, kScriptTime + kLateness);
    EXPECT_FALSE(TestSeam::abandoned(*evaluator));
    // The script was stopped before it could use the missing answer.
    EXPECT_TRUE(lines->empty());
    gate->open();
  }
}

TEST(PacBoundsTest, AResolverThatAnswersInTimeIsAskedOncePerName) {
  auto calls = std::make_shared<std::atomic<int>>(0);
  Options options = bounded();
  options.scriptTime = kAmpleTime;
  options.resolver = [calls](const std::string& name) -> std::optional<std::string> {
    ++*calls;
    std::this_thread::sleep_for(milliseconds(20));
    if (name == "known.example") {
      return "10.1.2.3";
    }
    return std::nullopt;
  };
  auto evaluator = make(options);
  ASSERT_FALSE(evaluator->loadScript(
      "function FindProxyForURL(url, host) {"
      " return [dnsResolve(host), dnsResolve(host), isResolvable(host),"
      " dnsResolve('unknown.example'), isResolvable('unknown.example')].join(' '); }"));
  const auto answer = evaluator->query("http://known.example/", "known.example");
  ASSERT_TRUE(answer.ok()) << answer.error->error.text();
  EXPECT_EQ(answer.value, "10.1.2.3 10.1.2.3 true  false");
  EXPECT_EQ(calls->load(), 2);
}

TEST(PacBoundsTest, TheReasonsNameTheBounds) {
  struct TimeCase {
    milliseconds bound;
    std::string expected;
  };
  const std::vector<TimeCase> times = {
      {milliseconds(30'000), "the script ran out of time (30s)"},
      {milliseconds(1'500), "the script ran out of time (1.5s)"},
      {milliseconds(1'250), "the script ran out of time (1.25s)"},
      {milliseconds(1'005), "the script ran out of time (1.005s)"},
      {milliseconds(50), "the script ran out of time (50ms)"},
      {milliseconds(0), "the script ran out of time (0ms)"},
  };
  for (const TimeCase& c : times) {
    EXPECT_EQ(outOfTimeText(c.bound), c.expected);
  }
  struct BudgetCase {
    std::size_t budget;
    std::string expected;
  };
  const std::string prefix =
      "the script is too large for the engine: larger than its memory budget of ";
  const std::vector<BudgetCase> budgets = {
      {std::size_t{256} << 20U, prefix + "256 MiB"},
      {std::size_t{1536} << 10U, prefix + "1536 KiB"},
      {1000, prefix + "1000 bytes"},
      {0, prefix + "0 bytes"},
  };
  for (const BudgetCase& c : budgets) {
    EXPECT_EQ(scriptTooLargeText(c.budget), c.expected);
  }

  // A bound of nothing: the first call is over before it begins.
  Options none = quiet();
  none.scriptTime = milliseconds(0);
  auto evaluator = make(none);
  EXPECT_EQ(evaluator->loadScript("var a = 1;")->error.text(), "the script ran out of time (0ms)");
}

TEST(PacBoundsTest, FinalizersGetNoTimeWhenTheEvaluatorIsDropped) {
  if (onSpiderMonkey()) {
    GTEST_SKIP() << "finalizers are Duktape's (Duktape.fin)";
  }
  Options options = quiet();  // the full 30 s bound
  auto evaluator = make(options);
  ASSERT_FALSE(
      evaluator->loadScript("var kept = {}; Duktape.fin(kept, function () { for (;;) {} });"
                            " function FindProxyForURL(url, host) { return 'DIRECT'; }"));
  EXPECT_EQ(evaluator->query("http://a/", "a").value, "DIRECT");
  // The drop gives the engine a tenth of a second, then gives it up; a
  // finalizer given the script's time would hold it 30 s.
  const auto start = Clock::now();
  evaluator.reset();
  EXPECT_LT(since(start), kLateness);
}

// ---- memory ----

TEST(PacBoundsTest, PastTheBudgetAllocationsFailAndTheScriptThrows) {
  struct Case {
    std::string name;
    std::string script;
    FailureKind kind;
  };
  const std::vector<Case> cases = {
      {"a string that doubles at load", "(function () { var s = 'x'; for (;;) { s = s + s; } })();",
       FailureKind::load},
      {"many small objects at load",
       "(function () { var all = []; for (;;) { all.push({n: all.length}); } })();",
       FailureKind::load},
      {"a growing array at load",
       "(function () { var all = []; for (var i = 0; ; i++) { all[i] = i; } })();",
       FailureKind::load},
      {"a string that doubles in the query",
       "function FindProxyForURL(url, host) { var s = url; for (;;) { s = s + s; } }",
       FailureKind::query},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Options options = bounded();
    options.scriptTime = kAmpleTime;
    auto evaluator = make(options);
    const Ran run = loadAndQuery(*evaluator, c.script);
    const MaybeFailure& failure = c.kind == FailureKind::load ? run.loaded : run.answer.error;
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->kind, c.kind);
    EXPECT_EQ(failure->error.text(), "Error: alloc failed");
    if (!onSpiderMonkey()) {  // the heap's own count of its memory
      EXPECT_LE(TestSeam::peakMemory(*evaluator), kBudget);
      EXPECT_GT(TestSeam::peakMemory(*evaluator), kBudget / 2);
    }
    // What the script held was garbage once it failed: the evaluator goes on.
    ASSERT_FALSE(evaluator->loadScript("function FindProxyForURL() { return 'DIRECT'; }"));
    EXPECT_EQ(evaluator->query("http://a/", "a").value, "DIRECT");
  }
}

TEST(PacBoundsTest, AScriptTextLargerThanTheBudgetIsRefused) {
  const std::string expected =
      "the script is too large for the engine: larger than its memory budget of 16 MiB";
  const std::string tooLarge = "var a = 1;" + std::string(kBudget, ' ');
  const std::string largest =
      "function FindProxyForURL() { return 'DIRECT'; }" + std::string(kBudget - 47, ' ');
  ASSERT_EQ(largest.size(), kBudget);

  Options options = bounded();
  options.scriptTime = kAmpleTime;
  auto evaluator = make(options);
  const MaybeFailure refused = evaluator->loadScript(tooLarge);
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(refused->kind, FailureKind::load);
  EXPECT_EQ(refused->error.text(), expected);
  // Duktape holds a text as large as its budget; SpiderMonkey keeps its own
  // copies of the source beside it.
  if (!onSpiderMonkey()) {
    const MaybeFailure accepted = evaluator->loadScript(largest);
    ASSERT_FALSE(accepted) << accepted->error.text();
    EXPECT_EQ(evaluator->query("", "").value, "DIRECT");
  }

  const std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("pac_bounds_" + std::to_string(getpid()));
  std::ofstream(file, std::ios::binary) << tooLarge;
  auto fromFile = make(options);
  const MaybeFailure fileRefused = fromFile->loadFile(file.string());
  std::filesystem::remove(file);
  ASSERT_TRUE(fileRefused.has_value());
  EXPECT_EQ(fileRefused->error.text(), expected);
}

TEST(PacBoundsTest, EveryBudgetGivesAnAnswerOrAFailureNeverACrash) {
  // From nothing up to enough: every allocation the engine makes on the way
  // (its heap, its built-in objects, the helpers, the compiler, the script's
  // values, error objects) fails at one budget or another.
  const std::string script =
      "var rules = [];"
      " for (var i = 0; i < 200; i++) { rules.push({pattern: '*.site' + i + '.example'}); }"
      " function FindProxyForURL(url, host) {"
      "   for (var i = 0; i < rules.length; i++) {"
      "     if (shExpMatch(host, rules[i].pattern)) return 'PROXY 10.0.0.' + i + ':3128'; }"
      "   return 'DIRECT'; }";
  int answered = 0;
  // SpiderMonkey's own start needs some megabytes.
  const std::size_t most = onSpiderMonkey() ? std::size_t{24} << 20U : std::size_t{512} << 10U;
  const std::size_t step = onSpiderMonkey() ? std::size_t{256} << 10U : 1536;
  for (std::size_t budget = 0; budget <= most; budget += step) {
    SCOPED_TRACE(budget);
    Options options = bounded();
    options.scriptTime = kAmpleTime;
    options.memoryBudget = budget;
    auto created = testing_support::createEvaluator(options);
    if (!created.ok()) {
      EXPECT_EQ(created.error->kind, FailureKind::fault);
      EXPECT_FALSE(created.error->error.text().empty());
      continue;
    }
    const MaybeFailure loaded = created.value->loadScript(script);
    if (loaded) {
      EXPECT_NE(loaded->kind, FailureKind::query);
      EXPECT_FALSE(loaded->error.text().empty());
      continue;
    }
    const auto answer = created.value->query("http://www.site7.example/", "www.site7.example");
    if (!answer.ok()) {
      EXPECT_NE(answer.error->kind, FailureKind::load);
      continue;
    }
    EXPECT_EQ(answer.value, "PROXY 10.0.0.7:3128");
    if (!onSpiderMonkey()) {
      EXPECT_LE(TestSeam::peakMemory(*created.value), budget);
    }
    ++answered;
  }
  EXPECT_GT(answered, 0);
}

// ---- recursion and the engine's limits ----

TEST(PacBoundsTest, UnboundedRecursionEndsInTheEnginesRangeError) {
  struct Case {
    std::string name;
    std::string script;
    FailureKind kind;
    std::string expected;
    std::string onSpiderMonkey = "RangeError: callstack limit";
  };
  const std::vector<Case> cases = {
      {"script calls at load", "function f(n) { return f(n + 1) + 1; } f(0);", FailureKind::load,
       "RangeError: callstack limit"},
      {"script calls in the query",
       "function FindProxyForURL(url, host) { return FindProxyForURL(url, host) + 1; }",
       FailureKind::query, "RangeError: callstack limit"},
      {"a toString through native code",
       "var o = {toString: function () { return 'x' + o; }}; String(o);", FailureKind::load,
       "RangeError: C stack depth limit"},
      {"a getter in the query",
       "var o = {}; Object.defineProperty(o, 'x', {get: function () { return o.x; }});"
       " function FindProxyForURL(url, host) { return o.x; }",
       FailureKind::query, "RangeError: C stack depth limit"},
      {"a callback of a built-in", "function f(x) { return [x].map(f); } f(1);", FailureKind::load,
       "RangeError: C stack depth limit"},
      {"nested arrays turned into text",
       "var a = [], b = a; for (var i = 0; i < 100000; i++) { b[0] = []; b = b[0]; } String(a);",
       FailureKind::load, "RangeError: C stack depth limit"},
      {"nested arrays in JSON",
       "var s = ''; for (var i = 0; i < 20000; i++) { s += '['; } JSON.parse(s);",
       FailureKind::load, "RangeError: decode recursion limit",
       // SpiderMonkey's parsers of JSON and of regular expressions do not
       // recurse: they find the text unterminated.
       "SyntaxError: JSON.parse: unexpected end of data at line 1 column 20001 of the JSON data"},
      {"a regular expression nested deeply",
       "var s = ''; for (var i = 0; i < 20000; i++) { s += '('; } new RegExp(s);",
       FailureKind::load, "RangeError: regexp compiler recursion limit",
       "SyntaxError: unterminated parenthetical"},
      // On SpiderMonkey our syntax checker reads the script first, and its
      // nesting is bounded.
      {"source nested deeply", std::string(200000, '('), FailureKind::load,
       "RangeError: compiler recursion limit (line 1)",
       "(anonymous): Line 1:256 Maximum nesting depth exceeded"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto evaluator = make(quiet());
    const Ran run = loadAndQuery(*evaluator, c.script);
    const MaybeFailure& failure = c.kind == FailureKind::load ? run.loaded : run.answer.error;
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->kind, c.kind);
    EXPECT_EQ(failure->error.text(), onSpiderMonkey() ? c.onSpiderMonkey : c.expected);
  }
}

// `count` terms of one condition, as generated ad-blocking scripts write them.
std::string longCondition(int count) {
  std::string script = "function FindProxyForURL(url, host) {\n  if (";
  for (int i = 0; i < count; ++i) {
    if (i > 0) {
      script += "\n      || ";
    }
    script += "shExpMatch(host, '*.ads" + std::to_string(i) + ".example')";
  }
  script += ")\n    return 'PROXY 127.0.0.1:1';\n  return 'DIRECT';\n}\n";
  return script;
}

TEST(PacBoundsTest, LongConditionsCompileUpToTheEnginesHardLimit) {
  struct Case {
    int terms;
    std::string host;
    MaybeFailure loadFailure;
    std::string answer;
  };
  std::vector<Case> cases = {
      {5'000, "www.ads4999.example", std::nullopt, "PROXY 127.0.0.1:1"},
      {5'000, "www.example.com", std::nullopt, "DIRECT"},
      {20'000, "www.ads19999.example", std::nullopt, "PROXY 127.0.0.1:1"},
      {49'000, "",
       Failure{FailureKind::load,
               Error("the script is too large for the engine: more than 65535 temporaries in "
                     "one function (line 32768)")},
       ""},
  };
  // SpiderMonkey has no such limit.
  if (onSpiderMonkey()) {
    cases.back() = {49'000, "www.ads48999.example", std::nullopt, "PROXY 127.0.0.1:1"};
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.terms);
    auto evaluator = make(quiet());
    const MaybeFailure loaded = evaluator->loadScript(longCondition(c.terms));
    ASSERT_EQ(loaded.has_value(), c.loadFailure.has_value())
        << (loaded ? loaded->error.text() : "loaded");
    if (loaded) {
      EXPECT_EQ(loaded->kind, c.loadFailure->kind);
      EXPECT_EQ(loaded->error.text(), c.loadFailure->error.text());
      continue;
    }
    EXPECT_EQ(evaluator->query("http://" + c.host + "/", c.host).value, c.answer);
  }
}

}  // namespace
}  // namespace platform::pac
