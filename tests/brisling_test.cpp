/*
 * Calls the library in-process, from splitting a script's answer into proxies up to whole lookups
 * against fixture scripts. The tests of the splitting, of one entry's conversion and of the host
 * taken from a URL are tables of inputs and exact results, printing the input when a row differs.
 * The lookup tests hand FindProxy a script's path under kData, a URL and sometimes Options, then
 * check the value map and the error together, since a failed lookup must be told from an answer.
 * Options is where they put a throwing resolver or a short time limit.
 */
#include "brisling/brisling.h"

#include <gtest/gtest.h>

#include <chrono>
#include <new>
#include <optional>
#include <string>
#include <vector>

namespace {

using brisling::parsePacValue;
using brisling::proxyUrl;

const std::string kData = TARNWICK_TEST_DATA;

TEST(ParsePacValue, ReadsEntriesInOrderAndSkipsUnreadableOnes) {
  struct Case {
    // The text a script returned, before any splitting or trimming.
    std::string answer;
    std::vector<std::string> proxies;
  };
  const Case cases[] = {
      {"PROXY 10.0.0.1:3128; DIRECT", {"http://10.0.0.1:3128", "DIRECT"}},
      {"direct", {"DIRECT"}},
      {" DIRECT ", {"DIRECT"}},
      {"proxy 10.0.0.1:3128", {"http://10.0.0.1:3128"}},
      {"Socks 10.0.0.2:1080", {"socks5://10.0.0.2:1080"}},
      {"PROXY 10.0.0.1:3128 ; SOCKS 10.0.0.2:1080",
       {"http://10.0.0.1:3128", "socks5://10.0.0.2:1080"}},
      {"PROXY  10.0.0.1:3128", {}},
      {"PROXY\t10.0.0.1:3128", {}},
      {"PROXY 10.0.0.1:3128 extra", {}},
      {"SOCKS5 10.0.0.2:1080; PROXY 10.0.0.1:3128", {"http://10.0.0.1:3128"}},
      {"HTTPS 10.0.0.3:443", {}},
      {"HTTP 10.0.0.3:80; SOCKS4 10.0.0.4:1080", {}},
      {"", {}},
      {";;", {}},
      {" \t\r\n ", {}},
      {"undefined", {}},
      {"null", {}},
      {"PROXY 10.0.0.1:3128;;", {"http://10.0.0.1:3128"}},
      {"PROXY proxy", {"http://proxy"}},
      {"PROXY 10.0.0.1:abc", {"http://10.0.0.1:abc"}},
      {"PROXY :1", {"http://:1"}},
      {"DIRECT 10.0.0.1", {}},
      {"d\xC4\xB1rect", {"DIRECT"}},                               // dotless i
      {"\xC5\xBFocks 10.0.0.2:1080", {"socks5://10.0.0.2:1080"}},  // long s
      {"\xE2\x80\x8B"
       "DIRECT\xE2\x80\x8B",
       {}},                                                             // zero-width spaces stay
      {"\xC2\xA0PROXY Proxy:3128\xE3\x80\x80", {"http://Proxy:3128"}},  // Unicode spaces go
      {"PROXY a;PROXY b; DIRECT;SOCKS c", {"http://a", "http://b", "DIRECT", "socks5://c"}},
      {"PROXY a; PROXY a", {"http://a", "http://a"}},
  };
  for (const Case& c : cases) {
    // Comparing whole vectors holds the order and the duplicates as well as the members.
    EXPECT_EQ(parsePacValue(c.answer), c.proxies) << c.answer;
  }
}

TEST(ProxyUrl, NamesTheEntryItCannotRead) {
  struct Case {
    std::string entry;
    std::string error;
  };
  // The entry is quoted in the error just as it was passed, both spaces of "PROXY  a" included,
  // and an empty entry is an error too.
  const Case cases[] = {
      {"HTTPS 10.0.0.3:443", "unrecognized proxy config value 'HTTPS 10.0.0.3:443'"},
      {"PROXY", "unrecognized proxy config value 'PROXY'"},
      {"PROXY  a", "unrecognized proxy config value 'PROXY  a'"},
      {"", "unrecognized proxy config value ''"},
  };
  for (const Case& c : cases) {
    const auto converted = proxyUrl(c.entry);
    // The next line reads through the optional, so a missing error has to end the test here.
    ASSERT_TRUE(converted.error.has_value()) << c.entry;
    EXPECT_EQ(converted.error->text(), c.error);
    EXPECT_EQ(converted.value, "");
  }
  // With its one space the keyword is complete and the host is merely empty, which is accepted;
  // "PROXY" without the space is refused above.
  EXPECT_EQ(proxyUrl("PROXY ").value, "http://");
}

TEST(GetHostname, HostWithoutPort) {
  struct Case {
    std::string url;
    std::string host;
  };
  // The host keeps its letter case and loses brackets, user part and port. The last @ ends the
  // user part ("a@b@c:1" gives "c"), the last colon starts the port ("h:8080:9090" gives
  // "h:8080"), and %25 in a zone is decoded to %. Without // there is no host, and a URL that
  // cannot be parsed, such as one with a port of letters, gives an empty string too.
  const Case cases[] = {
      {"https://www.example.com:8443/x", "www.example.com"},
      {"http://EXAMPLE.com", "EXAMPLE.com"},
      {"//example.com/x", "example.com"},
      {"http://[::1]:80/", "::1"},
      {"http://[fe80::1%25en0]/", "fe80::1%en0"},
      {"http://user@10.0.0.5:1/", "10.0.0.5"},
      {"http://h:8080:9090", "h:8080"},
      {"http://a@b@c:1/", "c"},
      {"example.com", ""},
      {"example.com:8080", ""},
      {"mailto:a@b", ""},
      {"", ""},
      {"http://h:port", ""},
      {" http://example.com/", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(brisling::getHostname(c.url), c.host) << c.url;
  }
}

TEST(FindProxy, MapHoldsBothSchemesWithTheSameUrl) {
  const auto found = brisling::FindProxy(kData + "/lookup/answer_socks.pac", "http://a/");
  ASSERT_FALSE(found.error.has_value());
  ASSERT_EQ(found.value.size(), 2U);
  EXPECT_EQ(found.value.at("http"), found.value.at("https"));
  EXPECT_EQ(found.value.at("http").scheme, "socks5");
  // The host field carries the port with it.
  EXPECT_EQ(found.value.at("http").host, "10.0.0.2:1080");
}

TEST(FindProxy, GuardReportsAnAbnormalAbortAsAFailure) {
  // The script resolves the host; a resolver that runs
  // out of memory aborts the lookup, which must never read as DIRECT.
  brisling::Options options;
  options.resolver = [](const std::string&) -> std::optional<std::string> {
    throw std::bad_alloc();
  };
  const std::string script = kData + "/guard/resolves_in_query.pac";
  const auto found = brisling::FindProxy(script, "http://www.example.com/", options);
  EXPECT_TRUE(found.value.empty());
  // The error is what marks the failure: an empty map alone would not.
  ASSERT_TRUE(found.error.has_value());
  EXPECT_EQ(found.error->text(), "failed to find a proxy for: http://www.example.com/");

  // The same abort while the script loads is reported the same way.
  const auto atLoad =
      brisling::FindProxy(kData + "/guard/resolves_at_load.pac", "http://x/", options);
  ASSERT_TRUE(atLoad.error.has_value());
  EXPECT_EQ(atLoad.error->text(), "failed to find a proxy for: http://x/");
}

TEST(FindProxy, ScriptCannotCatchTheAbort) {
  brisling::Options options;
  options.resolver = [](const std::string&) -> std::optional<std::string> {
    throw std::bad_alloc();
  };
  // The expected text is that of an uncaught abort, so a script that swallowed it and returned an
  // answer would fail the test.
  const auto found = brisling::FindProxy(kData + "/guard/catch_attempt.pac", "http://a/", options);
  ASSERT_TRUE(found.error.has_value());
  EXPECT_EQ(found.error->text(), "failed to find a proxy for: http://a/");
}

TEST(FindProxy, EngineLeftForTheEndOfTheProcessStillAnswers) {
  // One engine left running, then another in its place (the first torn
  // down), one of them given up at its time: each answers as usual, and the
  // last is still held when the process ends.
  brisling::Options options;
  options.endsProcess = true;
  // Time enough for the quick scripts on a busy machine.
  options.scriptTime = std::chrono::seconds(1);
  // The second pass makes the engine that takes the first one's place.
  for (int i = 0; i < 2; ++i) {
    const auto found =
        brisling::FindProxy(kData + "/lookup/answer_socks.pac", "http://a/", options);
    ASSERT_FALSE(found.error.has_value());
    EXPECT_EQ(found.value.at("http").host, "10.0.0.2:1080");
  }
  // This lookup uses up its whole second before it is given up, and the one after it must not
  // suffer from that.
  const auto looped =
      brisling::FindProxy(kData + "/bounds/loop_in_query.pac", "http://a/", options);
  ASSERT_TRUE(looped.error.has_value());
  EXPECT_EQ(looped.error->text(), "failed to find a proxy for: http://a/");
  const auto last = brisling::FindProxy(kData + "/lookup/answer_socks.pac", "http://b/", options);
  EXPECT_FALSE(last.error.has_value());
}

}  // namespace
