// Whole lookups from local PAC files, run as a process: the answer forms, the
// failure rows, the host handed to the script, the script environment and the
// date helpers under a fixed clock.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/report.h"
#include "support/temp_dir.h"

namespace {

using testing_support::report;
using testing_support::run;

const std::string kBinary = TARNWICK_BINARY;
const std::string kData = std::string(TARNWICK_TEST_DATA) + "/lookup";

testing_support::Ran lookup(const std::string& pacFile, const std::string& url,
                            const testing_support::RunOptions& options = {}) {
  return run({kBinary, "-pacFile", pacFile, "-url", url}, options);
}

TEST(Lookup, AnswersAndFailureRows) {
  struct Case {
    std::string fixture;
    std::string url;
    std::string out;
  };
  const std::string u = "http://10.1.2.3/";
  const Case cases[] = {
      {"answer_proxy_then_direct.pac", u, report("http://10.0.0.1:3128", "")},
      {"answer_socks.pac", u, report("socks5://10.0.0.2:1080", "")},
      {"answer_direct_then_proxy.pac", u, report("", "")},
      {"answer_bad_port_first.pac", u,
       report("", R"(parse \"http://10.0.0.1:abc\": invalid port \":abc\" after host)")},
      {"answer_nothing.pac", u, report("", "no proxy configured or available for: " + u)},
      {"answer_nothing.pac", "", report("", "no proxy configured or available for: ")},
      {"answer_array.pac", u,
       report(
           "",
           R"(parse \"http://10.0.0.1:3128,DIRECT\": invalid port \":3128,DIRECT\" after host)")},
      {"answer_unknown_keywords_first.pac", u, report("http://Proxy:3128", "")},
      {"answer_ipv6_proxy.pac", u, report("http://[::1]:8080", "")},
      {"answer_html_characters.pac", u, report(R"(http://\u003ca\u003e\u0026\"b\":1)", "")},
      {"no_entrypoint.pac", u, report("", "failed to find a proxy for: " + u)},
      {"entrypoint_not_callable.pac", u, report("", "failed to find a proxy for: " + u)},
      {"throws_in_query.pac", u, report("", "failed to find a proxy for: " + u)},
      {"throws_at_load.pac", u,
       report("", "error parsing a pac file: ReferenceError: 'setupProxies' is not defined")},
      {"throws_string_at_load.pac", u, report("", "error parsing a pac file: not today")},
      {"throws_custom_error_at_load.pac", u,
       report("", "error parsing a pac file: PacError: bad rules")},
  };
  for (const Case& c : cases) {
    const auto ran = lookup(kData + "/" + c.fixture, c.url);
    EXPECT_EQ(ran.exitStatus, 0) << c.fixture;
    EXPECT_EQ(ran.out, c.out) << c.fixture;
    EXPECT_EQ(ran.err, "") << c.fixture;
  }
}

TEST(Lookup, SyntaxErrorIsReportedWithItsPosition) {
  const auto ran = lookup(kData + "/missing_close_brace.pac", "http://a/");
  EXPECT_EQ(ran.exitStatus, 0);
  EXPECT_EQ(ran.out,
            report("", "error parsing a pac file: (anonymous): Line 7:1 Unexpected end of input"));
}

// The reasons a file cannot be read are tested in full with the evaluator
// (pac_evaluator_test); here a few of them, and the forms of -pacFile that
// name an address rather than a file.
TEST(Lookup, FileReasons) {
  const testing_support::TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  struct Case {
    std::string pacFile;
    std::string error;
  };
  const Case cases[] = {
      {dir.path(), "error parsing a pac file: read " + dir.path() + ": is a directory"},
      {"/nonexistent/x.pac",
       "error parsing a pac file: open /nonexistent/x.pac: no such file or directory"},
      // Only a lower-case "http" prefix names an address.
      {"HTTP://10.0.0.9/proxy.pac",
       "error parsing a pac file: open HTTP://10.0.0.9/proxy.pac: no such file or directory"},
      {"httpfoo.pac",
       R"(error parsing a pac file: Get \"httpfoo.pac\": unsupported protocol scheme \"\")"},
      {"http://h:port/x.pac",
       R"(error parsing a pac file: parse \"http://h:port/x.pac\": invalid port \":port\" after host)"},
  };
  for (const Case& c : cases) {
    const auto ran = lookup(c.pacFile, "http://a/");
    EXPECT_EQ(ran.exitStatus, 0) << c.pacFile;
    EXPECT_EQ(ran.out, report("", c.error)) << c.pacFile;
  }
}

// The host is taken from the URL as brisling::getHostname takes it (its full
// table is in brisling_test); here one row for each way the text changes.
TEST(Lookup, HostHandedToTheScript) {
  struct Case {
    std::string url;
    std::string host;
  };
  const Case cases[] = {
      {"https://www.example.com:8443/x", "www.example.com"},  // port dropped
      {"http://[fe80::1%25en0]/", "fe80::1%en0"},             // brackets dropped, zone unescaped
      {"http://user@10.0.0.5:1/", "10.0.0.5"},                // user information dropped
      {"example.com", ""},                                    // no authority, no host
  };
  for (const Case& c : cases) {
    const auto ran = lookup(kData + "/reflect_arguments.pac", c.url);
    const std::string expected = "url=[" + c.url + "] host=[" + c.host +
                                 "] lengths=" + std::to_string(c.url.size()) + "," +
                                 std::to_string(c.host.size()) + "\n" + report("", "");
    EXPECT_EQ(ran.out, expected) << c.url;
  }
}

TEST(Lookup, BytesThatAreNotUtf8ReachTheScriptAsReplacementCharacters) {
  // One U+FFFD (one character to the script) for the byte.
  const auto ran = lookup(kData + "/reflect_arguments.pac", "http://a/\xff");
  EXPECT_EQ(ran.out, "url=[http://a/\xEF\xBF\xBD] host=[a] lengths=10,1\n" + report("", ""));
}

// A URL with bytes that are not UTF-8, raw or percent-encoded in the host,
// answers as the same URL with U+FFFD in their place: the script's string
// operations neither fail on them nor swallow the characters after them.
TEST(Lookup, InvalidUtf8AnswersAsItsReplacementWould) {
  const std::string fixture = kData + "/text_operations.pac";
  const std::string fffd = "%EF%BF%BD";
  struct Case {
    std::string url;
    std::string repaired;
    std::string proxy;  // empty: DIRECT
  };
  const Case cases[] = {
      {"http://ex%FFample.com/", "http://ex" + fffd + "ample.com/", "http://proxy.example:3128"},
      // The broken sequence must not swallow the ".c" after it.
      {"http://www.%F0%9F.corp.example/", "http://www." + fffd + fffd + ".corp.example/", ""},
      {"http://a.example/\xffzzz", "http://a.example/\xEF\xBF\xBDzzz", "http://zzz.example:1"},
      // Bytes the engine would otherwise take for the marks of a symbol.
      {"http://%FF%FF.example/", "http://" + fffd + fffd + ".example/",
       "http://proxy.example:3128"},
      {"http://\x80\xff.corp.example/", "http://\xEF\xBF\xBD\xEF\xBF\xBD.corp.example/", ""},
      {"http://h.corp.example/\xed\xa0\x80",
       "http://h.corp.example/\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", ""},
  };
  std::string questions;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    const std::string expected = report(c.proxy, "");
    EXPECT_EQ(lookup(fixture, c.url).out, expected);
    EXPECT_EQ(lookup(fixture, c.repaired).out, expected);
    questions += c.url + "\n" + c.repaired + "\n";
  }
  // The batch program asks the same script the same questions.
  const testing_support::TempDir dir;
  const auto batch =
      run({TARNWICK_BATCH_BINARY, "-pacFile", fixture, "-urls", dir.file("urls.txt", questions)});
  std::size_t start = 0;
  for (const Case& c : cases) {
    for (int twice = 0; twice < 2; ++twice) {
      const std::size_t end = batch.out.find('\n', start);
      ASSERT_NE(end, std::string::npos) << batch.out;
      const std::string line = batch.out.substr(start, end - start);
      start = end + 1;
      const std::string expected = report(c.proxy, "");
      // The line's Proxy and Error are the one-question report's.
      EXPECT_NE(line.find(expected.substr(1, expected.size() - 3)), std::string::npos)
          << c.url << ": " << line;
    }
  }
}

