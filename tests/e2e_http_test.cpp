// Lookups from http and https addresses, run as a process against a real web
// server and a real forward proxy (tinyproxy) on 127.0.0.1.
#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "support/process.h"
#include "support/report.h"
#include "support/servers.h"

namespace {

using testing_support::report;
using testing_support::run;
using testing_support::RunOptions;

const std::string kBinary = TARNWICK_BINARY;
const std::string kEchoDirect = report("", "");
const std::string kData = std::string(TARNWICK_TEST_DATA) + "/lookup";
const std::string kScriptProxy = report("http://10.0.0.1:3128", "");
const std::string kUserAgent = "tarnwick/" TARNWICK_TEST_VERSION;

std::string failure(const std::string& error) {
  return report("", "error parsing a pac file: " + error);
}

/// The line the echo script prints about the request it was fetched with.
std::string echoLine(const std::string& referer, const std::string& authorization,
                     const std::string& via) {
  return "referer=[" + referer + "] authorization=[" + authorization + "] user-agent=[" +
         kUserAgent + "] accept-encoding=[gzip] via=[" + via + "]\n";
}

class Fetch : public testing_support::ServersTest {
 protected:
  static std::string base() { return "http://127.0.0.1:" + std::to_string(servers->http); }
  static std::string secureBase() { return "https://127.0.0.1:" + std::to_string(servers->https); }
  static std::string proxy() { return "http://127.0.0.1:" + std::to_string(servers->proxy); }

  /// Runs a lookup of `pacFile` with a clean proxy environment plus `env`.
  static testing_support::Ran lookup(const std::string& pacFile,
                                     std::vector<std::string> env = {}) {
    RunOptions options;
    options.unsetEnv = {"HTTP_PROXY",   "http_proxy", "HTTPS_PROXY",    "https_proxy",
                        "NO_PROXY",     "no_proxy",   "REQUEST_METHOD", "SSL_CERT_FILE",
                        "SSL_CERT_DIR", "ALL_PROXY",  "all_proxy"};
    options.extraEnv = std::move(env);
    return run({kBinary, "-pacFile", pacFile, "-url", "http://www.example.com/"}, options);
  }
};

#if defined(__linux__)
// Each shared library costs every run its loading, so a lookup loads only
// what it needs: libcurl for an address, libm for a script using Math's
// transcendental functions. The dynamic loader tells which it loads.
TEST_F(Fetch, LibrariesAreLoadedOnlyWhenALookupNeedsThem) {
  const std::vector<std::string> loaderLog = {"LD_DEBUG=libs"};
  // The loader writes "calling init: /path/libname.so.N" for each library it loads.
  const auto loads = [](const testing_support::Ran& ran, const std::string& library) {
    std::size_t at = 0;
    while ((at = ran.err.find("calling init: ", at)) != std::string::npos) {
      const std::size_t end = ran.err.find('\n', at);
      if (ran.err.substr(at, end - at).find("/" + library) != std::string::npos) {
        return true;
      }
      at = end;
    }
    return false;
  };
  const auto file = lookup(kData + "/answer_socks.pac", loaderLog);
  EXPECT_EQ(file.out, report("socks5://10.0.0.2:1080", ""));
  EXPECT_FALSE(loads(file, "libcurl")) << file.err;
  const auto fetched = lookup(base() + "/script.pac", loaderLog);
  EXPECT_EQ(fetched.out, kScriptProxy);
  EXPECT_TRUE(loads(fetched, "libcurl")) << fetched.err;

  // A build with the C++ runtime as a shared library has libm through it.
  if (!loads(file, "libstdc++")) {
    EXPECT_FALSE(loads(file, "libm.so")) << file.err;
    const auto math = lookup(kData + "/uses_math.pac", loaderLog);
    EXPECT_EQ(math.out, report("http://math.example:8", ""));
    EXPECT_TRUE(loads(math, "libm.so")) << math.err;
  }
}
#endif

TEST_F(Fetch, PlainGzipAuthenticatedAndErrorStatusBodiesRunAsTheScript) {
  struct Case {
    std::string address;
    std::string out;
  };
  const std::string hostPort = "127.0.0.1:" + std::to_string(servers->http);
  const Case cases[] = {
      {base() + "/script.pac", kScriptProxy},
      {base() + "/gzip.pac", kScriptProxy},
      {"http://user:pa%20ss@" + hostPort + "/auth.pac", kScriptProxy},
      {base() + "/error500.pac", report("http://10.0.0.5:8080", "")},
      {base() + "/echo.pac", echoLine("", "", "") + kEchoDirect},
  };
  for (const Case& c : cases) {
    const auto ran = lookup(c.address);
    EXPECT_EQ(ran.out, c.out) << c.address;
    EXPECT_EQ(ran.exitStatus, 0) << c.address;
  }
}

TEST_F(Fetch, ErrorPagesFailAsSyntaxErrors) {
  const std::string hostPort = "127.0.0.1:" + std::to_string(servers->http);
  for (const std::string& address :
       {base() + "/missing.pac", "http://user:wrong@" + hostPort + "/auth.pac"}) {
    const auto ran = lookup(address);
    const std::string prefix =
        R"({"Proxy":{},"Error":"error parsing a pac file: (anonymous): Line 1:)";
    EXPECT_EQ(ran.out.rfind(prefix, 0), 0U) << ran.out;
    EXPECT_EQ(ran.out.find("wrong"), std::string::npos) << ran.out;
  }
}

