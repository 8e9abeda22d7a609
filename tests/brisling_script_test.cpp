// A script loaded once and asked many questions.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <fstream>
#include <functional>
#include <ios>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "brisling/brisling.h"
#include "support/engines.h"
#include "support/gate.h"
#include "support/process.h"
#include "support/resident.h"
#include "support/sanitizers.h"
#include "support/servers.h"
#include "support/temp_dir.h"

namespace {

using brisling::Script;
using testing_support::TempDir;

const std::string kData = TARNWICK_TEST_DATA;
const std::string kExample = std::string(TARNWICK_SOURCE_DIR) + "/examples/proxy.pac";

// A lookup's outcome as one comparable text.
std::string shown(const brisling::Outcome<brisling::ProxyMap>& outcome) {
  std::string text = outcome.error ? "error: " + outcome.error->text() : "ok:";
  for (const auto& [scheme, url] : outcome.value) {
    text += " " + scheme + "=" + brisling::proxyText(url);
  }
  return text;
}

Script loaded(const std::string& pacFile, const brisling::Options& options = {}) {
  brisling::Outcome<Script> script = Script::load(pacFile, options);
  EXPECT_FALSE(script.error) << pacFile << ": " << script.error->text();
  return std::move(script.value);
}

// The number the counting script put into its answer: PROXY 10.0.<n>.1:3128.
// The library's engine of that name, as testing_support::engineNames() lists them.
brisling::Options::Engine engineNamed(const std::string& name) {
  return name == "duktape" ? brisling::Options::Engine::duktape
                           : brisling::Options::Engine::spidermonkey;
}

std::string countAnswer(int n) {
  return "ok: http=http://10.0." + std::to_string(n) + ".1:3128 https=http://10.0." +
         std::to_string(n) + ".1:3128";
}

constexpr const char* kCounting =
    "var calls = 0;\n"
    "function FindProxyForURL(url, host) {\n"
    "  calls++;\n"
    "  if (host == 'backtrack') {\n"
    "    var input = 'aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa!';\n"
    "    for (;;) { try { /^(a+)+$/.test(input); } catch (e) {} }\n"
    "  }\n"
    "  if (host == 'loop') { for (;;) {} }\n"
    "  if (host == 'memory') { var a = []; for (;;) { a.push(new Array(100000).join('x') + "
    "a.length); } }\n"
    "  if (host == 'slow') { var until = Date.now() + 1000; while (Date.now() < until) {} }\n"
    "  return 'PROXY 10.0.' + calls + '.1:3128';\n"
    "}\n";

TEST(Script, AnswersWhatFindProxyAnswersForEachUrl) {
  const std::vector<std::string> files = {
      kExample,
      kData + "/lookup/answer_proxy_then_direct.pac",
      kData + "/lookup/answer_bad_port_first.pac",
      kData + "/lookup/answer_nothing.pac",
      kData + "/lookup/throws_in_query.pac",
      kData + "/lookup/no_entrypoint.pac",
  };
  const std::vector<std::string> urls = {
      "https://www.example.com/",
      "http://intranet/",
      "http://10.1.2.3:8080/x",
      "http://[::1]/",
      "",
      "http://h:port",
  };
  for (const std::string& file : files) {
    Script script = loaded(file);
    for (const std::string& url : urls) {
      EXPECT_EQ(shown(script.findProxy(url)), shown(brisling::FindProxy(file, url)))
          << file << " " << url;
    }
  }
}

TEST(Script, LoadFailuresReadAsFindProxyReportsThem) {
  const std::string missing = kData + "/lookup/no_such_file.pac";
  const std::string syntax = kData + "/lookup/missing_close_brace.pac";
  for (const std::string& file : {missing, syntax}) {
    brisling::Outcome<Script> script = Script::load(file);
    ASSERT_TRUE(script.error) << file;
    EXPECT_EQ(script.error->text(), brisling::FindProxy(file, "http://x/").error->text());
  }
  // A script that holds nothing answers nothing.
  Script empty;
  EXPECT_EQ(shown(empty.findProxy("http://x/")), "error: failed to find a proxy for: http://x/");
}

// The report says what failed and why, so that no host reads it off the
// error's text.
TEST(Script, TheLoadReportTellsTheFailuresKindAndReason) {
  struct Case {
    std::string file;
    brisling::LoadReport::Failure failure;
    std::string reason;  // empty: any
  };
  using Failure = brisling::LoadReport::Failure;
  const Case cases[] = {
      {kExample, Failure::none, ""},
      {kData + "/lookup/no_such_file.pac", Failure::script,
       "open " + kData + "/lookup/no_such_file.pac: no such file or directory"},
      {kData + "/lookup/missing_close_brace.pac", Failure::script, ""},
      {kData + "/lookup/throws_at_load.pac", Failure::script, ""},
  };
  for (const Case& c : cases) {
    brisling::LoadReport report;
    brisling::Outcome<Script> script = Script::load(c.file, {}, &report);
    EXPECT_EQ(report.failure, c.failure) << c.file;
    if (c.failure == Failure::none) {
      EXPECT_TRUE(script.ok()) << c.file;
      EXPECT_EQ(report.failureReason, "") << c.file;
      continue;
    }
    ASSERT_FALSE(script.ok()) << c.file;
    EXPECT_FALSE(report.failureReason.empty()) << c.file;
    if (!c.reason.empty()) {
      EXPECT_EQ(report.failureReason, c.reason) << c.file;
    }
    // The outcome's error is the kind's prefix and the reason.
    EXPECT_EQ(script.error->text(), "error parsing a pac file: " + report.failureReason) << c.file;
  }
  if (testing_support::kSpiderMonkey) {
    // An engine that cannot start within its budget.
    brisling::Options options;
    options.engine = brisling::Options::Engine::spidermonkey;
    options.memoryBudget = std::size_t{1} << 20U;
    brisling::LoadReport report;
    brisling::Outcome<Script> script = Script::load(kExample, options, &report);
    ASSERT_FALSE(script.ok());
    EXPECT_EQ(report.failure, Failure::engine);
    EXPECT_EQ(report.failureReason,
              "the script environment could not be set up: the memory budget of 1048576 bytes "
              "is below what a new engine holds");
    EXPECT_EQ(script.error->text(), "failed to load a pac file: " + report.failureReason);
  }
}

// A reply's entries are the answer's, read once where the answer is read:
// in the default profile what parsePacValue reads from it, in a browser
// profile what the browser would try, and DIRECT where it falls back.
TEST(Script, TheEntriesOfAReplyAreItsProfilesReadingOfTheAnswer) {
  using Profile = brisling::Options::Profile;
  struct Case {
    std::string file;
    Profile profile;
    std::vector<std::string> entries;
  };
  const Case cases[] = {
      {kData + "/lookup/answer_proxy_then_direct.pac",
       Profile::tarnwick,
       {"http://10.0.0.1:3128", "DIRECT"}},
      // The first entry's URL does not parse: the entries are read all the same.
      {kData + "/lookup/answer_bad_port_first.pac",
       Profile::tarnwick,
       {"http://10.0.0.1:abc", "http://10.0.0.1:3128"}},
      {kData + "/lookup/answer_nothing.pac", Profile::tarnwick, {}},
      {kData + "/lookup/throws_in_query.pac", Profile::tarnwick, {}},
      {kData + "/lookup/answer_proxy_then_direct.pac",
       Profile::chromium,
       {"http://10.0.0.1:3128", "DIRECT"}},
      {kData + "/lookup/answer_bad_port_first.pac", Profile::firefox, {"http://10.0.0.1:3128"}},
      {kData + "/lookup/answer_nothing.pac", Profile::chromium, {"DIRECT"}},
      {kData + "/lookup/throws_in_query.pac", Profile::firefox, {"DIRECT"}},
  };
  for (const Case& c : cases) {
    brisling::Options options;
    options.profile = c.profile;
    Script script = loaded(c.file, options);
    const brisling::Reply reply = script.ask("http://www.example.com/");
    EXPECT_EQ(reply.entries, c.entries) << c.file << " " << static_cast<int>(c.profile);
    if (c.profile == Profile::tarnwick) {
      EXPECT_EQ(reply.entries, brisling::parsePacValue(reply.answer)) << c.file;
    }
  }
}

TEST(Script, KeepsTheScriptsStateAndStartsOverAfterABrokenEngine) {
  const TempDir dir;
  brisling::Options options;
  // Time enough on a busy machine for the question that fills the memory
  // budget to reach it.
  options.scriptTime = std::chrono::seconds(2);
  options.memoryBudget = std::size_t{16} << 20U;
  Script script = loaded(dir.file("counting.pac", kCounting), options);
  EXPECT_EQ(shown(script.findProxy("http://a/")), countAnswer(1));
  EXPECT_EQ(shown(script.findProxy("http://a/")), countAnswer(2));
  EXPECT_EQ(shown(script.findProxy("http://a/")), countAnswer(3));

  // A built-in that never reaches the time check is abandoned; the next
  // question runs on a fresh engine whose count starts over.
  EXPECT_EQ(shown(script.findProxy("http://backtrack/")),
            "error: failed to find a proxy for: http://backtrack/");
  EXPECT_EQ(shown(script.findProxy("http://a/")), countAnswer(1));
  EXPECT_EQ(shown(script.findProxy("http://a/")), countAnswer(2));

  // So does a question that ran the engine out of memory.
  EXPECT_EQ(shown(script.findProxy("http://memory/")),
            "error: failed to find a proxy for: http://memory/");
  EXPECT_EQ(shown(script.findProxy("http://a/")), countAnswer(1));

  // A loop the engine stopped leaves it usable: the state goes on.
  EXPECT_EQ(shown(script.findProxy("http://loop/")),
            "error: failed to find a proxy for: http://loop/");
  EXPECT_EQ(shown(script.findProxy("http://a/")), countAnswer(3));
}

// A child forked after the load has no engine thread: its first question
// builds an engine from the text kept at the load (the file is gone by then),
// whose state starts there, and the parent's engine goes on as it was.
TEST(Script, AForkedChildAnswersFromTheKeptTextOnEachEngine) {
  if (testing_support::kThreadSanitizer) {
    // The sanitizer ends a child forked from a process with threads as soon
    // as it starts one, and the child's engine runs on a thread.
    GTEST_SKIP() << "the thread sanitizer does not let a child forked with threads start one";
  }
  for (const std::string& engine : testing_support::engineNames()) {
    SCOPED_TRACE(engine);
    const TempDir dir;
    brisling::Options options;
    options.engine = engineNamed(engine);
    options.scriptTime = std::chrono::seconds(20);
    const std::string file = dir.file("counting.pac", kCounting);
    Script script = loaded(file, options);
    EXPECT_EQ(shown(script.findProxy("http://a/")), countAnswer(1));
    EXPECT_EQ(shown(script.findProxy("http://a/")), countAnswer(2));
    ASSERT_EQ(::unlink(file.c_str()), 0);

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // A question that waited for the parent's engine thread would fail at
      // the bound; the alarm ends one that never returns.
      ::alarm(60);
      const brisling::Reply first = script.ask("http://a/");
      const brisling::Reply second = script.ask("http://a/");
      const bool right = !first.error && !first.rebuilt && first.answer == "PROXY 10.0.1.1:3128" &&
                         !second.error && second.answer == "PROXY 10.0.2.1:3128";
      ::_exit(right ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(shown(script.findProxy("http://a/")), countAnswer(3));
  }
}

// A host's interrupt (a Ctrl-C) stops the question running, on another
// thread, long before its bound; the script goes on with its state.
TEST(Script, InterruptStopsTheQuestionRunningAndTheScriptGoesOn) {
  for (const std::string& engine : testing_support::engineNames()) {
    SCOPED_TRACE(engine);
    const TempDir dir;
    brisling::Options options;
    options.engine = engineNamed(engine);
    options.scriptTime = std::chrono::seconds(30);
    Script script = loaded(dir.file("counting.pac", kCounting), options);
    script.interrupt();  // no question runs: nothing to stop, nothing kept for later
    EXPECT_EQ(shown(script.findProxy("http://a/")), countAnswer(1));

    const auto start = std::chrono::steady_clock::now();
    std::thread interrupter([&script] {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      script.interrupt();
    });
    const brisling::Reply stopped = script.ask("http://loop/");
    const auto took = std::chrono::steady_clock::now() - start;
    interrupter.join();
    ASSERT_TRUE(stopped.error);
    EXPECT_EQ(stopped.error->text(), "failed to find a proxy for: http://loop/");
    // A fraction of the 30 s bound, with room for a busy machine.
    EXPECT_LT(took, std::chrono::seconds(10));
    const brisling::Reply next = script.ask("http://a/");
    EXPECT_FALSE(next.rebuilt);
    EXPECT_EQ(next.answer, "PROXY 10.0.3.1:3128");
  }
}

// An engine given up that goes on (here inside a host's callback, where
// nothing can stop it) does not hold the next question up: after a short
// wait, that one runs on a fresh engine beside it, and says so.
TEST(Script, AFreshEngineRunsBesideOneGivenUpThatGoesOn) {
  const TempDir dir;
  brisling::Options options;
  options.scriptTime = std::chrono::milliseconds(100);
  // A host whose console returns only when the test lets it (or after a
  // minute): the engine waits in it, past its time, where nothing can stop it.
  auto gate = std::make_shared<testing_support::Gate>();
  options.console = [gate](std::string_view) {
    static_cast<void>(gate->wait(std::chrono::seconds(60)));
  };
  Script script = loaded(dir.file("stuck.pac",
                                  "var asked = 0;\n"
                                  "function FindProxyForURL(url, host) {\n"
                                  "  asked++;\n"
                                  "  if (host == 'stuck') { console.log('waiting'); }\n"
                                  "  return 'PROXY p' + asked + '.example:3128';\n"
                                  "}\n"),
                         options);
  struct Asked {
    std::string url;
    std::string answer;
    std::string failure;
    std::string rebuilt;  // reason, then engine
  };
  const auto ask = [&script](const std::string& url) {
    brisling::Reply reply = script.ask(url);
    return Asked{url, reply.answer, reply.failure.value_or(""),
                 reply.rebuilt ? reply.rebuilt->reason + ", " + reply.rebuilt->engine : ""};
  };
  const Asked first = ask("http://a/");
  const Asked stuck = ask("http://stuck/");
  const auto start = std::chrono::steady_clock::now();
  const Asked beside = ask("http://a/");
  const auto besideTook = std::chrono::steady_clock::now() - start;
  const Asked after = ask("http://a/");
  struct Case {
    Asked asked;
    std::string answer;
    std::string failure;
    std::string rebuilt;
  };
  const std::vector<Case> cases = {
      {first, "PROXY p1.example:3128", "", ""},
      {stuck, "", "the script ran out of time (100ms)", ""},
      // The state started over on the fresh engine.
      {beside, "PROXY p1.example:3128", "", "the script ran out of time (100ms), duktape"},
      {after, "PROXY p2.example:3128", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.asked.url + " " + c.answer);
    EXPECT_EQ(c.asked.answer, c.answer);
    EXPECT_EQ(c.asked.failure, c.failure);
    EXPECT_EQ(c.asked.rebuilt, c.rebuilt);
  }
  // It did not wait for the console, which holds the engine given up for a
  // minute; the margin is for a busy machine.
  EXPECT_LT(besideTook, std::chrono::seconds(10));
  gate->open();
}

TEST(Script, EachQuestionHasItsOwnTime) {
  const TempDir dir;
  brisling::Options options;
  // A slow question takes a second, two thirds of the bound (the third left
  // is a margin for a busy machine): two together would run out of it.
  options.scriptTime = std::chrono::milliseconds(1500);
  Script script = loaded(dir.file("counting.pac", kCounting), options);
  EXPECT_EQ(shown(script.findProxy("http://slow/")), countAnswer(1));
  EXPECT_EQ(shown(script.findProxy("http://slow/")), countAnswer(2));
  EXPECT_EQ(shown(script.findProxy("http://loop/")),
            "error: failed to find a proxy for: http://loop/");
  EXPECT_EQ(shown(script.findProxy("http://slow/")), countAnswer(4));
  // One lookup keeps one bound for its load and its question.
  const std::string file =
      dir.file("slow_load.pac", "var until = Date.now() + 1000; while (Date.now() < until) {}\n" +
                                    std::string(kCounting));
  EXPECT_EQ(shown(brisling::FindProxy(file, "http://slow/", options)),
            "error: failed to find a proxy for: http://slow/");
}

// The wrong answers of each of `threads` threads, each asking a Script of
// its own (loaded with `optionsOf(thread)`) `questions` times at once; all
// of them when the Script does not load on the engine the options name.
std::vector<int> wrongAnswersOnThreads(int threads, int questions,
                                       const std::function<brisling::Options(int)>& optionsOf) {
  const std::string expected = shown(brisling::FindProxy(kExample, "http://www.example.com/"));
  std::vector<int> wrong(threads, 0);
  std::vector<std::thread> running;
  running.reserve(threads);
  for (int t = 0; t < threads; ++t) {
    running.emplace_back([&wrong, &expected, &optionsOf, questions, t] {
      const brisling::Options options = optionsOf(t);
      brisling::LoadReport report;
      brisling::Outcome<Script> script = Script::load(kExample, options, &report);
      const bool named =
          options.engine == brisling::Options::Engine::automatic ||
          report.engine ==
              (options.engine == brisling::Options::Engine::duktape ? "duktape" : "spidermonkey");
      if (script.error || !named) {
        wrong[t] = questions;
        return;
      }
      for (int i = 0; i < questions; ++i) {
        if (shown(script.value.findProxy("http://www.example.com/")) != expected) {
          ++wrong[t];
        }
      }
    });
  }
  for (std::thread& thread : running) {
    thread.join();
  }
  return wrong;
}

TEST(Script, ScriptsOnManyThreadsAnswerIndependently) {
  EXPECT_EQ(wrongAnswersOnThreads(4, 1000, [](int) { return brisling::Options{}; }),
            std::vector<int>(4, 0));
}

// Four threads, each with a Script of its own, the engines taken in turn:
// SpiderMonkey's start (once for the process) and its threads beside
// Duktape's shared ones, all asked at once.
TEST(Script, ScriptsOnBothEnginesAnswerAtOnce) {
  if (!testing_support::kSpiderMonkey) {
    GTEST_SKIP() << "this build has no SpiderMonkey engine";
  }
  const auto inTurn = [](int thread) {
    brisling::Options options;
    options.engine = thread % 2 == 0 ? brisling::Options::Engine::spidermonkey
                                     : brisling::Options::Engine::duktape;
    return options;
  };
  EXPECT_EQ(wrongAnswersOnThreads(4, 300, inTurn), std::vector<int>(4, 0));
}

// One Script asked from eight threads at once takes the questions in turn:
// the counting script's calls add up, each count answered exactly once.
TEST(Script, OneScriptAskedFromManyThreadsAtOnceTakesTheQuestionsInTurn) {
  constexpr int kThreads = 8;
  constexpr int kQuestions = 150;
  const TempDir dir;
  const std::string file = dir.file("counting.pac", kCounting);
  for (const std::string& engine : testing_support::engineNames()) {
    brisling::Options options;
    options.engine = engineNamed(engine);
    Script script = loaded(file, options);
    std::vector<std::vector<std::string>> answers(kThreads);
    std::vector<std::thread> running;
    running.reserve(kThreads);
    for (int t = 0; t < kThreads; ++t) {
      running.emplace_back([&script, &answers, t] {
        for (int i = 0; i < kQuestions; ++i) {
          answers[t].push_back(shown(script.findProxy("http://www.example.com/")));
        }
      });
    }
    for (std::thread& thread : running) {
      thread.join();
    }
    std::vector<std::string> all;
    for (const std::vector<std::string>& some : answers) {
      all.insert(all.end(), some.begin(), some.end());
    }
    std::vector<std::string> expected;
    for (int n = 1; n <= kThreads * kQuestions; ++n) {
      expected.push_back(countAnswer(n));
    }
    std::ranges::sort(all);
    std::ranges::sort(expected);
    EXPECT_EQ(all, expected) << engine;
  }
}

// What the standard streams receive while `work` runs, both together.
std::string writtenToStandardStreams(const std::function<void()>& work) {
  const TempDir dir;
  const std::string path = dir.file("streams", "");
  const int file = ::open(path.c_str(), O_WRONLY | O_APPEND);
  const int out = ::dup(STDOUT_FILENO);
  const int err = ::dup(STDERR_FILENO);
  ::dup2(file, STDOUT_FILENO);
  ::dup2(file, STDERR_FILENO);
  work();
  ::dup2(out, STDOUT_FILENO);
  ::dup2(err, STDERR_FILENO);
  ::close(out);
  ::close(err);
  ::close(file);
  std::ifstream written(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(written), std::istreambuf_iterator<char>()};
}

// The library writes nowhere of its own: without a console of the host's,
// the script's lines (console.error's too) are dropped; with one, each
// line goes to it, at load and in each question, on both engines.
TEST(Script, TheDefaultConsoleDiscardsAndAHostsConsoleGetsEveryLine) {
  const TempDir dir;
  const std::string file = dir.file("talks.pac",
                                    "console.log('loading', 1);\n"
                                    "console.error('load error');\n"
                                    "function FindProxyForURL(url, host) {\n"
                                    "  console.warn('asked', host); console.error('query error');\n"
                                    "  return 'DIRECT';\n"
                                    "}\n");
  for (const std::string& engine : testing_support::engineNames()) {
    brisling::Options options;
    options.engine = engineNamed(engine);
    const std::string written = writtenToStandardStreams([&] {
      Script script = loaded(file, options);
      EXPECT_EQ(shown(script.findProxy("http://a.example/")), "ok:");
      EXPECT_EQ(shown(brisling::FindProxy(file, "http://a.example/", options)), "ok:");
    });
    EXPECT_EQ(written, "") << engine;

    std::vector<std::string> lines;
    options.console = [&lines](std::string_view line) { lines.emplace_back(line); };
    Script script = loaded(file, options);
    EXPECT_EQ(shown(script.findProxy("http://a.example/")), "ok:");
    EXPECT_EQ(lines, (std::vector<std::string>{"loading 1", "load error", "asked a.example",
                                               "query error"}))
        << engine;
  }
}

// The automatic choice rests on the script alone: its size, and whether
// Duktape can hold it; an engine chosen by name is that engine.
TEST(Script, TheAutomaticChoiceGoesBySize) {
  const TempDir dir;
  std::string large = "var padding = '" + std::string(brisling::kLargeScript, 'x') + "';\n";
  large += "function FindProxyForURL(url, host) { return 'PROXY p.example:1'; }\n";
  const std::string largeFile = dir.file("large.pac", large);
  const std::string spidermonkey = testing_support::kSpiderMonkey ? "spidermonkey" : "duktape";
  struct Case {
    std::string file;
    brisling::Options::Engine engine;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {kExample, brisling::Options::Engine::automatic, "duktape"},
      {largeFile, brisling::Options::Engine::automatic, spidermonkey},
      {largeFile, brisling::Options::Engine::duktape, "duktape"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file + " " + c.expected);
    brisling::Options options;
    options.engine = c.engine;
    brisling::LoadReport report;
    brisling::Outcome<Script> script = Script::load(c.file, options, &report);
    ASSERT_FALSE(script.error) << script.error->text();
    EXPECT_EQ(report.engine, c.expected);
    EXPECT_FALSE(script.value.findProxy("http://a.example/").error);
  }
  // A single lookup keeps Duktape for the large script: its start is the
  // lookup's.
  EXPECT_EQ(shown(brisling::FindProxy(largeFile, "http://a.example/")),
            "ok: http=http://p.example:1 https=http://p.example:1");
}

using testing_support::residentBytes;

// AddressSanitizer holds freed blocks back (its quarantine, 256 MiB by
// default), and ThreadSanitizer keeps freed memory and its own history of it,
// so resident memory grows there whatever the program does.
constexpr bool kFreedMemoryIsHeldBack =
    testing_support::kAddressSanitizer || testing_support::kThreadSanitizer;

TEST(Script, ManyQuestionsKeepTheMemoryFlat) {
  if (kFreedMemoryIsHeldBack) {
    GTEST_SKIP() << "the sanitizer keeps freed memory resident";
  }
  if (residentBytes() == 0) {
    GTEST_SKIP() << "no /proc/self/statm to read the resident memory from";
  }
  Script script = loaded(kExample);
  const std::vector<std::string> urls = {"http://www.example.com/", "http://intranet/",
                                         "http://10.1.2.3/", "http://a.dev.example.org/"};
  const auto ask = [&script, &urls](int questions) {
    for (int i = 0; i < questions; ++i) {
      static_cast<void>(script.findProxy(urls[static_cast<std::size_t>(i) % urls.size()]));
    }
  };
  ask(10'000);  // warm-up: the engine's heap and the allocator settle
  const std::size_t before = residentBytes();
  ask(90'000);
  const std::size_t after = residentBytes();
  EXPECT_LE(after, before + before / 10) << before << " -> " << after << " bytes";
}

class ScriptAtAnAddress : public testing_support::ServersTest {
 protected:
  static std::size_t requestsFor(const std::string& path) {
    std::ifstream log(servers->logFile);
    std::size_t count = 0;
    for (std::string line; std::getline(log, line);) {
      count += line.find(path) != std::string::npos ? 1 : 0;
    }
    return count;
  }
};

TEST_F(ScriptAtAnAddress, IsFetchedOnceAndAnswersAsFindProxy) {
  const std::string address = "http://127.0.0.1:" + std::to_string(servers->http) + "/script.pac";
  const std::size_t before = requestsFor("/script.pac");
  Script script = loaded(address);
  for (const std::string url : {"http://www.example.com/", "http://10.1.2.3/", ""}) {
    EXPECT_EQ(shown(script.findProxy(url)), shown(brisling::FindProxy(address, url))) << url;
  }
  // One fetch for the script, one for each FindProxy.
  EXPECT_EQ(requestsFor("/script.pac") - before, 1U + 3U);
}

// A Script's load is bounded as a whole: the fetch and the script's top level
// share the script time. FindProxy keeps the fetch's own bound apart.
TEST_F(ScriptAtAnAddress, TheScriptTimeBoundsTheFetchToo) {
  const std::string base = "http://127.0.0.1:" + std::to_string(servers->http);
  brisling::Options options;
  struct Case {
    std::string address;
    std::chrono::milliseconds scriptTime;
    std::string error;  // empty: loaded
  };
  // The late server answers after 10 s: a load that ends within its bound
  // and a margin for a busy machine did not wait for it.
  const Case cases[] = {
      {base + "/slow.pac?seconds=10", std::chrono::seconds(1),
       "error parsing a pac file: Get \"" + base +
           "/slow.pac?seconds=10\": the fetch timed out after 1s"},
      // A fetch that takes part of the bound leaves the rest to the script.
      {base + "/slow.pac?seconds=1", std::chrono::seconds(5), ""},
  };
  const auto margin = std::chrono::seconds(testing_support::kSanitized ? 6 : 4);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    options.scriptTime = c.scriptTime;
    brisling::LoadReport report;
    report.origin = brisling::LoadReport::Origin::cache;
    const auto start = std::chrono::steady_clock::now();
    brisling::Outcome<Script> script = Script::load(c.address, options, &report);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(script.error ? script.error->text() : std::string(), c.error);
    EXPECT_LT(took, c.scriptTime + margin);
    EXPECT_EQ(report.origin, brisling::LoadReport::Origin::fetched);
    if (!script.error) {
      EXPECT_EQ(shown(script.value.findProxy("http://a/")),
                "ok: http=http://10.0.0.1:3128 https=http://10.0.0.1:3128");
    }
  }
  // One lookup gives the fetch its own bound: a fetch longer than the script
  // time still gets the whole script time to run the script.
  options.scriptTime = std::chrono::milliseconds(500);
  EXPECT_EQ(shown(brisling::FindProxy(base + "/slow.pac?seconds=1", "http://a/", options)),
            "ok: http=http://10.0.0.1:3128 https=http://10.0.0.1:3128");
}

}  // namespace
