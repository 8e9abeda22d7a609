// Duktape and SpiderMonkey give the same reports: every script of the corpus
// of real PAC files, asked a few hundred questions built from the names in
// its own text, with a trace, through tarnwick-batch on each engine. The
// world is the same for both (a fixed clock, a fixed resolver, a fixed
// address of its own), so the reports and traces must agree byte for byte
// but for the engine's name.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "support/corpus.h"
#include "support/engines.h"
#include "support/process.h"
#include "support/report.h"
#include "support/temp_dir.h"

namespace {

using testing_support::run;
using testing_support::TempDir;

const std::string kBatch = TARNWICK_BATCH_BINARY;
const std::string kTarnwick = TARNWICK_BINARY;

// The reports with the engine's name taken out.
std::string withoutEngine(std::string out, const std::string& engine) {
  const std::string named = R"("Engine":")" + engine + R"(")";
  for (std::size_t at = out.find(named); at != std::string::npos; at = out.find(named, at)) {
    out.replace(at, named.size(), R"("Engine":"")");
  }
  return out;
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    lines.push_back(line);
  }
  return lines;
}

TEST(Engines, EveryCorpusScriptAnswersAlikeOnBoth) {
  if (!testing_support::kSpiderMonkey) {
    GTEST_SKIP() << "this build has no SpiderMonkey engine";
  }
  const std::filesystem::path corpus = testing_support::corpusDirectory();
  if (corpus.empty()) {
    GTEST_SKIP() << "no corpus of PAC files at " << TARNWICK_CORPUS;
  }
  std::vector<std::filesystem::path> scripts;
  for (const std::string& name : testing_support::corpusScripts(corpus)) {
    scripts.push_back(corpus / name);
  }
  const TempDir dir;
  std::size_t compared = 0;
  std::size_t questions = 0;
  for (const std::filesystem::path& script : scripts) {
    SCOPED_TRACE(script.filename().string());
    // Sanitized runs are many times slower: they ask fewer questions.
    std::vector<std::string> asked = testing_support::questionsFor(testing_support::slurp(script));
    asked.resize(
        std::min<std::size_t>(asked.size(), testing_support::kSanitized ? 40 : asked.size()));
    std::string urls;
    for (const std::string& url : asked) {
      urls += url + "\n";
    }
    const std::string urlsFile = dir.file("urls.txt", urls);
    testing_support::RunOptions options;
    options.extraEnv = {"TZ=Europe/Berlin"};
    options.timeout = std::chrono::minutes(3);
    const std::string answers =
        "www.google.com=142.250.1.1,localhost=127.0.0.1,intranet.corp.example=10.1.1.1,"
        "files.example.org=";
    const auto ask = [&](const std::string& engine) {
      return run({kBatch, "-engine", engine, "-pacFile", script.string(), "-urls", urlsFile,
                  "-trace", "-timeout", "20s", "-now", "2026-12-16T09:30:00Z", "-myIp", "10.0.0.5",
                  "-resolveOnly", "-resolve", answers},
                 options);
    };
    const auto duktape = ask("duktape");
    ASSERT_EQ(duktape.exitStatus, testing_support::batchExitStatus(duktape.out)) << duktape.err;
    // Only what Duktape loads must agree: a script too large for it, or one
    // it refuses, is another matter.
    if (duktape.out.find(R"("Error":"error parsing a pac file: )") != std::string::npos) {
      continue;
    }
    const auto spidermonkey = ask("spidermonkey");
    ASSERT_EQ(spidermonkey.exitStatus, 0) << spidermonkey.err;
    const std::vector<std::string> expected = linesOf(withoutEngine(duktape.out, "duktape"));
    const std::vector<std::string> actual =
        linesOf(withoutEngine(spidermonkey.out, "spidermonkey"));
    ASSERT_EQ(actual.size(), expected.size());
    std::size_t differing = 0;
    for (std::size_t i = 0; i < expected.size(); ++i) {
      if (actual[i] != expected[i] && ++differing <= 3) {
        ADD_FAILURE() << "Duktape:      " << expected[i] << "\nSpiderMonkey: " << actual[i];
      }
    }
    EXPECT_EQ(differing, 0U);
    ++compared;
    questions += expected.size();
  }
  std::cout << compared << " scripts, " << questions << " questions compared\n";
  EXPECT_GT(compared, scripts.size() / 2);
}

