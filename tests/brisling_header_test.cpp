// The texts that the library's header quotes as examples are the texts the
// library gives: each is looked for in the header's comments, as a quoted
// text, and made by a real call.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <chrono>
#include <cstddef>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "brisling/brisling.h"
#include "support/engines.h"
#include "support/servers.h"

namespace {

const std::string kHeader =
    std::string(TARNWICK_SOURCE_DIR) + "/brisling/include/brisling/brisling.h";
const std::string kData = std::string(TARNWICK_TEST_DATA) + "/header/";
constexpr std::string_view kParsing = "error parsing a pac file: ";

/// The header's comments as one text: each comment line without its
/// slashes and outer blanks, the lines joined by one blank, so that a text
/// quoted across two lines reads as written.
std::string headerComments() {
  std::ifstream in(kHeader);
  std::string text;
  for (std::string line; std::getline(in, line);) {
    const std::size_t slashes = line.find("//");
    if (slashes == std::string::npos) {
      continue;
    }
    const std::size_t begin = line.find_first_not_of("/ ", slashes);
    if (begin == std::string::npos) {
      continue;
    }
    const std::string comment = line.substr(begin);
    if (!text.empty()) {
      text += ' ';
    }
    text += comment;
  }
  return text;
}

/// The load failure of `pacFile`, without the lookup's prefix.
std::string loadReason(const std::string& pacFile, const brisling::Options& options = {}) {
  const brisling::Outcome<brisling::Script> loaded = brisling::Script::load(pacFile, options);
  if (loaded.ok()) {
    return "(loaded)";
  }
  const std::string& text = loaded.error->text();
  return text.starts_with(kParsing) ? text.substr(kParsing.size()) : "(unprefixed) " + text;
}

/// `text` with its first `from` replaced by `to`: a time bound of the
/// header's (30 s) stands for the shorter one a test can wait for.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const std::size_t at = text.find(from);
  if (at != std::string::npos) {
    text.replace(at, from.size(), to);
  }
  return text;
}

struct Case {
  std::string quoted;                  // as the header quotes it
  std::function<std::string()> given;  // what the library gives
};

void expectQuotedAndGiven(const std::vector<Case>& cases) {
  const std::string comments = headerComments();
  ASSERT_FALSE(comments.empty()) << kHeader;
  for (const Case& c : cases) {
    const bool quoted = comments.find('"' + c.quoted + '"') != std::string::npos ||
                        comments.find('`' + c.quoted + '`') != std::string::npos;
    EXPECT_TRUE(quoted) << "the header does not quote \"" << c.quoted << '"';
    EXPECT_EQ(c.given(), c.quoted);
  }
}

class HeaderTexts : public testing_support::ServersTest {};

TEST_F(HeaderTexts, AreTheLibrarysOwn) {
  brisling::Options quick;
  quick.scriptTime = std::chrono::milliseconds(1500);
  const std::string silent = "http://127.0.0.1:" + std::to_string(servers->silent) + "/x.pac";
  std::vector<Case> cases = {
      {"open /x.pac: no such file or directory", [] { return loadReason("/x.pac"); }},
      {"(anonymous): Line 1:9 Unexpected token ;",
       [] { return loadReason(kData + "unexpected_token.pac"); }},
      {"ReferenceError: 'x' is not defined",
       [] { return loadReason(kData + "undefined_at_load.pac"); }},
      {"ReferenceError: 'x' is not defined",
       [] {
         brisling::Outcome<brisling::Script> loaded =
             brisling::Script::load(kData + "undefined_in_query.pac");
         const brisling::Reply reply = loaded.value.ask("http://x/");
         return reply.failure.value_or("(no failure)");
       }},
      {"the script ran out of time (30s)",
       [quick] {
         brisling::Outcome<brisling::Script> loaded =
             brisling::Script::load(kData + "endless_query.pac", quick);
         const brisling::Reply reply = loaded.value.ask("http://x/");
         return replaced(reply.failure.value_or("(no failure)"), "(1.5s)", "(30s)");
       }},
      {"Get \"<address>\": the fetch timed out after 30s",
       [quick, silent] {
         return replaced(replaced(loadReason(silent, quick), "\"" + silent + "\"", "\"<address>\""),
                         "after 1.5s", "after 30s");
       }},
      {"failed to find a proxy for: ",
       [] { return brisling::Script().findProxy("").error.value_or(brisling::Error("")).text(); }},
      {"no proxy configured or available for: ",
       [] {
         return brisling::FindProxy(std::string(TARNWICK_TEST_DATA) + "/lookup/answer_nothing.pac",
                                    "")
             .error.value_or(brisling::Error(""))
             .text();
       }},
      {"unrecognized proxy config value '",
       [] {
         return replaced(brisling::proxyUrl("").error.value_or(brisling::Error("")).text(), "''",
                         "'");
       }},
      {"duktape 2.7.0", [] { return brisling::engines().front(); }},
      {"TARNWICK_PAC_CACHE_STALE: \"abc\" is not a whole number of seconds; using 86400",
       [] {
         ::setenv("TARNWICK_PAC_CACHE_STALE", "abc", 1);
         const brisling::PacCache cache = brisling::PacCache::fromEnvironment();
         ::unsetenv("TARNWICK_PAC_CACHE_STALE");
         const std::vector<std::string> problems = cache.problems();
         return problems.empty() ? std::string("(none)") : problems.front();
       }},
  };
  if (testing_support::kSpiderMonkey) {
    // The version is the system's; its form is the header's.
    cases.push_back({"spidermonkey JavaScript-C102.15.1", [] {
                       const std::vector<std::string> engines = brisling::engines();
                       const std::string prefix = "spidermonkey JavaScript-C";
                       return engines.size() == 2 && engines[1].starts_with(prefix)
                                  ? prefix + "102.15.1"
                                  : engines.back();
                     }});
  }
  expectQuotedAndGiven(cases);
}

}  // namespace
