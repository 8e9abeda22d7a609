// tarnwick-batch run as a process on scripts with one hostile question: each
// hostile question fails at its bound, and the innocent questions after it
// all answer, on both engines. An engine given up stops soon after (on
// SpiderMonkey, within the grace of the bound), or a fresh one answers beside
// it; either way the memory stays within the budget and 32 MiB; and a
// question that reaches the budget fails with its text, the next one saying
// that the engine was rebuilt.
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "support/engines.h"
#include "support/process.h"
#include "support/report.h"
#include "support/temp_dir.h"

namespace {

using std::chrono::milliseconds;
using testing_support::kSanitized;
using testing_support::Ran;
using testing_support::TempDir;

const std::string kBatch = TARNWICK_BATCH_BINARY;
const std::string kData = std::string(TARNWICK_TEST_DATA) + "/hostile/";
const std::string kHostileUrl = "http://hostile.example/";
constexpr int kInnocents = 40;
constexpr long long kMebibyte = 1LL << 20U;
// The engine's budget and 32 MiB, and what the process holds besides its
// engines (SpiderMonkey's library and its start take some 20 MiB).
constexpr long long kAllowedResident = (256 + 32 + 32) * kMebibyte;

std::string innocentUrl(int i) { return "http://innocent" + std::to_string(i) + ".example/"; }

// The report of an innocent question, with its trace.
std::string innocentReport(const std::string& url, const std::string& trace) {
  return R"({"URL":")" + url +
         R"(","Proxy":{"http":"http://innocent.example:3128","https":"http://innocent.example:3128"},"Error":"","Answer":"PROXY innocent.example:3128","Entries":["http://innocent.example:3128"],"Trace":[)" +
         trace + "]}";
}

// How the hostile question's report begins.
std::string hostileReportStart() {
  std::string start = R"({"URL":")";
  start.append(kHostileUrl)
      .append(R"(","Proxy":{},"Error":"failed to find a proxy for: )")
      .append(kHostileUrl)
      .append("\"");
  return start;
}

// What the hostile question's trace says went wrong: its Failure item.
std::string failureOf(const std::string& line) {
  const std::string key = R"({"Failure":")";
  const std::size_t at = line.find(key);
  if (at == std::string::npos) {
    return "<no failure in " + line.substr(0, 300) + ">";
  }
  const std::size_t from = at + key.size();
  return line.substr(from, line.find('"', from) - from);
}

// A failure as a reason, without the script's line that a trace adds.
std::string withoutLine(const std::string& failure) {
  const std::size_t at = failure.rfind(" (line ");
  return at == std::string::npos ? failure : failure.substr(0, at);
}

const std::string kOutOfTime = "the script ran out of time (1s)";

struct Case {
  std::string script;                 // in tests/data/hostile/
  std::vector<std::string> failures;  // how the hostile question's failure may begin
  // How much processor time SpiderMonkey's engine may spend once the
  // question was answered: none to speak of, or what the one call of a
  // built-in that looks at nothing takes to end.
  milliseconds overrun{100};
};

const std::vector<Case>& hostileCases() {
  static const std::vector<Case> cases = {
      // The given-up engine unwinds its deep recursion after the question
      // was answered: a few milliseconds on a quiet machine, up to 190 ms
      // measured beside a full build; a runaway spends seconds.
      {"recursion_catches_overflow.pac", {kOutOfTime}, milliseconds(500)},
      {"huge_to_lower_case.pac", {kOutOfTime}, milliseconds(500)},
      {"regexp_backtracks.pac", {kOutOfTime}},
      // Whichever comes first, on a machine busy or not: the budget or the
      // second.
      {"allocates_to_the_budget.pac", {"Error: alloc failed", kOutOfTime}},
      {"endless_loop.pac", {kOutOfTime}},
      {"loop_in_catch_and_finally.pac", {kOutOfTime}},
  };
  return cases;
}

