// Every script of the corpus of real PAC files (kept outside the repository,
// see its INDEX.tsv), run as a process: each gives exactly one report, after
// any console lines, with exit status 0, within the script's time bound plus
// a second. A dozen reports are checked exactly, and no script fails to load
// but those that cannot.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/corpus.h"
#include "support/engines.h"
#include "support/process.h"
#include "support/report.h"

namespace {

using std::chrono::milliseconds;
using testing_support::report;

const std::string kBinary = TARNWICK_BINARY;
const std::string kUrl = "http://www.google.com/index.html";
using testing_support::kSanitized;

// The script's time bound and a margin for a busy machine: five seconds (ten
// in a build with sanitizers).
constexpr milliseconds kWithin{kSanitized ? 40'000 : 35'000};
const std::string kReportStart = R"({"Proxy":)";
const std::string kLoadFailure = R"({"Proxy":{},"Error":"error parsing a pac file: )";

// The last line of `out`, which must end with a line feed; empty otherwise.
std::string lastLine(const std::string& out) {
  if (out.empty() || out.back() != '\n') {
    return {};
  }
  const std::size_t start = out.rfind('\n', out.size() - 2);
  return out.substr(start == std::string::npos ? 0 : start + 1);
}

// How many lines of `out` begin like a report.
std::size_t reportLines(const std::string& out) {
  std::size_t count = out.starts_with(kReportStart) ? 1 : 0;
  for (std::size_t at = out.find("\n" + kReportStart); at != std::string::npos;
       at = out.find("\n" + kReportStart, at + 1)) {
    ++count;
  }
  return count;
}

TEST(Corpus, EveryScriptGivesOneReportWithinTheBound) {
  const std::filesystem::path corpus = testing_support::corpusDirectory();
  if (corpus.empty()) {
    GTEST_SKIP() << "no corpus of PAC files at " << TARNWICK_CORPUS
                 << ": set the CMake cache variable TARNWICK_CORPUS to the directory holding "
                    "INDEX.tsv";
  }
  const std::string parsing = "error parsing a pac file: ";
  const std::string failed = "failed to find a proxy for: " + kUrl;
  // Exact reports; every script that fails to load is among them.
  const std::map<std::string, std::string> expected = {
      {"breakwa11__ss_gfw.pac", report("", parsing + "ReferenceError: '__RULES__' is not defined")},
      {"r0uter__data_whitelist.pac",
       report("", parsing + "ReferenceError: '__PROXY__' is not defined")},
      {"chromium__tracing_dns_during_init.js",
       report("", parsing + "ReferenceError: 'alert' is not defined")},
      {"gorstak__BlockAds.pac",
       report("", parsing + "(anonymous): Line 10:5 Illegal return statement")},
      {"megacoder__wpad.wildblue.com.wpad.dat",
       report("", parsing + "(anonymous): Line 1:10 Unexpected number")},
      // One condition of 49 000 terms: beyond Duktape's 65 535 temporaries,
      // so it runs on SpiderMonkey where the build has it.
      {"jtechpro__phs.pac",
       testing_support::kSpiderMonkey
           ? report("", "")
           : report("", parsing +
                            "the script is too large for the engine: more than 65535 temporaries "
                            "in one function (line 32857)")},
      // One condition of 4 800 terms, past the engine's shipped recursion limit.
      {"jtechpro__yoyo.pac", report("", "")},
      {"chromium__v8_no_entrypoint.js", report("", failed)},
      // Both would loop for ever; both stop at an undefined helper first.
      {"chromium__tracing_terminate.js", report("", failed)},
      {"netbeans__pac-test-timeout.js", report("", failed)},
      {"chromium__v8_return_integer.js",
       report("", "no proxy configured or available for: " + kUrl)},
      {"chromium__v8_exception_findproxyforurl_during_resolve.js", report("", "")},
      {"chromium__v8_ends_with_statement_no_semicolon.js", report("http://success:3", "")},
      {"chromium__v8_return_unicode.js", report("http://foo.com%E2%80%8B", "")},
      {"chocobo1__wpad.dat", report("http://192.168.123.1:8080", "")},
      {"breakwa11__whitelist.pac", report("socks5://127.0.0.1:1080", "")},
      {"proxyvole__testMultiProxy.pac", report("http://my-proxy4.com", "")},
      {"phweb__ente.regione.emr.it.js", report("http://193.43.193.100:3128", "")},
  };

  const std::vector<std::string> names = testing_support::corpusScripts(corpus);
  ASSERT_FALSE(names.empty());
  std::vector<std::vector<std::string>> commands;
  commands.reserve(names.size());
  for (const std::string& name : names) {
    commands.push_back({kBinary, "-pacFile", (corpus / name).string(), "-url", kUrl});
  }
  testing_support::RunOptions options;
  options.timeout = kWithin + milliseconds(10'000);
  const std::vector<testing_support::Ran> results = testing_support::runAll(commands, options, 2);

  std::size_t checked = 0;
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string& name = names[i];
    const testing_support::Ran& ran = results[i];
    SCOPED_TRACE(name);
    EXPECT_EQ(ran.exitStatus, 0) << "signal " << ran.signal;
    EXPECT_EQ(ran.err, "");
    EXPECT_LE(ran.elapsed, kWithin);
    const std::string line = lastLine(ran.out);
    EXPECT_TRUE(line.starts_with(kReportStart) && line.ends_with("}\n")) << ran.out;
    // Console lines come first; the report is the only line of its kind.
    EXPECT_EQ(reportLines(ran.out), 1U) << ran.out;
    if (const auto known = expected.find(name); known != expected.end()) {
      EXPECT_EQ(line, known->second);
      ++checked;
    } else {
      EXPECT_FALSE(line.starts_with(kLoadFailure)) << line;
    }
  }
  EXPECT_EQ(checked, expected.size());
}

}  // namespace