TEST_F(Fetch, FollowsTenRedirectsAndStopsAtTheEleventh) {
  const auto ten = lookup(base() + "/redirect/9");
  EXPECT_EQ(ten.out, echoLine(base() + "/redirect/0", "", "") + kEchoDirect);

  const auto eleven = lookup(base() + "/redirect/10");
  EXPECT_EQ(eleven.out,
            failure(R"(Get \")" + base() + R"(/echo.pac\": stopped after 10 redirects)"));
}

TEST_F(Fetch, RefererLeavesOutUserInformationAndFragmentAndNeverLeavesHttps) {
  const std::string hostPort = "127.0.0.1:" + std::to_string(servers->http);
  const std::vector<std::string> trusted = {"SSL_CERT_FILE=" + servers->caFile};
  // Credentials go to the address that holds them, never to the next hop.
  const auto plain = lookup("http://user:pa%20ss@" + hostPort + "/to?url=/echo.pac#part");
  EXPECT_EQ(plain.out, echoLine(base() + "/to?url=/echo.pac", "", "") + kEchoDirect);

  const auto secureToSecure = lookup(secureBase() + "/to?url=/echo.pac", trusted);
  EXPECT_EQ(secureToSecure.out, echoLine(secureBase() + "/to?url=/echo.pac", "", "") + kEchoDirect);

  const auto secureToPlain = lookup(secureBase() + "/to?url=" + base() + "/echo.pac", trusted);
  EXPECT_EQ(secureToPlain.out, echoLine("", "", "") + kEchoDirect);
}

TEST_F(Fetch, HttpsIsCheckedAgainstTheTrustedCertificates) {
  const auto trusted = lookup(secureBase() + "/script.pac", {"SSL_CERT_FILE=" + servers->caFile});
  EXPECT_EQ(trusted.out, kScriptProxy);

  const auto untrusted = lookup(secureBase() + "/script.pac");
  const std::string prefix = failure(R"(Get \")" + secureBase() + R"(/script.pac\": )");
  ASSERT_EQ(untrusted.out.rfind(prefix.substr(0, prefix.size() - 3), 0), 0U) << untrusted.out;
  EXPECT_NE(untrusted.out.find(R"(/script.pac\": tls certificate problem: )"), std::string::npos)
      << untrusted.out;
  EXPECT_EQ(untrusted.out.find('\n'), untrusted.out.size() - 1);
}

TEST_F(Fetch, PasswordNeverShows) {
  const std::string closed = std::to_string(testing_support::freePort());
  const auto ran = lookup("http://user:secret@127.0.0.1:" + closed + "/x.pac");
  EXPECT_EQ(ran.out, failure(R"(Get \"http://user:***@127.0.0.1:)" + closed +
                             R"(/x.pac\": connection refused)"));
}

