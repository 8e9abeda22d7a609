// The program's command line, run as a process: option parsing, the option
// summary, option errors, exit statuses and the shape of the report line.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "support/process.h"
#include "support/report.h"

namespace {

using testing_support::report;
using testing_support::run;

const std::string kBinary = TARNWICK_BINARY;
const std::string kData = std::string(TARNWICK_TEST_DATA) + "/lookup";

const std::string kSummary =
    "  -pacFile string\n"
    "    \tPath to PAC file\n"
    "  -url string\n"
    "    \tURL of the requested site\n";
const std::string kUsage = "Usage of " + kBinary + ":\n" + kSummary;

std::vector<std::string> command(std::vector<std::string> args) {
  args.insert(args.begin(), kBinary);
  return args;
}

// How each outcome of option parsing ends the program: the parser's full
// table of cases is in flag_test; here a few rows for each outcome.
TEST(CommandLine, OptionErrorsAndSummary) {
  struct Case {
    std::vector<std::string> args;
    int exitStatus;
    std::string err;
  };
  const std::string direct = kData + "/answer_direct_then_proxy.pac";
  const Case cases[] = {
      // Neither option given a value: the summary, exit status 1.
      {{}, 1, kSummary},
      {{"-url=", "-pacFile="}, 1, kSummary},
      {{"--url=", "--pacFile", ""}, 1, kSummary},
      // Parsing stops at a word or a terminator, so the options after it are not read.
      {{"extra", "-url", "http://10.1.2.3/"}, 1, kSummary},
      {{"--", "-url", "http://10.1.2.3/"}, 1, kSummary},
      // An option error: the error and the usage, exit status 2, no lookup.
      {{"-x"}, 2, "flag provided but not defined: -x\n" + kUsage},
      {{"-pacFile", direct, "-bogus"}, 2, "flag provided but not defined: -bogus\n" + kUsage},
      {{"-url"}, 2, "flag needs an argument: -url\n" + kUsage},
      {{"-pacFile", direct, "--url"}, 2, "flag needs an argument: -url\n" + kUsage},
      {{"---x"}, 2, "bad flag syntax: ---x\n" + kUsage},
      // Help: the usage, exit status 2, no lookup.
      {{"-h"}, 2, kUsage},
      {{"--help"}, 2, kUsage},
      {{"-url", "http://a/", "-h"}, 2, kUsage},
  };
  for (const Case& c : cases) {
    const auto ran = run(command(c.args));
    std::string shown;
    for (const std::string& a : c.args) {
      shown += "[" + a + "]";
    }
    EXPECT_EQ(ran.exitStatus, c.exitStatus) << shown;
    EXPECT_EQ(ran.err, c.err) << shown;
    EXPECT_EQ(ran.out, "") << shown;
  }
}

TEST(CommandLine, UsageNamesTheProgramAsInvoked) {
  // posix_spawn runs the path in argv[0]; a relative spelling shows as given.
  const std::string dir = kBinary.substr(0, kBinary.rfind('/'));
  const auto ran = run({"/bin/sh", "-c", "cd \"$0\" && exec ./tarnwick -nope", dir});
  EXPECT_EQ(ran.exitStatus, 2);
  EXPECT_EQ(ran.err, "flag provided but not defined: -nope\nUsage of ./tarnwick:\n" + kSummary);
}

TEST(CommandLine, OptionValuesReachTheLookup) {
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  const std::string reflect = kData + "/reflect_arguments.pac";
  const std::string noFile =
      report("", "error parsing a pac file: open : no such file or directory");
  const Case cases[] = {
      // An empty pacFile is a file path that cannot be opened.
      {{"-url", "http://10.1.2.3/"}, noFile},
      // The next argument is the value whatever it holds.
      {{"-url", "-pacFile"}, noFile},
      // pacFile alone: the script sees the empty URL and the empty host.
      {{"-pacFile", reflect}, "url=[] host=[] lengths=0,0\n" + report("", "")},
      // Values after '=' keep further '=' signs; a repeated option keeps its last value.
      {{"-pacFile=" + reflect, "-url=http://a/?x=1", "--url", "http://h:8080/p?q=b=c"},
       "url=[http://h:8080/p?q=b=c] host=[h] lengths=21,1\n" + report("", "")},
      // Words after the options are ignored, and so is an option after them.
      {{"-pacFile", reflect, "-url", "http://a/", "extra", "-url", "http://b/"},
       "url=[http://a/] host=[a] lengths=9,1\n" + report("", "")},
      {{"-pacFile", reflect, "--", "-url", "http://b/"},
       "url=[] host=[] lengths=0,0\n" + report("", "")},
  };
  for (const Case& c : cases) {
    const auto ran = run(command(c.args));
    std::string shown;
    for (const std::string& a : c.args) {
      shown += "[" + a + "]";
    }
    EXPECT_EQ(ran.exitStatus, 0) << shown;
    EXPECT_EQ(ran.out, c.out) << shown;
    EXPECT_EQ(ran.err, "") << shown;
  }
}

TEST(Report, EscapesHtmlCharactersQuotesAndInvalidBytes) {
  const auto ran = run(command({"-pacFile", "/nonexistent/<a&b>\"q\"\xff.pac", "-url", "x"}));
  EXPECT_EQ(ran.exitStatus, 0);
  EXPECT_EQ(ran.out,
            "{\"Proxy\":{},\"Error\":\"error parsing a pac file: open "
            "/nonexistent/\\u003ca\\u0026b\\u003e\\\"q\\\"\\ufffd.pac: no such file or "
            "directory\"}\n");
}

TEST(Report, ProxyAnswerIsOneLineWithBothSchemes) {
  const auto ran = run(command(
      {"-pacFile", kData + "/answer_proxy_then_direct.pac", "-url", "https://10.1.2.3:8443/x"}));
  EXPECT_EQ(ran.exitStatus, 0);
  EXPECT_EQ(ran.out,
            R"({"Proxy":{"http":"http://10.0.0.1:3128","https":"http://10.0.0.1:3128"},"Error":""})"
            "\n");
  EXPECT_EQ(ran.err, "");
}

TEST(Report, ReaderGoneEndsTheProcessByBrokenPipe) {
  testing_support::RunOptions options;
  options.closeStdoutEarly = true;
  const auto ran =
      run(command({"-pacFile", kData + "/answer_socks.pac", "-url", "http://a/"}), options);
  EXPECT_EQ(ran.signal, SIGPIPE);
}

TEST(Report, ExampleFromTheReadme) {
  const auto ran =
      run(command({"-pacFile", std::string(TARNWICK_SOURCE_DIR) + "/examples/proxy.pac", "-url",
                   "https://www.example.com/"}));
  EXPECT_EQ(ran.exitStatus, 0);
  EXPECT_EQ(
      ran.out,
      R"({"Proxy":{"http":"http://proxy.corp.example:3128","https":"http://proxy.corp.example:3128"},"Error":""})"
      "\n");
}

}  // namespace