bool beginsWithOneOf(const std::string& text, const std::vector<std::string>& starts) {
  for (const std::string& start : starts) {
    if (text.starts_with(start)) {
      return true;
    }
  }
  return false;
}

// Each hostile question, followed by 40 innocent ones, under a bound of one
// second: the 40 all answer. An engine rebuilt for the first of them says so
// in its trace, and only there.
TEST(Hostile, InnocentQuestionsAfterAHostileOneAllAnswer) {
  const TempDir dir;
  std::string urls = kHostileUrl + "\n";
  for (int i = 1; i <= kInnocents; ++i) {
    urls += innocentUrl(i) + "\n";
  }
  const std::string urlFile = dir.file("urls.txt", urls);
  struct Run {
    std::string engine;
    const Case* hostile;
  };
  std::vector<Run> runs;
  std::vector<std::vector<std::string>> commands;
  for (const std::string& engine : testing_support::engineNames()) {
    for (const Case& c : hostileCases()) {
      runs.push_back({engine, &c});
      commands.push_back({kBatch, "-engine", engine, "-timeout", "1s", "-trace", "-pacFile",
                          kData + c.script, "-urls", urlFile});
    }
  }
  testing_support::RunOptions options;
  options.timeout = milliseconds(120'000);
  // Two at a time: each hostile question keeps a core busy for its second.
  const std::vector<Ran> results = testing_support::runAll(commands, options, 2);
  for (std::size_t r = 0; r < runs.size(); ++r) {
    const Run& run = runs[r];
    const Ran& ran = results[r];
    SCOPED_TRACE(run.engine + " " + run.hostile->script);
    EXPECT_EQ(ran.exitStatus, 0) << "signal " << ran.signal;
    EXPECT_FALSE(ran.timedOut);
    EXPECT_EQ(ran.err, "");
    const std::vector<std::string> lines = testing_support::lines(ran.out);
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(kInnocents + 1));
    EXPECT_TRUE(lines[0].starts_with(hostileReportStart())) << lines[0].substr(0, 300);
    EXPECT_TRUE(beginsWithOneOf(failureOf(lines[0]), run.hostile->failures)) << failureOf(lines[0]);
    // The first innocent question may run on a rebuilt engine; it says why.
    const std::string rebuilt = R"({"Rebuilt":")" + withoutLine(failureOf(lines[0])) +
                                R"(","Engine":")" + run.engine + "\"}";
    EXPECT_TRUE(lines[1] == innocentReport(innocentUrl(1), "") ||
                lines[1] == innocentReport(innocentUrl(1), rebuilt))
        << lines[1];
    for (int i = 2; i <= kInnocents; ++i) {
      EXPECT_EQ(lines[static_cast<std::size_t>(i)], innocentReport(innocentUrl(i), ""));
    }
    if (!kSanitized) {
      EXPECT_LE(ran.peakResidentBytes, kAllowedResident)
          << "peak resident " << ran.peakResidentBytes / kMebibyte << " MiB";
    }
  }
}

// The processor time each thread of the process `pid` has used so far, by
// thread id, from /proc; empty where there is no /proc.
std::map<std::string, milliseconds> threadTimes(pid_t pid) {
  std::map<std::string, milliseconds> out;
  std::error_code failed;
  const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
  for (const auto& entry : std::filesystem::directory_iterator(tasks, failed)) {
    std::ifstream stat(entry.path() / "stat");
    const std::string text((std::istreambuf_iterator<char>(stat)),
                           std::istreambuf_iterator<char>());
    // The thread's name, in parentheses, may hold blanks: fields count after it.
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos) {
      continue;  // the thread ended meanwhile
    }
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    long long ticks = 0;
    // After the name: the state is field 3; utime and stime are 14 and 15.
    for (int index = 3; index <= 15 && fields >> field; ++index) {
      if (index == 14 || index == 15) {
        ticks += std::stoll(field);
      }
    }
    out[entry.path().filename().string()] = milliseconds(ticks * 1000 / sysconf(_SC_CLK_TCK));
  }
  return out;
}