// Which fetch goes through the proxy: the full tables of the settings are in
// http_test; here a few rows for each rule, against the real proxy.
TEST_F(Fetch, ProxyFromTheEnvironment) {
  struct Case {
    std::vector<std::string> env;
    std::string address;
    bool proxied;  // else a direct connection was made
  };
  const std::string named = "http://pac.example.test:81/echo.pac";
  const std::string anyHost = "http://0.0.0.0:" + std::to_string(servers->http) + "/echo.pac";
  const std::string p = proxy();
  const std::string port = std::to_string(servers->http);
  const Case cases[] = {
      {{"HTTP_PROXY=" + p}, named, true},
      {{"http_proxy=" + p}, named, true},
      {{"HTTP_PROXY=127.0.0.1:" + std::to_string(servers->proxy)}, named, true},  // no scheme
      {{"HTTP_PROXY=http://[bad"}, named, false},  // does not parse: ignored
      {{"HTTPS_PROXY=" + p}, named, false},        // only for https addresses
      // Exceptions: everything, a name and its subdomains, subdomains only, a port.
      {{"HTTP_PROXY=" + p, "NO_PROXY=*"}, named, false},
      {{"HTTP_PROXY=" + p, "NO_PROXY=other.test, Example.Test"}, named, false},
      {{"HTTP_PROXY=" + p, "NO_PROXY=.pac.example.test"}, named, true},
      {{"HTTP_PROXY=" + p, "NO_PROXY=pac.example.test:82"}, named, true},
      // Exceptions by address: a prefix range, an address with its port.
      {{"HTTP_PROXY=" + p}, anyHost, true},
      {{"HTTP_PROXY=" + p, "NO_PROXY=0.0.0.0/8"}, anyHost, false},
      {{"HTTP_PROXY=" + p, "NO_PROXY=0.0.0.0:" + port}, anyHost, false},
      // Loopback never goes through a proxy.
      {{"HTTP_PROXY=" + p}, base() + "/echo.pac", false},
      {{"HTTP_PROXY=" + p}, "http://localhost:" + port + "/echo.pac", false},
  };
  for (const Case& c : cases) {
    const auto ran = lookup(c.address, c.env);
    std::string shown = c.address;
    for (const std::string& e : c.env) {
      shown += " " + e;
    }
    if (c.proxied) {
      EXPECT_EQ(ran.out, echoLine("", "", "tinyproxy") + kEchoDirect) << shown;
    } else if (c.address == named) {
      EXPECT_EQ(ran.out, failure(R"(Get \")" + named + R"(\": no such host)")) << shown;
    } else {
      EXPECT_EQ(ran.out, echoLine("", "", "") + kEchoDirect) << shown;
    }
  }
}

// A fetch that fails at the proxy names the proxy, not the script's server
// (the silent proxy, at the fetch's time bound, is in http_test).
TEST_F(Fetch, ProxyFailuresNameTheProxy) {
  const std::string closed = "127.0.0.1:" + std::to_string(testing_support::freePort());
  const auto refused = lookup("http://pac.example.test/x.pac", {"HTTP_PROXY=http://" + closed});
  EXPECT_EQ(refused.out, failure(R"(Get \"http://pac.example.test/x.pac\": proxy http://)" +
                                 closed + ": connection refused"));
  // tinyproxy tunnels only to port 443.
  const auto tunnel = lookup("https://pac.example.test:8443/x.pac", {"HTTPS_PROXY=" + proxy()});
  EXPECT_EQ(tunnel.out, failure(R"(Get \"https://pac.example.test:8443/x.pac\": proxy )" + proxy() +
                                ": CONNECT refused with status 403"));
}

TEST_F(Fetch, CgiEnvironmentRefusesTheHttpProxySettingAndSendsNothing) {
  const std::string before = servers->requests();
  const auto ran =
      lookup("http://pac.example.test/echo.pac", {"REQUEST_METHOD=GET", "HTTP_PROXY=" + proxy()});
  EXPECT_EQ(ran.out, failure(R"(Get \"http://pac.example.test/echo.pac\": refusing to use the )"
                             R"(HTTP_PROXY setting in a CGI environment (REQUEST_METHOD is set), )"
                             R"(where a request header can set it)"));
  EXPECT_EQ(servers->requests(), before);

  // Without a proxy in play the fetch goes ahead.
  const auto direct =
      lookup(base() + "/script.pac", {"REQUEST_METHOD=GET", "HTTP_PROXY=" + proxy()});
  EXPECT_EQ(direct.out, kScriptProxy);
}

}  // namespace
