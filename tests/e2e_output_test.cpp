// Where the programs' output goes and what they read: a report that cannot be
// written is a failure of its own, a vanished reader still ends them by the
// signal, and a line of input longer than any URL is answered in bounded
// memory without holding up the lines after it.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/temp_dir.h"

namespace {

using testing_support::kClosed;
using testing_support::Ran;
using testing_support::run;
using testing_support::RunOptions;
using testing_support::TempDir;

const std::string kTarnwick = TARNWICK_BINARY;
const std::string kBatch = TARNWICK_BATCH_BINARY;
const std::string kExample = std::string(TARNWICK_SOURCE_DIR) + "/examples/proxy.pac";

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

}  // namespace
