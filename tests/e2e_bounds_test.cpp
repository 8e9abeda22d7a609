// Hostile scripts and bad input, run as a process the way a host program runs
// the lookup: each ends with exit status 0 and exactly the expected report,
// within the script's time bound and a margin for a busy machine.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "support/engines.h"
#include "support/process.h"
#include "support/report.h"
#include "support/temp_dir.h"

namespace {

using std::chrono::milliseconds;
using testing_support::Ran;
using testing_support::report;
using testing_support::runAll;
using testing_support::TempDir;

const std::string kBinary = TARNWICK_BINARY;
const std::string kBoundsData = std::string(TARNWICK_TEST_DATA) + "/bounds/";
const std::string kBadInputData = std::string(TARNWICK_TEST_DATA) + "/bad_input/";
const std::string kUrl = "http://www.example.com/index.html";
using testing_support::kSanitized;

// The program's bound on the script, and what a run may take at most: five
// seconds more, for the end of a run on a busy machine where the runs of a
// case table compete for two cores; in a build with sanitizers, whose leak
// check at exit competes with the other runs, twenty (seen: 11 to 13 s past
// the bound, the table's runs all at once beside a load on two cores). A
// hostile script that the bound did not stop would run on far past that (the
// backtracking matcher for some 18 s more, several times that under the
// sanitizers, the loops for ever).
constexpr milliseconds kScriptTime{30'000};
constexpr milliseconds kWithin = kScriptTime + milliseconds(kSanitized ? 20'000 : 5'000);
const std::string kOutOfTime = "error parsing a pac file: the script ran out of time (30s)";

struct Case {
  std::string name;
  std::string pacFile;
  std::string url;
  std::string expected;         // the whole of standard output
  bool runsToTheBound = false;  // stopped by the time bound, not before it
};

// `err` without the note AddressSanitizer writes (once per process) when the
// engine unwinds from a recursion that used more than 64 MiB of stack: that
// is how a build with sanitizers reports a deep error, not the program.
std::string withoutSanitizerNotes(std::string err) {
  const std::string begin = "WARNING: ASan is ignoring requested __asan_handle_no_return";
  const std::string end = "sanitizers/issues/189\n";
  const std::size_t at = err.find(begin);
  if (at == std::string::npos) {
    return err;
  }
  const std::size_t lineStart = err.rfind('\n', at);
  const std::size_t from = lineStart == std::string::npos ? 0 : lineStart + 1;
  const std::size_t to = err.find(end, at);
  if (to == std::string::npos) {
    return err;
  }
  err.erase(from, to + end.size() - from);
  return err;
}

// Runs every case at once and checks each.
void expectReports(const std::vector<Case>& cases, std::size_t parallel) {
  std::vector<std::vector<std::string>> commands;
  commands.reserve(cases.size());
  for (const Case& c : cases) {
    commands.push_back({kBinary, "-pacFile", c.pacFile, "-url", c.url});
  }
  testing_support::RunOptions options;
  options.timeout = kWithin + milliseconds(10'000);
  const std::vector<Ran> results = runAll(commands, options, parallel);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const Ran& ran = results[i];
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ran.exitStatus, 0) << "signal " << ran.signal;
    EXPECT_FALSE(ran.timedOut);
    EXPECT_EQ(withoutSanitizerNotes(ran.err), "");
    if (ran.out.size() < 1000) {
      EXPECT_EQ(ran.out, c.expected);
    } else {
      EXPECT_TRUE(ran.out == c.expected) << "a report of " << ran.out.size() << " bytes, not "
                                         << c.expected.size() << ": " << ran.out.substr(0, 200);
    }
    EXPECT_LE(ran.elapsed, kWithin);
    if (c.runsToTheBound) {
      EXPECT_GE(ran.elapsed, kScriptTime);
    }
  }
}

TEST(Bounds, HostileScriptsEndWithTheirReportWithinTheBound) {
  const TempDir dir;
  // 100 000 open brackets of three kinds: the engine gives up on each before
  // it could find the missing closing brackets, with its own limit.
  const std::string arrays = dir.file("open_arrays.pac", std::string(100'000, '['));
  const std::string parens = dir.file("open_parentheses.pac", std::string(100'000, '('));
  const std::string blocks = dir.file("open_blocks.pac", std::string(100'000, '{'));
  const std::string longName(std::size_t{10} << 20U, 'a');
  const std::string hostile = kBoundsData;
  const std::string failed = "failed to find a proxy for: " + kUrl;
  const std::vector<Case> cases = {
      {"endless loop at load", hostile + "loop_at_load.pac", kUrl, report("", kOutOfTime), true},
      {"endless loop in the query", hostile + "loop_in_query.pac", kUrl, report("", failed), true},
      {"a catch that swallows the stop", hostile + "catch_swallows_timeout.pac", kUrl,
       report("", kOutOfTime), true},
      {"a finally that continues the loop", hostile + "finally_continues.pac", kUrl,
       report("", kOutOfTime), true},
      {"an answer whose toString loops", hostile + "answer_tostring_loops.pac", kUrl,
       report("", failed), true},
      {"a built-in function that never checks the time", hostile + "regexp_backtracks.pac", kUrl,
       report("", kOutOfTime), true},
      {"endless recursion at load", hostile + "recursion_at_load.pac", kUrl,
       report("", "error parsing a pac file: RangeError: callstack limit")},
      {"endless recursion in the query", hostile + "recursion_in_query.pac", kUrl,
       report("", failed)},
      {"endless recursion through native code", hostile + "native_recursion_at_load.pac", kUrl,
       report("", "error parsing a pac file: RangeError: C stack depth limit")},
      {"memory exhausted at load", hostile + "memory_at_load.pac", kUrl,
       report("", "error parsing a pac file: Error: alloc failed")},
      {"memory exhausted in the query", hostile + "memory_in_query.pac", kUrl, report("", failed)},
      {"an answer whose toString throws", hostile + "answer_tostring_throws.pac", kUrl,
       report("", failed)},
      {"an answer of 10 MiB", hostile + "answer_10mib.pac", kUrl,
       report("http://10.0.0.1:3128", "")},
      {"an answer of one 10 MiB entry", hostile + "answer_entry_10mib.pac", kUrl,
       report("http://" + longName + ":3128", "")},
      {"a finalizer that never returns", hostile + "finalizer_loops.pac", kUrl, report("", "")},
      // Too large for Duktape, so on SpiderMonkey where the build has it,
      // whose syntax check stops at its nesting bound.
      {"100 000 open array brackets", arrays, kUrl,
       testing_support::kSpiderMonkey
           ? report("",
                    "error parsing a pac file: (anonymous): Line 1:256 Maximum nesting depth "
                    "exceeded")
           : report("",
                    "error parsing a pac file: the script is too large for the engine: more than "
                    "65535 temporaries in one function (line 1)")},
      {"100 000 open parentheses", parens, kUrl,
       report("", "error parsing a pac file: RangeError: compiler recursion limit (line 1)")},
      {"100 000 open blocks", blocks, kUrl,
       report("",
              "error parsing a pac file: RangeError: compiler recursion limit (line 1, end of "
              "input)")},
  };
  // Those stopped by the bound all at once, so that they share the same 30
  // seconds; the others, which must end before the bound, two at a time
  // first, so that they do not compete with the spinning ones for the
  // processors of a busy machine.
  std::vector<Case> bounded;
  std::vector<Case> quick;
  for (const Case& c : cases) {
    (c.runsToTheBound ? bounded : quick).push_back(c);
  }
  expectReports(quick, 2);
  expectReports(bounded, bounded.size());
}

TEST(Bounds, BadInputGivesItsReport) {
  const TempDir dir;
  const std::string findProxy =
      "function FindProxyForURL(url, host) {\n  return \"PROXY 10.0.0.1:3128\";\n}\n";
  // 50 MiB of comments before the entry point, and 5 MiB of statements
  // (which take the compiler long enough without sanitizers' slowness).
  std::string comments;
  const std::string commentLine = "// " + std::string(76, 'x') + "\n";
  while (comments.size() < (std::size_t{50} << 20U)) {
    comments += commentLine;
  }
  std::string statements;
  const std::string statement = "var v = \"" + std::string(68, 'y') + "\";\n";
  while (statements.size() < (std::size_t{5} << 20U)) {
    statements += statement;
  }
  const std::string bigComments = dir.file("comments_50mib.pac", comments + findProxy);
  const std::string bigStatements = dir.file("statements_5mib.pac", statements + findProxy);
  comments.clear();
  statements.clear();

  const std::string in = kBadInputData;
  const std::string proxy = "http://10.0.0.1:3128";
  const std::string parsing = "error parsing a pac file: ";
  const std::vector<Case> cases = {
      {"a NUL byte in a string", in + "nul_in_string.pac", kUrl,
       report("http://10.0.0.3:3128", "")},
      {"a NUL byte in a comment", in + "nul_in_comment.pac", kUrl, report(proxy, "")},
      {"a NUL byte in the code", in + "nul_in_code.pac", kUrl,
       report("", parsing + "(anonymous): Line 2:11 Unexpected token ILLEGAL")},
      {"invalid UTF-8 in a comment", in + "invalid_utf8_in_comment.pac", kUrl, report(proxy, "")},
      // Each byte that is not UTF-8 reads as U+FFFD, which the URL writer escapes.
      {"invalid UTF-8 in a string", in + "invalid_utf8_in_string.pac", kUrl,
       report("http://caf%EF%BF%BD:3128", "")},
      {"invalid UTF-8 in the code", in + "invalid_utf8_in_code.pac", kUrl,
       report("", parsing + "(anonymous): Line 2:9 Unexpected token ILLEGAL")},
      {"a byte-order mark", in + "byte_order_mark.pac", kUrl, report(proxy, "")},
      {"CR LF line ends", in + "crlf_line_ends.pac", kUrl, report(proxy, "")},
      {"CR line ends", in + "cr_line_ends.pac", kUrl, report("http://10.0.0.1:8080", "")},
      {"CR line ends count as lines", in + "cr_line_ends_syntax_error.pac", kUrl,
       report("", parsing + "(anonymous): Line 3:5 Unexpected token =")},
      {"an empty file", in + "empty.pac", kUrl, report("", "failed to find a proxy for: " + kUrl)},
      {"50 MiB of comments", bigComments, kUrl, report(proxy, "")},
      {"5 MiB of statements", bigStatements, kUrl, report(proxy, "")},
      {"a control character in the answer", in + "answer_control_characters.pac", kUrl,
       report("",
              R"(parse \"http://10.0.0.1\\a:3128\": net/url: invalid control character in URL)")},
      {"a lone surrogate in the answer", in + "answer_lone_surrogate.pac", kUrl,
       report("http://proxy%EF%BF%BD:3128", "")},
      // The URL reaches the script as text, each byte that is not UTF-8 a
      // U+FFFD (a surrogate's three bytes three), and comes back in the answer.
      {"invalid UTF-8 in the URL", in + "answer_echoes_url.pac", "http://a/\xFF\xFE",
       report("http://http://a/%EF%BF%BD%EF%BF%BD", "")},
      {"invalid UTF-8 in the host", in + "answer_echoes_host.pac", "http://caf\xE9.example/",
       report("http://caf%EF%BF%BD.example:2012", "")},
      {"a lone surrogate in the host", in + "answer_echoes_host.pac",
       "http://\xED\xA0\x80.example/",
       report("http://%EF%BF%BD%EF%BF%BD%EF%BF%BD.example:1911", "")},
      {"a URL that is one invalid byte", in + "answer_echoes_url.pac", "\xFF",
       report("http://%EF%BF%BD", "")},
      // A URL that does not parse has no host; the script still gets it whole.
      {"a control character in the URL", in + "answer_echoes_host.pac",
       "http://a\x01"
       "b/",
       report("http://:110", "")},
      {"a control character in the answer's URL", in + "answer_echoes_url.pac", "http://a/x\ny",
       report("", R"(parse \"http://http://a/x\\ny\": net/url: invalid control character in URL)")},
      {"DEL in the answer's URL", in + "answer_echoes_url.pac", "http://a/\x7F",
       report("",
              R"(parse \"http://http://a/\\u007f\": net/url: invalid control character in URL)")},
      {"invalid UTF-8 and a control character in the file name", "/nonexistent/\xFF\x01.pac", kUrl,
       report("", parsing + R"(open /nonexistent/\ufffd\u0001.pac: no such file or directory)")},
  };
  expectReports(cases, 2);
  // Alone: refusing an endless file reads and copies the budget's 256 MiB,
  // seconds of processor time that must fit in the 30 s bound beside the
  // other runs of a busy machine.
  expectReports(
      {{"an endless file", "/dev/zero", kUrl,
        report("", parsing + "the script is too large for the engine: larger than its memory "
                             "budget of 256 MiB")}},
      1);
}

// tarnwick-batch asked questions that each take much of the engine's memory
// and fail: an engine given up at the time bound is stopped, and gives its
// memory back, before the next question builds a fresh one; and what a heap
// gave back is the system's again, not kept by malloc for later. So the
// program never holds much more than one engine's budget.
TEST(Bounds, QuestionsThatFailHoldingMemoryStayWithinTheBudget) {
  if (kSanitized) {
    GTEST_SKIP() << "the sanitizer keeps freed memory resident, and its slowness moves the bounds";
  }
  constexpr long long kMebibyte = 1LL << 20U;
  constexpr long long kAllowed = 256 * kMebibyte + 32 * kMebibyte;  // the budget and 32 MiB
  struct MemoryCase {
    std::string name;
    std::string pacFile;
    std::string timeout;
    int questions;
    std::string failure;  // each question's, as the trace gives it
    std::string rebuilt;  // why each later question's engine was rebuilt
  };
  // The time bounds leave a busy machine room: the 160 MiB are taken in a
  // fraction of the 2 s, well before the matcher's 18 s of processor time
  // could end it; an array grows to the budget in a second or two of
  // processor time, far within its 120 s.
  const std::vector<MemoryCase> cases = {
      {"160 MiB held in a built-in given up at each bound",
       kBoundsData + "memory_then_backtracks.pac", "2s", 4, "the script ran out of time (2s)",
       "the script ran out of time (2s)"},
      {"an array grown to the budget at each question", kBoundsData + "array_to_the_budget.pac",
       "120s", 3, "Error: alloc failed (line 6)", "Error: alloc failed"},
  };
  for (const MemoryCase& c : cases) {
    SCOPED_TRACE(c.name);
    const TempDir dir;
    std::string urls;
    std::string expected;
    for (int i = 1; i <= c.questions; ++i) {
      const std::string url = "http://q" + std::to_string(i) + ".example/";
      urls += url + "\n";
      expected.append(R"({"URL":")")
          .append(url)
          .append(R"(","Proxy":{},"Error":"failed to find a proxy for: )")
          .append(url)
          .append(R"(","Answer":"","Entries":[],"Trace":[)")
          .append(i == 1 ? R"({"Load":"file","Engine":"duktape"},)"
                         : R"({"Rebuilt":")" + c.rebuilt + R"(","Engine":"duktape"},)")
          .append(R"({"Failure":")")
          .append(c.failure)
          .append("\"}]}\n");
    }
    testing_support::RunOptions options;
    options.timeout = milliseconds(600'000);  // only against a run that hangs
    const Ran ran = testing_support::run({TARNWICK_BATCH_BINARY, "-pacFile", c.pacFile, "-timeout",
                                          c.timeout, "-trace", "-urls", dir.file("urls.txt", urls)},
                                         options);
    EXPECT_EQ(ran.exitStatus, 0) << "signal " << ran.signal;
    EXPECT_EQ(ran.err, "");
    EXPECT_EQ(ran.out, expected);
    EXPECT_GT(ran.peakResidentBytes, 150 * kMebibyte);  // the memory was taken
    EXPECT_LE(ran.peakResidentBytes, kAllowed)
        << "peak resident " << ran.peakResidentBytes / kMebibyte << " MiB";
  }
}

// A script that writes console lines until its time is up gives tarnwick's
// standard output its first MiB of them, the one line that counts the rest,
// and the report last, also when the report comes from the timer that gives
// up a built-in function.
TEST(Bounds, ConsoleLinesUntilTheBoundAreCutToTheirMebibyte) {
  const std::string data = std::string(TARNWICK_TEST_DATA) + "/output/";
  const std::string line(999, 'A');
  const std::string note = "tarnwick: console lines past 1 MiB (1048576 bytes) dropped: ";
  struct ConsoleCase {
    std::string name;
    std::string pacFile;
    std::string url;
    std::size_t lines;                   // written before the note
    std::optional<std::size_t> dropped;  // the note's count, when known
    std::string report;
  };
  const ConsoleCase cases[] = {
      {"lines written until the time is up", data + "console_flood.pac", "http://forever/", 1048,
       std::nullopt, report("", "failed to find a proxy for: http://forever/")},
      {"lines, then a built-in function given up by the timer", data + "console_then_backtrack.pac",
       "http://backtrack/", 1048, 952'000,
       report("", "failed to find a proxy for: http://backtrack/")},
  };
  std::vector<std::vector<std::string>> commands;
  for (const ConsoleCase& c : cases) {
    commands.push_back({kBinary, "-pacFile", c.pacFile, "-url", c.url});
  }
  testing_support::RunOptions options;
  options.timeout = kWithin + milliseconds(10'000);
  const std::vector<Ran> results = runAll(commands, options, std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const ConsoleCase& c = cases[i];
    const Ran& ran = results[i];
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ran.exitStatus, 0) << "signal " << ran.signal;
    EXPECT_EQ(ran.err, "");
    EXPECT_GE(ran.elapsed, kScriptTime);
    EXPECT_LE(ran.elapsed, kWithin);
    const std::vector<std::string> out = testing_support::lines(ran.out);
    ASSERT_EQ(out.size(), c.lines + 2) << ran.out.substr(0, 200);
    for (std::size_t n = 0; n < c.lines; ++n) {
      ASSERT_EQ(out[n], line) << n;
    }
    const std::string& dropped = out[c.lines];
    ASSERT_TRUE(dropped.starts_with(note) && dropped.ends_with(" bytes")) << dropped;
    if (c.dropped) {
      EXPECT_EQ(dropped, note + std::to_string(*c.dropped) + " bytes");
    }
    EXPECT_EQ(out.back() + "\n", c.report);
  }
}

}  // namespace