// The one difference in the language the README names: Duktape reads some
// decimal numbers to a neighbour of the nearest double. Should a Duktape
// release round them right, this fails, and the README's list shrinks.
TEST(Engines, DuktapeRoundsSomeLongNumbersAwayFromTheNearestDouble) {
  if (!testing_support::kSpiderMonkey) {
    GTEST_SKIP() << "this build has no SpiderMonkey engine";
  }
  struct Case {
    std::string engine;
    std::string answer;
  };
  const std::string shared = " 0.30000000000000004 1e+21 123456789012345680000";
  const std::vector<Case> cases = {
      {"duktape", "9007199254740994 9007199254740994 9007199254740994" + shared},
      {"spidermonkey", "9007199254740992 9007199254740992 9007199254740992" + shared},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.engine);
    const TempDir dir;
    const auto batch = run({kBatch, "-engine", c.engine, "-pacFile",
                            std::string(TARNWICK_TEST_DATA) + "/engines/rounding.pac", "-urls",
                            dir.file("urls.txt", "http://a.example/\n")});
    ASSERT_EQ(batch.exitStatus, 0) << batch.err;
    EXPECT_NE(batch.out.find(R"("Answer":")" + c.answer + R"(")"), std::string::npos) << batch.out;
  }
}

// `{"Proxy":…,"Error":"…"}` of tarnwick-batch's report line: tarnwick's line.
std::string proxyAndError(const std::string& line) {
  const std::size_t from = line.find(R"("Proxy":)");
  const std::size_t to = line.find(R"(","Answer")");
  if (from == std::string::npos) {
    return line;
  }
  if (to == std::string::npos) {
    return line;
  }
  std::string out = "{";
  out.append(line, from, to + 1 - from);
  out += '}';
  return out;
}

// A script large enough that tarnwick-batch runs it on SpiderMonkey, where
// tarnwick runs it on Duktape, calling a built-in that only SpiderMonkey had:
// both programs give the same report for each URL.
TEST(Engines, ALargeScriptAnswersAlikeFromBothPrograms) {
  if (!testing_support::kSpiderMonkey) {
    GTEST_SKIP() << "this build has no SpiderMonkey engine";
  }
  std::string source =
      testing_support::slurp(std::string(TARNWICK_TEST_DATA) + "/engines/includes.pac");
  constexpr std::size_t kLarge = std::size_t{70} << 10U;  // 70 KiB
  for (int i = 0; source.size() < kLarge; ++i) {
    const std::string n = std::to_string(i);
    source.append("var host").append(n).append(" = \"h").append(n).append(".intranet.example\";\n");
  }
  const TempDir dir;
  const std::string script = dir.file("includes.pac", source);
  const std::vector<std::string> urls = {"http://a.example/", "http://c.example/"};
  std::string listed;
  for (const std::string& url : urls) {
    listed += url + "\n";
  }
  const auto batch =
      run({kBatch, "-pacFile", script, "-urls", dir.file("urls.txt", listed), "-trace"});
  ASSERT_EQ(batch.exitStatus, 0) << batch.err;
  ASSERT_NE(batch.out.find(R"("Engine":"spidermonkey")"), std::string::npos) << batch.out;
  const std::vector<std::string> reports = linesOf(batch.out);
  ASSERT_EQ(reports.size(), urls.size());
  for (std::size_t i = 0; i < urls.size(); ++i) {
    SCOPED_TRACE(urls[i]);
    const auto one = run({kTarnwick, "-pacFile", script, "-url", urls[i]});
    ASSERT_EQ(one.exitStatus, 0) << one.err;
    ASSERT_EQ(linesOf(one.out).size(), 1U);
    EXPECT_EQ(proxyAndError(reports[i]), linesOf(one.out)[0]);
    EXPECT_EQ(linesOf(one.out)[0],
              R"({"Proxy":{},"Error":"failed to find a proxy for: )" + urls[i] + R"("})");
  }
}

}  // namespace