// On SpiderMonkey an engine given up at its bound stops at once, whatever
// the script does to stay. Told by processor time, not wall time: the thread
// that ran the hostile question (the busiest) spends almost none after its
// question was answered, however busy the machine; a runaway one would spend
// seconds before it ends (it is watched until it ends or has spent nothing
// for a second, for at most 5 s or twice what it may spend).
TEST(Hostile, AnEngineGivenUpOnSpiderMonkeyStops) {
  if (!testing_support::kSpiderMonkey) {
    GTEST_SKIP() << "this build has no SpiderMonkey";
  }
  if (threadTimes(getpid()).empty()) {
    GTEST_SKIP() << "no /proc to read a thread's processor time from";
  }
  for (const Case& c : hostileCases()) {
    SCOPED_TRACE(c.script);
    testing_support::CoProcess batch(
        {kBatch, "-engine", "spidermonkey", "-timeout", "1s", "-pacFile", kData + c.script});
    ASSERT_TRUE(batch.started());
    const std::string hostile = batch.ask(kHostileUrl);
    EXPECT_TRUE(hostile.find(R"("Error":"failed to find a proxy for: )") != std::string::npos)
        << hostile;
    const std::map<std::string, milliseconds> answered = threadTimes(batch.pid());
    ASSERT_FALSE(answered.empty());
    const auto busiest = std::ranges::max_element(
        answered, [](const auto& a, const auto& b) { return a.second < b.second; });
    // A sanitized build's engine takes many times as long over the same
    // work (the library's memory goes through the sanitizer's allocator, and
    // unwinding a deep recursion checks every frame): under AddressSanitizer,
    // with the rest of the suite beside it, the recursion's unwinding took
    // 1,050 ms of processor time where the release build takes a few.
    const milliseconds allowed = kSanitized ? c.overrun * 20 : c.overrun;
    milliseconds last = busiest->second;
    const auto until = std::chrono::steady_clock::now() + std::max(milliseconds(5000), 2 * allowed);
    auto changed = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() < until &&
           std::chrono::steady_clock::now() - changed < milliseconds(1000)) {
      const std::map<std::string, milliseconds> now = threadTimes(batch.pid());
      const auto found = now.find(busiest->first);
      if (found == now.end()) {
        break;  // it ended
      }
      if (found->second != last) {
        last = found->second;
        changed = std::chrono::steady_clock::now();
      }
      std::this_thread::sleep_for(milliseconds(50));
    }
    EXPECT_LT(last - busiest->second, allowed)
        << "the engine given up ran on after its question was answered";
    for (int i = 1; i <= 3; ++i) {
      const std::string innocent = batch.ask(innocentUrl(i));
      EXPECT_TRUE(innocent.find(R"("Error":"")") != std::string::npos) << innocent;
    }
  }
}

