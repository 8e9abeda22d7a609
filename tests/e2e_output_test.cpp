// Where the programs' output goes and what they read: a report that cannot be
// written is a failure of its own, a vanished reader still ends them by the
// signal, a line of input longer than any URL is answered in bounded
// memory without holding up the lines after it, and what a script writes or
// answers reaches the output only up to its bounds.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/report.h"
#include "support/temp_dir.h"

namespace {

using testing_support::CoProcess;
using testing_support::kClosed;
using testing_support::lines;
using testing_support::Ran;
using testing_support::run;
using testing_support::RunOptions;
using testing_support::TempDir;

const std::string kTarnwick = TARNWICK_BINARY;
const std::string kBatch = TARNWICK_BATCH_BINARY;
const std::string kExample = std::string(TARNWICK_SOURCE_DIR) + "/examples/proxy.pac";
const std::string kData = std::string(TARNWICK_TEST_DATA) + "/output";

TEST(Output, AReportThatCannotBeWrittenIsAFailure) {
  const TempDir dir;
  // Enough questions that the reports go out in many writes.
  std::string questions;
  for (int i = 0; i < 20000; ++i) {
    questions += "http://host" + std::to_string(i) + ".example/\n";
  }
  const std::string urls = dir.file("urls.txt", questions);
  struct Case {
    std::vector<std::string> command;
    std::string stdoutPath;
    std::string err;
  };
  const Case cases[] = {
      {{kTarnwick, "-pacFile", kExample, "-url", "http://x.example/"},
       "/dev/full",
       "tarnwick: writing the report: No space left on device\n"},
      {{kTarnwick, "-pacFile", kExample, "-url", "http://x.example/"},
       kClosed,
       "tarnwick: writing the report: Bad file descriptor\n"},
      {{kBatch, "-pacFile", kExample, "-urls", urls},
       "/dev/full",
       "tarnwick-batch: writing the reports: No space left on device\n"},
      {{kBatch, "-pacFile", kExample, "-urls", urls},
       kClosed,
       "tarnwick-batch: writing the reports: Bad file descriptor\n"},
      {{kBatch, "-pacFile", kExample, "-version"},
       "/dev/full",
       "tarnwick-batch: writing the reports: No space left on device\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command[0] + " > " + c.stdoutPath);
    RunOptions options;
    options.stdoutPath = c.stdoutPath;
    const Ran ran = run(c.command, options);
    EXPECT_EQ(ran.exitStatus, 3);
    // One line, once: the batch program stops at the first failed write.
    EXPECT_EQ(ran.err, c.err);
  }
}

TEST(Output, AReaderThatHasGoneEndsBothProgramsByTheSignal) {
  const TempDir dir;
  std::string questions;
  for (int i = 0; i < 20000; ++i) {
    questions += "http://intranet/\n";
  }
  const std::vector<std::vector<std::string>> commands = {
      {kTarnwick, "-pacFile", kExample, "-url", "http://x.example/"},
      {kBatch, "-pacFile", kExample, "-urls", dir.file("urls.txt", questions)},
  };
  for (const auto& command : commands) {
    SCOPED_TRACE(command[0]);
    RunOptions options;
    options.closeStdoutEarly = true;
    const Ran ran = run(command, options);
    EXPECT_EQ(ran.signal, SIGPIPE);
    EXPECT_EQ(ran.err, "");
  }
}

/// Text of `count` copies of `text`, written to `path` a piece at a time: the
/// test's own memory stays small, and a child spawned from it starts with a
/// small high-water mark of resident memory (exec inherits the parent's).
struct Piece {
  std::string text;
  std::size_t count = 1;
};

void writePieces(const std::string& path, const std::vector<Piece>& pieces) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  for (const Piece& piece : pieces) {
    for (std::size_t i = 0; i < piece.count; ++i) {
      ASSERT_EQ(std::fwrite(piece.text.data(), 1, piece.text.size(), file), piece.text.size());
    }
  }
  ASSERT_EQ(std::fclose(file), 0);
}

TEST(Input, ALineLongerThanAnyUrlGetsAReportOfItsOwnInBoundedMemory) {
  const std::size_t mebibyte = std::size_t{1} << 20U;
  const std::string tooLong =
      R"j(","Proxy":{},"Error":"the line is longer than 2 MiB (2097152 bytes)","Answer":"","Entries":[]})j";
  const std::string intranet =
      R"({"URL":"http://intranet/","Proxy":{},"Error":"","Answer":"DIRECT","Entries":["DIRECT"]})";
  const std::string mib(mebibyte, 'h');
  const std::string atLimit = "http://a/" + std::string(2 * mebibyte - 9, 'h');
  const std::string prefix(256, 'h');
  struct Case {
    std::string name;
    std::vector<Piece> input;
    std::vector<std::string> reports;  // empty: the line at the limit, answered
  };
  const Case cases[] = {
      {"64 MiB without a line feed, then a URL",
       {{mib, 64}, {"\nhttp://intranet/\n"}},
       {R"({"URL":")" + prefix + tooLong, intranet}},
      {"a line at the limit is answered, one byte over is not, CRLF or not",
       {{atLimit + "\r\n"}, {"x" + atLimit + "\r\n"}, {"http://intranet/\n"}},
       {"", R"({"URL":"xhttp://a/)" + std::string(256 - 10, 'h') + tooLong, intranet}},
      {"the last line, too long and without its line feed",
       {{"http://intranet/\n"}, {mib, 3}},
       {intranet, R"({"URL":")" + prefix + tooLong}},
      // The URL shown is cut before a character, never inside one.
      {"a cut that would split a character",
       {{std::string(255, 'h') + "\xC3\xA9"}, {mib, 3}, {"\n"}},
       {R"({"URL":")" + std::string(255, 'h') + tooLong}},
  };
  const TempDir dir;
  const std::string urls = dir.path() + "/urls.txt";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writePieces(urls, c.input);
    const Ran ran = run({kBatch, "-pacFile", kExample, "-urls", urls});
    EXPECT_EQ(ran.exitStatus, 0);
    std::vector<std::string> got;
    std::size_t start = 0;
    for (std::size_t end = ran.out.find('\n'); end != std::string::npos;
         end = ran.out.find('\n', start)) {
      got.push_back(ran.out.substr(start, end - start));
      start = end + 1;
    }
    ASSERT_EQ(got.size(), c.reports.size()) << ran.out.substr(0, 500);
    for (std::size_t i = 0; i < got.size(); ++i) {
      if (c.reports[i].empty()) {
        EXPECT_EQ(got[i].substr(0, 18), R"({"URL":"http://a/h)");
        EXPECT_NE(got[i].find(R"("Error":"","Answer":"DIRECT")"), std::string::npos);
      } else {
        EXPECT_EQ(got[i], c.reports[i]);
      }
    }
    if (!testing_support::kSanitized) {
      // The engine, the program's own start and one line of at most 2 MiB
      // held (copied once for its question): far below the 64 MiB line.
      EXPECT_LT(ran.peakResidentBytes, 24LL << 20U) << "peak resident memory";
    }
  }
}

TEST(Input, ReadingIsLinearInTheInput) {
  // Each byte is looked at once, so 32 MiB in one line takes some tens of
  // milliseconds; a search for the line feed that restarted at the start of
  // what was held after every read took 2.8 s.
  const TempDir dir;
  const std::string input(std::size_t{32} << 20U, 'a');
  const Ran ran = run({kBatch, "-pacFile", kExample, "-urls", dir.file("urls.txt", input)});
  EXPECT_EQ(ran.exitStatus, 0);
  EXPECT_LT(ran.elapsed.count(), testing_support::kSanitized ? 10000 : 1500);
}

// ---- Console lines

constexpr std::size_t kConsoleBound = std::size_t{1} << 20U;
const std::string kConsoleLine(999, 'A');  // what console_flood.pac writes, 1000 bytes a line

/// The line a program writes when a question dropped `bytes` of console lines.
std::string droppedNote(const std::string& program, std::size_t bytes) {
  return program + ": console lines past 1 MiB (1048576 bytes) dropped: " + std::to_string(bytes) +
         " bytes";
}

/// `count` of the fixture's console lines, one after another.
std::vector<std::string> consoleLines(std::size_t count) {
  return std::vector<std::string>(count, kConsoleLine);
}

std::vector<std::string> joined(std::vector<std::vector<std::string>> parts) {
  std::vector<std::string> out;
  for (std::vector<std::string>& part : parts) {
    out.insert(out.end(), part.begin(), part.end());
  }
  return out;
}

// The first MiB of a lookup's console lines (tarnwick: the load and its
// question together; tarnwick-batch: the load, and each question, on
// their own) is written, the rest is counted, and one line after the
// question says how many bytes were dropped, in the same stream: tarnwick's
// report stays its last line, unchanged.
TEST(Console, LinesPastTheBoundAreDroppedAndCountedOnce) {
  const std::string flood = kData + "/console_flood.pac";
  const std::string proxy =
      R"({"Proxy":{"http":"http://10.0.0.1:3128","https":"http://10.0.0.1:3128"},"Error":""})";
  const std::string batchProxy =
      R"(,"Proxy":{"http":"http://10.0.0.1:3128","https":"http://10.0.0.1:3128"},"Error":"","Answer":"PROXY 10.0.0.1:3128","Entries":["http://10.0.0.1:3128"]})";
  struct Case {
    std::string name;
    std::vector<std::string> command;
    std::string input;                 // tarnwick-batch's questions
    std::vector<std::string> console;  // the lines of the console's stream
    std::vector<std::string> reports;  // tarnwick-batch's standard output
  };
  const auto tarnwick = [&](const std::string& host) {
    return std::vector<std::string>{kTarnwick, "-pacFile", flood, "-url", "http://" + host + "/"};
  };
  const Case cases[] = {
      {"600 lines at load alone",
       tarnwick("lines-0"),
       "",
       joined({consoleLines(600), {proxy}}),
       {}},
      {"exactly the bound: 1048 lines of 1000 bytes",
       tarnwick("lines-448"),
       "",
       joined({consoleLines(1048), {proxy}}),
       {}},
      {"one line past it",
       tarnwick("lines-449"),
       "",
       joined({consoleLines(1048), {droppedNote("tarnwick", 1000), proxy}}),
       {}},
      {"the load's lines and the question's count together",
       tarnwick("lines-5000"),
       "",
       joined({consoleLines(1048), {droppedNote("tarnwick", 4'552'000), proxy}}),
       {}},
      // A line that does not fit is dropped whole, and every line after it.
      {"a line longer than what is left",
       tarnwick("huge"),
       "",
       joined({consoleLines(600),
               {droppedNote("tarnwick", (2U << 20U) + 6), R"({"Proxy":{},"Error":""})"}}),
       {}},
      {"tarnwick-batch: the load, then each question, with a bound of its own",
       {kBatch, "-pacFile", flood},
       "http://lines-5000/\nhttp://lines-100/\nhttp://huge/\n",
       joined({consoleLines(600),
               consoleLines(1048),
               {droppedNote("tarnwick-batch", 3'952'000)},
               consoleLines(100),
               {droppedNote("tarnwick-batch", (2U << 20U) + 6)}}),
       {R"({"URL":"http://lines-5000/")" + batchProxy, R"({"URL":"http://lines-100/")" + batchProxy,
        R"({"URL":"http://huge/","Proxy":{},"Error":"","Answer":"DIRECT","Entries":["DIRECT"]})"}},
  };
  const TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunOptions options;
    options.stdinPath = dir.file("urls.txt", c.input);
    const Ran ran = run(c.command, options);
    EXPECT_EQ(ran.exitStatus, 0);
    const bool batch = c.command[0] == kBatch;
    const std::vector<std::string> console = lines(batch ? ran.err : ran.out);
    EXPECT_EQ(console.size(), c.console.size());
    EXPECT_TRUE(console == c.console) << (batch ? ran.err : ran.out).substr(0, 300);
    if (batch) {
      EXPECT_EQ(lines(ran.out), c.reports);
    } else {
      EXPECT_EQ(ran.err, "");
    }
  }
}

// A script that logs in a loop until its time is up: each question writes
// its first MiB, then the one line that counts the rest.
TEST(Console, ALoopUntilTheTimeIsUpWritesTheBoundAndOneLine) {
  const Ran ran = run({kBatch, "-pacFile", kData + "/console_flood.pac", "-timeout", "1s", "-urls",
                       TempDir().file("urls.txt", "http://forever/\nhttp://forever/\n")});
  EXPECT_EQ(ran.exitStatus, 0);
  const std::vector<std::string> console = lines(ran.err);
  ASSERT_EQ(console.size(), 600U + 2 * (1048 + 1)) << ran.err.substr(ran.err.size() - 300);
  std::size_t at = 600;
  for (int question = 0; question < 2; ++question) {
    SCOPED_TRACE(question);
    for (std::size_t i = 0; i < 1048; ++i) {
      ASSERT_EQ(console[at++], kConsoleLine);
    }
    const std::string& note = console[at++];
    const std::string before = "tarnwick-batch: console lines past 1 MiB (1048576 bytes) dropped: ";
    ASSERT_TRUE(note.starts_with(before)) << note;
    // Whole lines were dropped, and more than the MiB written.
    const std::size_t dropped = std::stoull(note.substr(before.size()));
    EXPECT_EQ(dropped % 1000, 0U) << note;
    EXPECT_GT(dropped, kConsoleBound) << note;
    EXPECT_TRUE(note.ends_with(" bytes")) << note;
  }
  EXPECT_EQ(lines(ran.out).size(), 2U);
  for (const std::string& report : lines(ran.out)) {
    EXPECT_EQ(
        report,
        R"({"URL":"http://forever/","Proxy":{},"Error":"failed to find a proxy for: http://forever/","Answer":"","Entries":[]})");
  }
}

// ---- Reports

// An answer longer than 64 KiB shows its first 64 KiB (cut before a
// character) and its whole length as "AnswerCut"; the proxy, the error and
// the entries are still read from the whole of it, as tarnwick reads it.
TEST(Reports, ALongAnswerIsCutAndFlagged) {
  const std::string script = kData + "/long_answers.pac";
  struct Case {
    std::string host;
    std::string shown;                  // the start of "Answer"
    std::optional<std::size_t> length;  // "AnswerCut", when cut
    std::string proxy;
  };
  std::string eAcute;
  for (int i = 0; i < 32757; ++i) {
    eAcute += "\xC3\xA9";
  }
  const Case cases[] = {
      {"multibyte", "PROXY 10.0.0.1:3128; " + eAcute, 80021, "http://10.0.0.1:3128"},
      {"late", std::string(65536, ';'), 70019, "http://10.0.0.2:3128"},
      {"exact", "PROXY 10.0.0.3:3128;" + std::string(65516, ';'), std::nullopt,
       "http://10.0.0.3:3128"},
      {"large", "PROXY 10.0.0.4:3128" + std::string(65517, ';'), (2U << 20U) + 19,
       "http://10.0.0.4:3128"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    const std::string url = "http://" + c.host + "/";
    const Ran ran = run({kBatch, "-pacFile", script, "-urls", TempDir().file("urls.txt", url)});
    EXPECT_EQ(ran.exitStatus, 0);
    const std::string proxyAndError =
        R"("Proxy":{"http":")" + c.proxy + R"(","https":")" + c.proxy + R"("},"Error":"")";
    std::string expected = R"({"URL":")";
    expected += url;
    expected += "\",";
    expected += proxyAndError;
    expected += R"(,"Answer":")";
    expected += c.shown;
    expected += '"';
    if (c.length) {
      expected += R"(,"AnswerCut":)" + std::to_string(*c.length);
    }
    expected += R"(,"Entries":[")" + c.proxy + "\"]}\n";
    EXPECT_EQ(ran.out, expected);
    // tarnwick's report is unchanged: it reads the same whole answer.
    EXPECT_EQ(run({kTarnwick, "-pacFile", script, "-url", url}).out, "{" + proxyAndError + "}\n");
  }
}

// With every question's trace some 400 KB, tarnwick-batch writes its reports
// once a MiB of them is held, while the rest of its input is still waiting
// to be answered (here behind a question that never ends), and its memory
// stays flat: the 300 reports come to 120 MB.
TEST(Reports, ReportsGoOutWhileInputWaitsAndMemoryStaysFlat) {
  CoProcess child({kBatch, "-pacFile", kData + "/trace_flood.pac", "-trace", "-timeout", "10m"});
  ASSERT_TRUE(child.started());
  constexpr int kQuestions = 300;
  std::string questions;
  for (int i = 0; i < kQuestions; ++i) {
    questions += "http://q" + std::to_string(i) + ".example/\n";
  }
  // Read in one block with the question that hangs: the input stays open.
  questions += "http://hang/\n";
  ASSERT_TRUE(child.send(questions));
  // Every report but those of the last MiB held comes while the last
  // question runs; under the old rule none did until the input was done.
  constexpr int kAtLeast = kQuestions - 3;
  for (int i = 0; i < kAtLeast; ++i) {
    SCOPED_TRACE(i);
    const std::optional<std::string> report = child.readLine(std::chrono::seconds(60));
    ASSERT_TRUE(report.has_value()) << "no report while the input waits";
    const std::string start = R"({"URL":"http://q)" + std::to_string(i) + R"(.example/","Proxy")";
    ASSERT_TRUE(report->starts_with(start)) << report->substr(0, 100);
    EXPECT_GT(report->size(), std::size_t{400'000});
    EXPECT_TRUE(report->ends_with(R"("Result":false}]})")) << report->substr(report->size() - 100);
  }
  const long long peak = child.killForPeakResident();
  if (!testing_support::kSanitized && peak > 0) {  // the sanitizers keep freed memory a while
    EXPECT_LT(peak, 48LL << 20U) << "peak resident memory";
  }
}

}  // namespace
