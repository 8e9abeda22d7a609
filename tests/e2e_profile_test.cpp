// tarnwick-batch -profile chromium and -profile firefox run as a process:
// what each browser passes to the script, the hosts it sends DIRECT without
// asking, its helpers, and how it reads the answer, through the reports and
// their traces with hermetic options; and the corpus under each profile, on
// both engines.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "support/corpus.h"
#include "support/engines.h"
#include "support/process.h"
#include "support/report.h"
#include "support/temp_dir.h"

namespace {

using testing_support::json;
using testing_support::lines;
using testing_support::Ran;
using testing_support::run;
using testing_support::RunOptions;
using testing_support::TempDir;

const std::string kBatch = TARNWICK_BATCH_BINARY;
const std::string kData = std::string(TARNWICK_TEST_DATA) + "/profile";
const std::vector<std::string> kProfiles = {"chromium", "firefox"};

/// Runs tarnwick-batch on `script` with `args`, asking `urls` in order.
Ran batch(const std::string& script, std::vector<std::string> args,
          const std::vector<std::string>& urls) {
  const TempDir dir;
  std::string input;
  for (const std::string& url : urls) {
    input += url + "\n";
  }
  args.insert(args.begin(), {kBatch, "-pacFile", script, "-urls", dir.file("urls.txt", input)});
  RunOptions options;
  options.extraEnv = {"TZ=UTC"};
  return run(args, options);
}

TEST(Profiles, WhatTheScriptIsAskedAndWhatIsNeverAsked) {
  struct Case {
    std::string url;
    std::string chromium;  // the trace's first item
    std::string firefox;
  };
  const Case cases[] = {
      {"https://user:pass@example.test:8080/path?query#ref",
       R"({"Query":["https://example.test:8080/","example.test"]})",
       R"({"Query":["https://example.test:8080/","example.test"]})"},
      {"http://foo:bar@example.com/foo/bar/baz?hello#sigh",
       R"({"Query":["http://example.com/foo/bar/baz?hello","example.com"]})",
       R"({"Query":["http://example.com/","example.com"]})"},
      {"wss://example.com:88/hi", R"({"Query":["wss://example.com:88/","example.com"]})",
       R"({"Query":["wss://example.com:88/","example.com"]})"},
      {"https://h.example:443/x", R"({"Query":["https://h.example/","h.example"]})",
       R"({"Query":["https://h.example/","h.example"]})"},
      {"http://WWW.Example.COM:80/A", R"({"Query":["http://www.example.com/A","www.example.com"]})",
       R"({"Query":["http://www.example.com/","www.example.com"]})"},
      {"http://0xC0.0250.1/", R"({"Query":["http://192.168.0.1/","192.168.0.1"]})",
       R"({"Query":["http://192.168.0.1/","192.168.0.1"]})"},
      {"http://[2001:DB8:0:0::1]:8080/x",
       R"({"Query":["http://[2001:db8::1]:8080/x","2001:db8::1"]})",
       R"({"Query":["http://[2001:db8::1]:8080/","2001:db8::1"]})"},
      {"http://localhost/", R"({"Bypass":"localhost"})", R"({"Bypass":"localhost"})"},
      {"http://Printer.LOCALHOST./", R"({"Bypass":"*.localhost"})", R"({"Bypass":"*.localhost"})"},
      {"http://127.9.8.7:8080/", R"({"Bypass":"127.0.0.0/8"})", R"({"Bypass":"127.0.0.0/8"})"},
      {"http://[::1]/", R"({"Bypass":"::1"})", R"({"Bypass":"::1"})"},
      {"http://[::ffff:127.0.0.1]/", R"({"Bypass":"127.0.0.0/8"})",
       R"({"Query":["http://[::ffff:7f00:1]/","::ffff:7f00:1"]})"},
      {"http://169.254.1.1/", R"({"Bypass":"169.254.0.0/16"})",
       R"({"Query":["http://169.254.1.1/","169.254.1.1"]})"},
      {"http://[fe80::1]/", R"({"Bypass":"fe80::/10"})",
       R"({"Query":["http://[fe80::1]/","fe80::1"]})"},
      {"http://0.0.0.0/", R"({"Bypass":"0.0.0.0"})", R"({"Query":["http://0.0.0.0/","0.0.0.0"]})"},
  };
  std::vector<std::string> urls;
  for (const Case& c : cases) {
    urls.push_back(c.url);
  }
  for (const std::string& profile : kProfiles) {
    SCOPED_TRACE(profile);
    const Ran ran = batch(kData + "/echo.pac", {"-profile", profile, "-trace"}, urls);
    ASSERT_EQ(ran.exitStatus, 0) << ran.err;
    const std::vector<std::string> reports = lines(ran.out);
    ASSERT_EQ(reports.size(), std::size(cases));
    for (std::size_t i = 0; i < reports.size(); ++i) {
      const Case& c = cases[i];
      const std::string& first = profile == "chromium" ? c.chromium : c.firefox;
      EXPECT_NE(reports[i].find(R"("Trace":[)" + first), std::string::npos) << c.url << "\n"
                                                                            << reports[i];
      const bool bypassed = first.starts_with(R"({"Bypass")");
      const std::string answered =
          bypassed
              ? R"("Proxy":{},"Error":"","Answer":"","Entries":["DIRECT"])"
              : R"("Proxy":{"http":"http://echo.example:3128","https":"http://echo.example:3128"},)"
                R"("Error":"","Answer":"PROXY echo.example:3128","Entries":["http://echo.example:3128"])";
      EXPECT_NE(reports[i].find(answered), std::string::npos) << c.url << "\n" << reports[i];
    }
  }
}

TEST(Profiles, TheEntriesEachBrowserWouldTry) {
  struct Case {
    std::string host;
    std::string chromium;  // the report after its URL
    std::string firefox;
  };
  const std::string direct = R"("Proxy":{},"Error":"","Answer":)";
  const auto fellBack = [](const std::string& host, const std::string& answer,
                           const std::string& why) {
    return R"("Proxy":{},"Error":)" + json(why + "http://" + host + "/") + R"(,"Answer":)" +
           json(answer) + R"(,"Entries":["DIRECT"]})";
  };
  const std::string none = "no proxy configured or available for: ";
  const std::string failed = "failed to find a proxy for: ";
  const std::string schemes =
      "HTTP h1:81; HTTPS secure.example; SOCKS s; SOCKS4 t:99; PROXY [2001:DB8::1]:3128";
  const std::string invalid = "PROXY u:p@h:1; PROXY h:99999; PROXY h:; QUIC q:443";
  const Case cases[] = {
      {"mixed.test",
       R"("Proxy":{"http":"http://foopy1:80","https":"http://foopy1:80"},"Error":"",)"
       R"("Answer":"PROXY foopy1 ; JUNK ; SOCKS5 foopy2 ; ;",)"
       R"("Entries":["http://foopy1:80","socks5://foopy2:1080"]})",
       R"("Proxy":{"http":"http://foopy1:80","https":"http://foopy1:80"},"Error":"",)"
       R"("Answer":"PROXY foopy1 ; JUNK ; SOCKS5 foopy2 ; ;",)"
       R"("Entries":["http://foopy1:80","socks5://foopy2:1080"]})"},
      {"two.test", direct + R"("DIRECT;DIRECT","Entries":["DIRECT","DIRECT"]})",
       direct + R"("DIRECT;DIRECT","Entries":["DIRECT","DIRECT"]})"},
      {"schemes.test",
       R"("Proxy":{"http":"https://secure.example:443","https":"https://secure.example:443"},)"
       R"("Error":"","Answer":)" +
           json(schemes) +
           R"(,"Entries":["https://secure.example:443","socks4://s:1080","socks4://t:99",)"
           R"("http://[2001:db8::1]:3128"]})",
       R"("Proxy":{"http":"http://h1:81","https":"http://h1:81"},"Error":"","Answer":)" +
           json(schemes) +
           R"(,"Entries":["http://h1:81","https://secure.example:443","socks4://s:1080",)"
           R"("socks4://t:99","http://[2001:db8::1]:3128"]})"},
      {"url.test", fellBack("url.test", "PROXY http://h:3128", none),
       R"("Proxy":{"http":"http://h:3128","https":"http://h:3128"},"Error":"",)"
       R"("Answer":"PROXY http://h:3128","Entries":["http://h:3128"]})"},
      {"directjunk.test", fellBack("directjunk.test", "DIRECT junk", none),
       direct + R"("DIRECT junk","Entries":["DIRECT"]})"},
      {"invalid.test", fellBack("invalid.test", invalid, none),
       fellBack("invalid.test", invalid, none)},
      {"empty.test", fellBack("empty.test", "", none), fellBack("empty.test", "", none)},
      {"number.test", fellBack("number.test", "", failed), fellBack("number.test", "", failed)},
      {"unicode.test", fellBack("unicode.test", "PROXY \xc3\xbc.example:1", failed),
       fellBack("unicode.test", "PROXY \xc3\xbc.example:1", failed)},
      {"throws.test", fellBack("throws.test", "", failed), fellBack("throws.test", "", failed)},
  };
  std::vector<std::string> urls;
  for (const Case& c : cases) {
    urls.push_back("http://" + c.host + "/");
  }
  for (const std::string& engine : testing_support::engineNames()) {
    for (const std::string& profile : kProfiles) {
      SCOPED_TRACE(profile + std::string(" on ").append(engine));
      const Ran ran = batch(kData + "/answers.pac", {"-profile", profile, "-engine", engine}, urls);
      ASSERT_EQ(ran.exitStatus, 0) << ran.err;
      const std::vector<std::string> reports = lines(ran.out);
      ASSERT_EQ(reports.size(), std::size(cases));
      for (std::size_t i = 0; i < reports.size(); ++i) {
        const Case& c = cases[i];
        EXPECT_EQ(reports[i], R"({"URL":)" + json(urls[i]) + "," +
                                  (profile == "chromium" ? c.chromium : c.firefox));
      }
    }
  }
}

TEST(Profiles, TheBrowsersHelpers) {
  struct Case {
    std::string host;
    std::string chromium;  // what the script shows with alert
    std::string firefox;
  };
  const std::string missing = "threw ReferenceError";
  const Case cases[] = {
      {"plain.test", "[false,true,false]", "[false,true,false]"},
      {"plainnumber.test", "threw TypeError", "true"},
      {"resolve.test", R"(["10.1.2.3",null,"10.9.9.9",null,null])",
       R"(["10.1.2.3","2001:db8::1","2001:db8::2",null,null])"},
      {"resolveex.test", R"(["2001:db8::2;10.9.9.9","","undefined"])", missing},
      {"resolvable.test", "false", "true"},
      {"sort.test", R"(["::1;10.2.3.9;127.0.0.1",false,false,null])", missing},
      {"innetex.test", "[true,true,false,null]", missing},
      {"shexp.test", "[true,true,true,false,false,true]", "[true,true,true,false,false,true]"},
      {"shexpbad.test", "threw SyntaxError", "threw SyntaxError"},
      {"innet.test", "[true,true,false,false]", "[true,true,false,false]"},
      {"library.test", "[-1062731775,true,false]", "[-1062731775,true,false]"},
      {"dates.test", "[true,false,false,true,true,false,true,true]",
       "[true,false,false,true,true,false,true,true]"},
      {"timerange.test", R"(threw "timeRange: bad number of arguments")",
       R"(threw "timeRange: bad number of arguments")"},
      {"myip.test", R"("10.9.9.9")", R"("10.9.9.9")"},
      {"myipex.test", R"("10.9.9.9")", missing},
      {"lookups.test", "20", "20"},
  };
  std::string resolve =
      "v4.test=10.1.2.3,v6.test=2001:DB8::1,both.test=2001:db8::2+10.9.9.9,none.test=";
  for (int i = 0; i < 25; ++i) {
    resolve += ",n" + std::to_string(i) + ".test=10.0.0." + std::to_string(i + 1);
  }
  std::vector<std::string> urls;
  for (const Case& c : cases) {
    urls.push_back("http://" + c.host + "/");
  }
  for (const std::string& engine : testing_support::engineNames()) {
    for (const std::string& profile : kProfiles) {
      SCOPED_TRACE(profile + std::string(" on ").append(engine));
      const Ran ran =
          batch(kData + "/helpers.pac",
                {"-profile", profile, "-engine", engine, "-trace", "-resolveOnly", "-resolve",
                 resolve, "-myIp", "10.9.9.9", "-now", "2026-12-16T09:30:00Z"},
                urls);
      ASSERT_EQ(ran.exitStatus, 0) << ran.err;
      const std::vector<std::string> reports = lines(ran.out);
      ASSERT_EQ(reports.size(), std::size(cases));
      std::string shown;  // what standard error should hold: each alert's line
      for (std::size_t i = 0; i < reports.size(); ++i) {
        const Case& c = cases[i];
        const std::string& expected = profile == "chromium" ? c.chromium : c.firefox;
        EXPECT_NE(reports[i].find(R"({"Alert":)" + json(expected) + "}"), std::string::npos)
            << c.host << ": expected " << expected << "\n"
            << reports[i];
        EXPECT_NE(reports[i].find(R"("Entries":["DIRECT"])"), std::string::npos) << reports[i];
        shown += expected + "\n";
      }
      EXPECT_EQ(ran.err, shown);
    }
  }
}

TEST(Profiles, TheDefaultProfileIsUnchanged) {
  // The same questions without -profile and with the default named: the same
  // reports, the default environment's (no alert, the answer read as ever).
  const std::vector<std::string> urls = {"http://mixed.test/", "http://number.test/",
                                         "http://localhost/", "https://u:p@a.test/x?y#z"};
  const Ran plain = batch(kData + "/answers.pac", {"-trace"}, urls);
  const Ran named = batch(kData + "/answers.pac", {"-trace", "-profile", "tarnwick"}, urls);
  ASSERT_EQ(plain.exitStatus, 0) << plain.err;
  EXPECT_EQ(named.out, plain.out);
  EXPECT_NE(plain.out.find(R"("Answer":"42","Entries":[])"), std::string::npos) << plain.out;
  EXPECT_EQ(plain.out.find("Query"), std::string::npos) << plain.out;
}

// Every corpus script under each profile, on each engine: one report per
// URL, the engines agreeing, and `alert` known to every script that calls it.
TEST(Profiles, TheCorpusUnderEachProfile) {
  const std::filesystem::path corpus = testing_support::corpusDirectory();
  if (corpus.empty()) {
    GTEST_SKIP() << "no corpus of PAC files at " << TARNWICK_CORPUS;
  }
  const TempDir dir;
  std::size_t alerting = 0;
  for (const std::string& name : testing_support::corpusScripts(corpus)) {
    SCOPED_TRACE(name);
    const std::filesystem::path script = corpus / name;
    const std::string text = testing_support::slurp(script);
    std::vector<std::string> questions = testing_support::questionsFor(text);
    // A few of every shape and the script's own names: enough to reach its
    // branches, few enough for four runs of every script.
    questions.resize(
        std::min<std::size_t>(questions.size(), testing_support::kSanitized ? 12 : 40));
    std::string urls;
    for (const std::string& url : questions) {
      urls += url + "\n";
    }
    const std::string urlsFile = dir.file("urls.txt", urls);
    const bool alerts = text.find("alert(") != std::string::npos;
    alerting += alerts ? 1 : 0;
    const std::string firstFile = dir.file("first.txt", questions.front() + "\n");
    for (const std::string& profile : kProfiles) {
      SCOPED_TRACE(profile);
      const auto ask = [&](const std::string& engine, const std::string& file,
                           const std::string& timeout, bool trace) {
        RunOptions options;
        options.extraEnv = {"TZ=Europe/Berlin"};
        options.timeout = std::chrono::minutes(3);
        std::vector<std::string> args = {
            kBatch,
            "-profile",
            profile,
            "-engine",
            engine,
            "-pacFile",
            script,
            "-urls",
            file,
            "-timeout",
            timeout,
            "-now",
            "2026-12-16T09:30:00Z",
            "-myIp",
            "10.0.0.5",
            "-resolveOnly",
            "-resolve",
            "www.google.com=142.250.1.1+2a00:1450::1,intranet.corp.example=10.1.1.1"};
        if (trace) {
          args.emplace_back("-trace");
        }
        return run(args, options);
      };
      // A script that spins once it can run on (the browsers' helpers
      // defined) answers its questions at the time bound: one short-bounded
      // question shows it, and it is asked one more.
      const Ran first = ask("duktape", firstFile, "500ms", true);
      ASSERT_EQ(first.exitStatus, testing_support::batchExitStatus(first.out)) << first.err;
      if (first.out.find("the script ran out of time") != std::string::npos) {
        const Ran spun = ask("duktape", dir.file("two.txt", questions.front() + "\nhttp://x/\n"),
                             "500ms", false);
        ASSERT_EQ(spun.exitStatus, testing_support::batchExitStatus(spun.out)) << spun.err;
        EXPECT_EQ(lines(spun.out).size(), 2U);
        continue;
      }
      std::vector<std::string> byEngine;
      for (const std::string& engine : testing_support::engineNames()) {
        const Ran ran = ask(engine, urlsFile, "20s", true);
        ASSERT_EQ(ran.exitStatus, testing_support::batchExitStatus(ran.out)) << ran.err;
        const std::vector<std::string> reports = lines(ran.out);
        ASSERT_EQ(reports.size(), questions.size());
        for (const std::string& report : reports) {
          ASSERT_TRUE(report.starts_with(R"({"URL":)") && report.ends_with("]}")) << report;
          EXPECT_FALSE(report.find("ReferenceError") != std::string::npos &&
                       report.find("alert") != std::string::npos)
              << report;
        }
        std::string out = ran.out;
        // The load item names the engine; everything else must agree.
        for (std::size_t at = out.find(R"("Engine":")" + engine + "\""); at != std::string::npos;
             at = out.find(R"("Engine":")" + engine + "\"", at)) {
          out.replace(at, engine.size() + 11, R"("Engine":"")");
        }
        byEngine.push_back(std::move(out));
      }
      if (byEngine.size() == 2 &&
          byEngine[0].find(R"("Error":"error parsing a pac file: )") == std::string::npos) {
        EXPECT_EQ(byEngine[1], byEngine[0]) << "SpiderMonkey differs from Duktape";
      }
    }
  }
  EXPECT_GT(alerting, 0U);
}

}  // namespace