// While an engine given up still runs (a search inside one call of a
// built-in, holding some 130 MiB), the fresh engine beside it gets what is left of
// the budget: one that then fills its own budget keeps the process within
// the budget and 32 MiB.
TEST(Hostile, AFreshEngineBesideOneGivenUpSharesTheBudget) {
  if (kSanitized) {
    GTEST_SKIP() << "the sanitizer keeps freed memory resident";
  }
  const TempDir dir;
  const std::string urls =
      dir.file("urls.txt", kHostileUrl + "\nhttp://greedy.example/\n" + innocentUrl(1) + "\n");
  testing_support::RunOptions options;
  options.timeout = milliseconds(120'000);
  // Duktape's search runs for minutes; SpiderMonkey stops at its bound.
  const Ran ran =
      testing_support::run({kBatch, "-engine", "duktape", "-timeout", "20s", "-trace", "-pacFile",
                            kData + "memory_then_searches.pac", "-urls", urls},
                           options);
  EXPECT_EQ(ran.exitStatus, 0) << "signal " << ran.signal;
  EXPECT_EQ(ran.err, "");
  const std::vector<std::string> lines = testing_support::lines(ran.out);
  ASSERT_EQ(lines.size(), 3U) << ran.out.substr(0, 1000);
  EXPECT_EQ(failureOf(lines[0]), "the script ran out of time (20s)");
  // Beside it, the greedy question's engine runs into its smaller budget.
  EXPECT_TRUE(
      lines[1].find(R"x({"Rebuilt":"the script ran out of time (20s)","Engine":"duktape"})x") !=
      std::string::npos)
      << lines[1];
  EXPECT_TRUE(failureOf(lines[1]).starts_with("Error: alloc failed")) << failureOf(lines[1]);
  EXPECT_TRUE(lines[2].find(R"("Error":"")") != std::string::npos) << lines[2];
  EXPECT_GT(ran.peakResidentBytes, 200 * kMebibyte);  // both engines held memory
  EXPECT_LE(ran.peakResidentBytes, (256 + 32) * kMebibyte + 16 * kMebibyte)
      << "peak resident " << ran.peakResidentBytes / kMebibyte << " MiB";
}

// A script whose state grows at each question, and which catches the error
// that growing throws: the question that reaches the budget fails with its
// text, on both engines, and the next runs on a rebuilt engine, whose state
// started over, and says so.
TEST(Hostile, TheQuestionThatReachesTheBudgetFailsAndTheNextSaysTheEngineWasRebuilt) {
  const TempDir dir;
  std::string urls;
  constexpr int kQuestions = 300;  // 1 MiB each: past the 256 MiB budget
  for (int i = 1; i <= kQuestions; ++i) {
    urls += "http://q" + std::to_string(i) + ".example/\n";
  }
  const std::string urlFile = dir.file("urls.txt", urls);
  for (const std::string& engine : testing_support::engineNames()) {
    SCOPED_TRACE(engine);
    testing_support::RunOptions options;
    options.timeout = milliseconds(120'000);
    const Ran ran =
        testing_support::run({kBatch, "-engine", engine, "-trace", "-pacFile",
                              kData + "state_grows_each_question.pac", "-urls", urlFile},
                             options);
    EXPECT_EQ(ran.exitStatus, 0) << "signal " << ran.signal;
    const std::vector<std::string> lines = testing_support::lines(ran.out);
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(kQuestions));
    // Each answer counts the blocks kept: 1, 2, 3, … until the budget.
    std::size_t failed = 0;
    while (failed < lines.size() && lines[failed].find(R"("Error":"")") != std::string::npos) {
      std::string answer = R"("Answer":"PROXY p)";
      answer.append(std::to_string(failed + 1)).append(".example:3128\"");
      EXPECT_TRUE(lines[failed].find(answer) != std::string::npos) << lines[failed].substr(0, 300);
      ++failed;
    }
    ASSERT_LT(failed, lines.size()) << "no question reached the budget";
    EXPECT_GT(failed, 100U);  // blocks of 1 MiB in a budget of 256 MiB
    const std::string url = "http://q" + std::to_string(failed + 1) + ".example/";
    EXPECT_TRUE(lines[failed].starts_with(R"({"URL":")" + url +
                                          R"(","Proxy":{},"Error":"failed to find a proxy for: )"))
        << lines[failed].substr(0, 300);
    EXPECT_TRUE(failureOf(lines[failed]).starts_with("Error: alloc failed"))
        << failureOf(lines[failed]);
    ASSERT_LT(failed + 1, lines.size());
    // The next starts over, on a fresh engine, and says why.
    const std::string& next = lines[failed + 1];
    EXPECT_TRUE(next.find(R"("Answer":"PROXY p1.example:3128")") != std::string::npos)
        << next.substr(0, 300);
    EXPECT_TRUE(next.find(R"("Trace":[{"Rebuilt":")" + withoutLine(failureOf(lines[failed])) +
                          R"(","Engine":")" + engine + "\"}]}") != std::string::npos)
        << next.substr(0, 300);
  }
}

}  // namespace
