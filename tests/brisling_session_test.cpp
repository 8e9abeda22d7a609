// A session over one loaded script: the report lines of a script that did
// not load, read from the load's kind of failure, in each profile.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "brisling/brisling.h"
#include "brisling/session/session.h"
#include "support/engines.h"

namespace {

using brisling::Options;
using brisling::session::Session;
using brisling::session::SessionSettings;

const std::string kData = TARNWICK_TEST_DATA;
const std::string kMissing = kData + "/lookup/no_such_file.pac";

// The report line of `url` (without its line feed) to a session on `pacFile`.
std::string reportOf(const std::string& pacFile, Options options, bool trace,
                     const std::string& url) {
  SessionSettings settings;
  settings.pacFile = pacFile;
  settings.options = std::move(options);
  settings.trace = trace;
  Session session(std::move(settings));
  std::string out;
  session.answer(url, out);
  if (!out.empty() && out.back() == '\n') {
    out.pop_back();
  }
  return out;
}

TEST(Session, AScriptThatDidNotLoadAnswersAsTheOneQuestionProgram) {
  struct Case {
    std::string name;
    Options::Profile profile;
    bool trace;
    std::string report;
  };
  const std::string error =
      "error parsing a pac file: open " + kMissing + ": no such file or directory";
  const Case cases[] = {
      {"default", Options::Profile::tarnwick, false,
       R"({"URL":"http://x/","Proxy":{},"Error":")" + error + R"(","Answer":"","Entries":[]})"},
      // The failure is the load's whole text.
      {"default, traced", Options::Profile::tarnwick, true,
       R"({"URL":"http://x/","Proxy":{},"Error":")" + error +
           R"(","Answer":"","Entries":[],"Trace":[{"Load":"file","Engine":"duktape"},{"Failure":")" +
           error + R"("}]})"},
      // A browser whose script failed goes DIRECT.
      {"chromium", Options::Profile::chromium, false,
       R"({"URL":"http://x/","Proxy":{},"Error":")" + error +
           R"(","Answer":"","Entries":["DIRECT"]})"},
      {"firefox", Options::Profile::firefox, false,
       R"({"URL":"http://x/","Proxy":{},"Error":")" + error +
           R"(","Answer":"","Entries":["DIRECT"]})"},
  };
  for (const Case& c : cases) {
    Options options;
    options.profile = c.profile;
    options.engine = Options::Engine::duktape;
    EXPECT_EQ(reportOf(kMissing, options, c.trace, "http://x/"), c.report) << c.name;
  }
}

// An engine that could not be made (so the load names none) fails every
// question as an aborted lookup, for the engine's reason.
TEST(Session, AnEngineThatFailedAtTheLoadAbortsEveryQuestion) {
  if (!testing_support::kSpiderMonkey) {
    GTEST_SKIP() << "the build has no SpiderMonkey";
  }
  for (const Options::Profile profile : {Options::Profile::tarnwick, Options::Profile::chromium}) {
    Options options;
    options.profile = profile;
    options.engine = Options::Engine::spidermonkey;
    options.memoryBudget = std::size_t{1} << 20U;  // below what SpiderMonkey starts with
    const std::string report = reportOf(std::string(TARNWICK_SOURCE_DIR) + "/examples/proxy.pac",
                                        options, true, "http://x/");
    const std::string entries =
        profile == Options::Profile::tarnwick ? R"("Entries":[])" : R"("Entries":["DIRECT"])";
    EXPECT_EQ(report,
              R"({"URL":"http://x/","Proxy":{},"Error":"failed to find a proxy for: http://x/",)"
              R"("Answer":"",)" +
                  entries +
                  R"(,"Trace":[{"Load":"file","Engine":""},{"Failure":"the script )"
                  R"(environment could not be set up: the memory budget of 1048576 bytes is )"
                  R"(below what a new engine holds"}]})");
  }
}

TEST(Session, AClosedScriptAbortsTheQuestionsAfter) {
  SessionSettings settings;
  settings.pacFile = std::string(TARNWICK_SOURCE_DIR) + "/examples/proxy.pac";
  Session session(std::move(settings));
  ASSERT_FALSE(session.loadError());
  session.close();
  EXPECT_EQ(session.loadError(), "failed to load a pac file: the script was closed");
  const brisling::Reply reply = session.ask("http://x/", nullptr);
  ASSERT_TRUE(reply.error);
  EXPECT_EQ(reply.error->text(), "failed to find a proxy for: http://x/");
  EXPECT_EQ(reply.failure, "the script was closed");
  EXPECT_TRUE(reply.entries.empty());
}

}  // namespace
