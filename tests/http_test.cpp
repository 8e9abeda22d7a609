#include "platform/http/http.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "platform/url/url.h"
#include "support/servers.h"

namespace http = platform::http;
namespace url = platform::url;

namespace {

http::ProxySettings settings(std::map<std::string, std::string> env) {
  return http::ProxySettings::fromEnvironment(
      [env = std::move(env)](const char* name) -> std::optional<std::string> {
        const auto it = env.find(name);
        if (it == env.end()) {
          return std::nullopt;
        }
        return it->second;
      });
}

/// The proxy chosen for `target`, written back; "" for direct, "error: …" for a refusal.
std::string chosen(const http::ProxySettings& s, const std::string& target) {
  const auto parsed = url::parse(target);
  EXPECT_FALSE(parsed.error.has_value()) << target;
  const auto proxy = s.proxyFor(parsed.value);
  if (proxy.error) {
    return "error: " + proxy.error->text();
  }
  return proxy.value ? url::toString(*proxy.value) : "";
}

TEST(ProxySettings, ChoosesBySchemeWithFallbackAndVariableCase) {
  struct Case {
    std::map<std::string, std::string> env;
    std::string target;
    std::string proxy;
  };
  const Case cases[] = {
      {{{"HTTP_PROXY", "http://p:1"}}, "http://a.example/", "http://p:1"},
      {{{"http_proxy", "http://p:1"}}, "http://a.example/", "http://p:1"},
      {{{"HTTP_PROXY", "http://P:1"}, {"http_proxy", "http://q:2"}},
       "http://a.example/",
       "http://P:1"},
      {{{"HTTP_PROXY", "http://p:1"}}, "https://a.example/", "http://p:1"},  // fallback
      {{{"HTTP_PROXY", "http://p:1"}, {"HTTPS_PROXY", "http://s:2"}},
       "https://a.example/",
       "http://s:2"},
      {{{"https_proxy", "http://s:2"}}, "https://a.example/", "http://s:2"},
      {{{"HTTPS_PROXY", "http://s:2"}}, "http://a.example/", ""},
      {{{"HTTP_PROXY", "p:3128"}}, "http://a.example/", "http://p:3128"},  // no scheme
      {{{"HTTP_PROXY", "socks5://p:1080"}}, "http://a.example/", "socks5://p:1080"},
      {{{"HTTP_PROXY", "http://[bad"}}, "http://a.example/", ""},  // does not parse
      {{{"HTTP_PROXY", ""}}, "http://a.example/", ""},
      {{}, "http://a.example/", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(chosen(settings(c.env), c.target), c.proxy) << c.target;
  }
}

TEST(ProxySettings, ExceptionsAndLoopback) {
  struct Case {
    std::string noProxy;
    std::string target;
    bool direct;
  };
  const Case cases[] = {
      {"", "http://localhost/", true},
      {"", "http://127.0.0.1:8080/", true},
      {"", "http://127.1.2.3/", true},
      {"", "http://[::1]/", true},
      {"", "http://10.0.0.1/", false},
      {"*", "http://anything.example/", true},
      {"a.example", "http://a.example/", true},
      {"a.example", "http://www.a.example/", true},
      {"a.example", "http://ba.example/", false},
      {".a.example", "http://a.example/", false},
      {".a.example", "http://www.a.example/", true},
      {"*.a.example", "http://www.a.example/", true},
      {"A.Example", "http://A.EXAMPLE/", true},
      {"a.example:8080", "http://a.example:8080/", true},
      {"a.example:8080", "http://a.example/", false},
      {"a.example:80", "http://a.example/", true},  // the scheme's port counts
      {"a.example:443", "https://a.example/", true},
      {"10.1.2.3", "http://10.1.2.3/", true},
      {"10.1.2.3", "http://10.1.2.4/", false},
      {"10.1.2.3:81", "http://10.1.2.3:81/", true},
      {"10.1.2.3:81", "http://10.1.2.3/", false},
      {"10.0.0.0/8", "http://10.200.0.1/", true},
      {"10.0.0.0/8", "http://11.0.0.1/", false},
      {"192.168.1.0/23", "http://192.168.0.9/", true},
      {"192.168.1.0/23", "http://192.168.2.1/", false},
      {"2001:db8::/32", "http://[2001:db8::5]/", true},
      {"2001:db8::/32", "http://[2001:db9::5]/", false},
      {"[2001:db8::1]:81", "http://[2001:db8::1]:81/", true},
      {"2001:db8::1", "http://[2001:db8::1]/", true},
      {"10.0.0.0/33", "http://10.0.0.1/", false},  // malformed range: ignored
      {" a.example , b.example ", "http://b.example/", true},
      {",,", "http://b.example/", false},
  };
  for (const Case& c : cases) {
    const auto s = settings(
        {{"HTTP_PROXY", "http://p:1"}, {"HTTPS_PROXY", "http://p:1"}, {"NO_PROXY", c.noProxy}});
    EXPECT_EQ(chosen(s, c.target), c.direct ? "" : "http://p:1") << c.noProxy << " " << c.target;
  }
  // The lower-case spelling is read when the upper-case one is not set.
  EXPECT_EQ(chosen(settings({{"HTTP_PROXY", "http://p:1"}, {"no_proxy", "a.example"}}),
                   "http://a.example/"),
            "");
}

TEST(ProxySettings, CgiEnvironmentRefusesTheHttpSetting) {
  const std::string refusal =
      "error: refusing to use the HTTP_PROXY setting in a CGI environment (REQUEST_METHOD is "
      "set), where a request header can set it";
  EXPECT_EQ(chosen(settings({{"HTTP_PROXY", "http://p:1"}, {"REQUEST_METHOD", "GET"}}),
                   "http://a.example/"),
            refusal);
  EXPECT_EQ(chosen(settings({{"http_proxy", "http://p:1"}, {"REQUEST_METHOD", "GET"}}),
                   "https://a.example/"),
            refusal);
  EXPECT_EQ(chosen(settings({{"HTTPS_PROXY", "http://s:2"}, {"REQUEST_METHOD", "GET"}}),
                   "https://a.example/"),
            "http://s:2");
  EXPECT_EQ(
      chosen(settings({{"HTTP_PROXY", "http://p:1"}, {"REQUEST_METHOD", ""}}), "http://a.example/"),
      "http://p:1");
  EXPECT_EQ(chosen(settings({{"HTTP_PROXY", "http://p:1"}, {"REQUEST_METHOD", "GET"}}),
                   "http://127.0.0.1/"),
            "");
}

class Bounds : public testing_support::ServersTest {};

TEST_F(Bounds, WholeFetchIsBoundedWhenTheServerNeverAnswers) {
  http::Limits limits;
  limits.whole = std::chrono::milliseconds(1500);
  for (const std::string& address :
       {"http://127.0.0.1:" + std::to_string(servers->silent) + "/x.pac",
        "http://127.0.0.1:" + std::to_string(servers->http) + "/hang"}) {
    const auto started = std::chrono::steady_clock::now();
    const auto fetched = http::fetch(
        address, limits,
        http::ProxySettings::fromEnvironment([](const char*) { return std::nullopt; }), {});
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(fetched.error.has_value()) << address;
    EXPECT_EQ(fetched.error->text(), "Get \"" + address + "\": the fetch timed out after 1.5s");
    // The bound and a margin for a busy machine: neither server ever answers.
    EXPECT_LT(took, limits.whole + std::chrono::milliseconds(5000));
  }
}

TEST_F(Bounds, BodyLargerThanTheEngineMayHoldIsRefused) {
  http::Limits limits;
  limits.body = 10;  // the script served is longer
  const std::string address = "http://127.0.0.1:" + std::to_string(servers->http) + "/script.pac";
  const auto none = http::ProxySettings::fromEnvironment([](const char*) { return std::nullopt; });
  const auto refused = http::fetch(address, limits, none, {});
  ASSERT_TRUE(refused.error.has_value());
  EXPECT_EQ(refused.error->text(),
            "Get \"" + address + "\": the response body is larger than 10 bytes");
  // Decoded size counts: the gzip body is small on the wire.
  const std::string gzipped = "http://127.0.0.1:" + std::to_string(servers->http) + "/gzip.pac";
  const auto refusedGzip = http::fetch(gzipped, limits, none, {});
  ASSERT_TRUE(refusedGzip.error.has_value());
  limits.body = 1U << 20U;
  const auto fetched = http::fetch(address, limits, none, {});
  EXPECT_FALSE(fetched.error.has_value());
  EXPECT_NE(fetched.value.find("FindProxyForURL"), std::string::npos);
}

/// What the server's /sized.pac sends: its script followed by numbered
/// comment lines, cut to `size` bytes.
std::string sizedScript(std::size_t size) {
  std::string text = "function FindProxyForURL(url, host) { return \"PROXY 10.0.0.1:3128\"; }\n";
  for (int number = 0; text.size() < size; ++number) {
    char line[16];
    static_cast<void>(std::snprintf(line, sizeof line, "// %07d\n", number));
    text += line;
  }
  text.resize(size);
  return text;
}

// A body is kept whole and in order, however it arrives (one Content-Length,
// chunks, gzip) and whatever its size against the blocks it is read into;
// a body of exactly the limit is taken, one byte more is refused.
TEST_F(Bounds, BodyUpToTheLimitIsKeptWholeAndOneByteMoreIsRefused) {
  const auto none = http::ProxySettings::fromEnvironment([](const char*) { return std::nullopt; });
  const std::size_t sizes[] = {100, (64U << 10U) - 1, 64U << 10U, (64U << 10U) + 1,
                               (3U << 20U) + 5};
  for (const char* form : {"length", "chunked", "gzip"}) {
    for (const std::size_t size : sizes) {
      const std::string address = "http://127.0.0.1:" + std::to_string(servers->http) +
                                  "/sized.pac?bytes=" + std::to_string(size) + "&form=" + form;
      http::Limits limits;
      limits.body = size;
      const auto fetched = http::fetch(address, limits, none, {});
      ASSERT_FALSE(fetched.error.has_value()) << address << ": " << fetched.error->text();
      EXPECT_TRUE(fetched.value == sizedScript(size))
          << address << ": " << fetched.value.size() << " bytes";
      limits.body = size - 1;
      const auto refused = http::fetch(address, limits, none, {});
      ASSERT_TRUE(refused.error.has_value()) << address;
      const std::string refusal = "Get \"" + address + "\": the response body is larger than ";
      EXPECT_EQ(refused.error->text().substr(0, refusal.size()), refusal);
    }
  }
}

TEST_F(Bounds, TlsHandshakeIsBounded) {
  http::Limits limits;
  limits.tlsHandshake = std::chrono::milliseconds(1000);
  const std::string address = "https://127.0.0.1:" + std::to_string(servers->silent) + "/x.pac";
  const auto started = std::chrono::steady_clock::now();
  const auto fetched =
      http::fetch(address, limits,
                  http::ProxySettings::fromEnvironment([](const char*) { return std::nullopt; }),
                  {servers->caFile, ""});
  ASSERT_TRUE(fetched.error.has_value());
  EXPECT_EQ(fetched.error->text(), "Get \"" + address + "\": tls handshake timed out");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(4000));
}

// A failure that is the proxy's names the proxy, not the script's server: a
// proxy that refuses the connection, one that never answers, and one that
// refuses the tunnel (tinyproxy tunnels only to port 443).
TEST_F(Bounds, ProxyFailuresNameTheProxy) {
  http::Limits limits;
  limits.whole = std::chrono::milliseconds(1500);
  const std::string closed = "http://127.0.0.1:" + std::to_string(testing_support::freePort());
  const std::string silent = "http://127.0.0.1:" + std::to_string(servers->silent);
  const std::string tinyproxy = "http://127.0.0.1:" + std::to_string(servers->proxy);
  struct Case {
    std::string proxy;  // the setting, for both schemes
    std::string address;
    std::string reason;  // after `Get "<address>": `
  };
  const Case cases[] = {
      {closed, "http://pac.example.test/x.pac", "proxy " + closed + ": connection refused"},
      {closed, "https://pac.example.test/x.pac", "proxy " + closed + ": connection refused"},
      // The password of the setting is never shown.
      {"http://u:secret@127.0.0.1:" + closed.substr(closed.rfind(':') + 1),
       "http://pac.example.test/x.pac",
       "proxy http://u:***@127.0.0.1:" + closed.substr(closed.rfind(':') + 1) +
           ": connection refused"},
      {silent, "http://pac.example.test/x.pac",
       "proxy " + silent + ": the fetch timed out after 1.5s"},
      {silent, "https://pac.example.test/x.pac",
       "proxy " + silent + ": the fetch timed out after 1.5s"},
      {tinyproxy, "https://pac.example.test:8443/x.pac",
       "proxy " + tinyproxy + ": CONNECT refused with status 403"},
  };
  for (const Case& c : cases) {
    const auto fetched = http::fetch(c.address, limits,
                                     settings({{"HTTP_PROXY", c.proxy}, {"HTTPS_PROXY", c.proxy}}),
                                     {servers->caFile, ""});
    ASSERT_TRUE(fetched.error.has_value()) << c.address << " through " << c.proxy;
    EXPECT_EQ(fetched.error->text(), "Get \"" + c.address + "\": " + c.reason);
  }
}

TEST(Fetch, AddressFormsThatFailBeforeAnyRequest) {
  struct Case {
    std::string address;
    std::string error;
  };
  const Case cases[] = {
      {"httpfoo.pac", R"(Get "httpfoo.pac": unsupported protocol scheme "")"},
      {"http:/x.pac", R"(Get "http:///x.pac": no host in request URL)"},
      {"https://h:port/", R"(parse "https://h:port/": invalid port ":port" after host)"},
      {"http://u:secret@h:port/",
       R"(parse "http://u:***@h:port/": invalid port ":port" after host)"},
      {"http://u:se%zzt@h/", R"(parse "http://u:***@h/": invalid URL escape "%zz")"},
      {"httpx://h/x.pac", R"(Get "httpx://h/x.pac": unsupported protocol scheme "httpx")"},
  };
  for (const Case& c : cases) {
    const auto fetched = http::fetch(c.address);
    ASSERT_TRUE(fetched.error.has_value()) << c.address;
    EXPECT_EQ(fetched.error->text(), c.error);
  }
}

}  // namespace