TEST(Lookup, ConsoleLinesComeBeforeTheReport) {
  const auto ran = lookup(kData + "/console_lines.pac", "http://h.example/");
  EXPECT_EQ(ran.out, "loading 1 true null undefined\ninfo\nwarn\nerror\ndebug\nquery h.example\n" +
                         report("http://10.0.0.1:3128", ""));
  EXPECT_EQ(ran.err, "");
}

TEST(Lookup, ScriptEnvironmentHoldsExactlyThePacHelpers) {
  const auto ran = lookup(kData + "/environment.pac", "http://www.example.com/");
  EXPECT_EQ(ran.out,
            "isPlainHostName:function dnsDomainIs:function localHostOrDomainIs:function "
            "isResolvable:function isInNet:function dnsResolve:function myIpAddress:function "
            "dnsDomainLevels:function shExpMatch:function weekdayRange:function "
            "dateRange:function timeRange:function alert:undefined dnsResolveEx:undefined "
            "isInNetEx:undefined myIpAddressEx:undefined sortIpAddressList:undefined "
            "isResolvableEx:undefined\n"
            "127.0.0.1 true true true false 2 true true\n" +
                report("", ""));
}

TEST(Lookup, DateHelpersFollowTheTimeZoneUnderAFixedClock) {
  if (system("command -v faketime >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "faketime is not installed";
  }
  // Friday 2026-12-18 20:30:00 UTC: Saturday morning in Tokyo, Friday afternoon in New York.
  // faketime starts the clock there and lets it run, so no case depends on the exact second.
  struct Case {
    std::string zone;
    std::string line;
  };
  const Case cases[] = {
      {"UTC", "true true false true true true true false false false false true"},
      {"Asia/Tokyo", "false true true false true true true false false false true true"},
      {"America/New_York", "true true false true true true true false false true false true"},
  };
  for (const Case& c : cases) {
    testing_support::RunOptions options;
    // faketime works by preloading a library, which a sanitizer build must be told to allow.
    const char* asan = std::getenv("ASAN_OPTIONS");
    options.extraEnv = {
        "TZ=" + c.zone,
        std::string("ASAN_OPTIONS=") + (asan != nullptr ? asan : "") + ":verify_asan_link_order=0"};
    const auto ran = run({"/usr/bin/faketime", "2026-12-18 20:30:00 UTC", kBinary, "-pacFile",
                          kData + "/date_helpers.pac", "-url", "http://a/"},
                         options);
    EXPECT_EQ(ran.out, c.line + "\n" + report("", "")) << c.zone << ran.err;
  }
}

}  // namespace
