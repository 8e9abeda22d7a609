// The browser profiles' reading of an answer and of a host: the entries
// Chromium and Firefox would try, the host as they write it, and the hosts
// they send DIRECT without asking the script.
#include "platform/error/error.h"
#include "platform/url/url_parts.h"
#include "profile.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/url/url.h"

namespace {

using brisling::detail::Browser;
using brisling::detail::browserEntries;
using brisling::detail::browserQuery;
using brisling::detail::canonicalHost;
using brisling::detail::implicitBypass;
using brisling::detail::Query;
using Entries = std::vector<std::string>;

// What `browser` passes to the script for `url`, read wholly through the URL
// parser: the oracle that the plain reading of the common URL must agree
// with. The authority's host written canonical (an IPv6 one in brackets), a
// default port dropped, user information and fragment removed, and the path
// cut to "/" where the browser cuts it.
std::optional<Query> parsedBrowserQuery(Browser browser, std::string_view url) {
  platform::Outcome<platform::url::Url> parsed = platform::url::parse(url);
  if (parsed.error || parsed.value.scheme.empty() || parsed.value.host.empty() ||
      !parsed.value.opaque.empty()) {
    return std::nullopt;
  }
  platform::url::Url& u = parsed.value;
  const std::string_view authority = u.host;
  std::string_view host = authority;
  std::string_view port;
  if (authority.front() == '[') {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos ||
        (close + 1 < authority.size() && authority[close + 1] != ':')) {
      return std::nullopt;
    }
    host = authority.substr(0, close + 1);
    port = close + 1 < authority.size() ? authority.substr(close + 2) : std::string_view();
  } else if (const std::size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  if (port.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::nullopt;
  }
  const std::optional<std::string> canonical = canonicalHost(host);
  if (!canonical || canonical->empty()) {
    return std::nullopt;
  }
  while (port.size() > 1 && port.front() == '0') {
    port.remove_prefix(1);
  }
  const bool secure = u.scheme == "https" || u.scheme == "wss";
  const std::string_view defaultPort = secure                                   ? "443"
                                       : u.scheme == "http" || u.scheme == "ws" ? "80"
                                       : u.scheme == "ftp"                      ? "21"
                                                                                : "";
  std::string written =
      canonical->find(':') != std::string::npos ? "[" + *canonical + "]" : *canonical;
  if (!port.empty() && port != defaultPort) {
    written += ":" + std::string(port);
  }
  u.host = written;
  u.user.reset();
  u.fragment.clear();
  if (browser == Browser::firefox || secure) {
    u.path = "/";
    u.rawPath.clear();
    u.rawQuery.clear();
    u.forceQuery = false;
  } else if (u.path.empty()) {
    u.path = "/";
    u.rawPath.clear();
  }
  return Query{platform::url::toString(u), *canonical};
}

TEST(BrowserEntries, ChromiumReadsTheAnswerAsItDoes) {
  struct Case {
    std::string answer;
    Entries entries;
  };
  const Case cases[] = {
      {"PROXY foopy1 ; JUNK ; SOCKS5 foopy2 ; ;", {"http://foopy1:80", "socks5://foopy2:1080"}},
      {"DIRECT;DIRECT", {"DIRECT", "DIRECT"}},
      {"direct", {"DIRECT"}},
      {"DIRECT foo", {}},
      {"HTTPS secure.example", {"https://secure.example:443"}},
      {"SOCKS s.example; SOCKS4 t.example:9", {"socks4://s.example:1080", "socks4://t.example:9"}},
      {"\tproxy\tUPPER.Example:3128\t", {"http://upper.example:3128"}},
      {"HTTP h.example:80; QUIC q.example:443", {}},
      {"PROXY user:pass@h.example:80", {}},
      {"PROXY h.example:", {}},
      {"PROXY h.example:99999", {}},
      {"PROXY h.example:8x", {}},
      {"PROXY :8080", {}},
      {"PROXY", {}},
      {"PROXY [2001:DB8::1]:8080", {"http://[2001:db8::1]:8080"}},
      {"PROXY 0x7f.1:3128", {"http://127.0.0.1:3128"}},
      {"PROXY h\xc3\xa9.example:80", {}},
      {"", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(browserEntries(Browser::chromium, c.answer), c.entries) << c.answer;
  }
}

TEST(BrowserEntries, FirefoxReadsTheAnswerAsItDoes) {
  struct Case {
    std::string answer;
    Entries entries;
  };
  const Case cases[] = {
      {"PROXY foopy1 ; JUNK ; SOCKS5 foopy2 ; ;", {"http://foopy1:80", "socks5://foopy2:1080"}},
      {"HTTP h.example:81", {"http://h.example:81"}},
      {"DIRECT foo", {"DIRECT"}},
      {"PROXY http://h.example:3128/", {"http://h.example:3128"}},
      {"SOCKS s.example", {"socks4://s.example:1080"}},
      {"HTTPS s.example", {"https://s.example:443"}},
      {"nonsense", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(browserEntries(Browser::firefox, c.answer), c.entries) << c.answer;
  }
}

TEST(BrowserQuery, WhatEachBrowserPassesToTheScript) {
  struct Case {
    std::string url;
    std::string chromium;
    std::string firefox;
    std::string host;
  };
  const Case cases[] = {
      {"https://user:pass@example.test:8080/path?query#ref", "https://example.test:8080/",
       "https://example.test:8080/", "example.test"},
      {"wss://example.com:88/hi", "wss://example.com:88/", "wss://example.com:88/", "example.com"},
      {"http://foo:bar@example.com/foo/bar/baz?hello#sigh", "http://example.com/foo/bar/baz?hello",
       "http://example.com/", "example.com"},
      {"https://h:443/x", "https://h/", "https://h/", "h"},
      {"http://H.Example:80", "http://h.example/", "http://h.example/", "h.example"},
      {"http://0x7f.1:8080/a", "http://127.0.0.1:8080/a", "http://127.0.0.1:8080/", "127.0.0.1"},
      {"http://[2001:DB8:0::1]:81/", "http://[2001:db8::1]:81/", "http://[2001:db8::1]:81/",
       "2001:db8::1"},
      {"ftp://files.example:21/pub", "ftp://files.example/pub", "ftp://files.example/",
       "files.example"},
  };
  for (const Case& c : cases) {
    const auto chromium = browserQuery(Browser::chromium, c.url);
    const auto firefox = browserQuery(Browser::firefox, c.url);
    ASSERT_TRUE(chromium && firefox) << c.url;
    EXPECT_EQ(chromium->url, c.chromium) << c.url;
    EXPECT_EQ(firefox->url, c.firefox) << c.url;
    EXPECT_EQ(chromium->host, c.host) << c.url;
    EXPECT_EQ(firefox->host, c.host) << c.url;
  }
  EXPECT_FALSE(browserQuery(Browser::chromium, "not a url"));
  EXPECT_FALSE(browserQuery(Browser::chromium, "mailto:someone@example.com"));
}

// The common URL is read without the URL parser: it must give what the
// parser gives, and leave everything else to it.
TEST(BrowserQuery, ThePlainReadingAgreesWithTheParser) {
  const std::string urls[] = {
      "http://www.example.com/",
      "http://www.example.com",
      "https://www.example.com/a/b?c=d&e=f",
      "http://www.example.com/A/B?Q=1;x=2,y=$:@+~",
      "http://build7.dev-x.example.org:8080/x",
      "https://h.example:443/x",
      "http://h.example:80/",
      "http://h.example:080/",
      "http://h.example:65536/",
      "http://h.example:/x",
      "wss://example.com:88/hi",
      "ftp://files.example.com:21/pub",
      "http://intranet/x",
      "http://10.1.2.3/",
      "http://1.example.123/",
      "http://www.example.com./",
      "http://www..example.com/",
      "http://WWW.example.com/",
      "http://www.example.com/a b",
      "http://www.example.com/%41",
      "http://www.example.com/a/../b",
      "http://www.example.com/#frag",
      "http://www.example.com?q",
      "http://u:p@www.example.com/",
      "HTTP://www.example.com/",
      "http://www.example.com/\xc3\xa9",
  };
  for (const Browser browser : {Browser::chromium, Browser::firefox}) {
    for (const std::string& url : urls) {
      const std::optional<Query> plain = browserQuery(browser, url);
      const std::optional<Query> parsed = parsedBrowserQuery(browser, url);
      ASSERT_EQ(plain.has_value(), parsed.has_value()) << url;
      if (plain) {
        EXPECT_EQ(plain->url, parsed->url) << url;
        EXPECT_EQ(plain->host, parsed->host) << url;
      }
    }
  }
}

TEST(CanonicalHost, WritesHostsAsTheBrowsersDo) {
  struct Case {
    std::string host;
    std::optional<std::string> canonical;
  };
  const Case cases[] = {
      {"WWW.Example.COM", "www.example.com"},
      {"0x7f.0.0.1", "127.0.0.1"},
      {"0177.0.0.1", "127.0.0.1"},
      {"127.1", "127.0.0.1"},
      {"2130706433", "127.0.0.1"},
      {"192.168.0.1.", "192.168.0.1"},
      {"256.0.0.1", std::nullopt},
      {"1.2.3.4.5", "1.2.3.4.5"},
      {"[2001:0DB8:0000:0000:0000:0000:0000:0001]", "2001:db8::1"},
      {"::ffff:127.0.0.1", "::ffff:7f00:1"},
      {"1:0:0:1:0:0:0:1", "1:0:0:1::1"},
      {"[::]", "::"},
      {"[1::2::3]", std::nullopt},
      // Internationalized names: mapped, then each label in Punycode.
      {"B\xc3\xbc"
       "cher.Example",
       "xn--bcher-kva.example"},
      {"\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\xe3\x80\x82JP", "xn--wgv71a119e.jp"},
      {"\xef\xbc\xa5\xef\xbc\xb8.com", "ex.com"},                   // full-width letters
      {"\xef\xbc\x91\xef\xbc\x92\xef\xbc\x97.0.0.1", "127.0.0.1"},  // full-width digits
      {"bad\xff.example", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(canonicalHost(c.host), c.canonical) << c.host;
  }
}

TEST(ImplicitBypass, TheHostsEachBrowserSendsDirect) {
  struct Case {
    std::string host;
    std::optional<std::string> chromium;
    std::optional<std::string> firefox;
  };
  const Case cases[] = {
      {"localhost", "localhost", "localhost"},
      {"LOCALHOST.", "localhost", "localhost"},
      {"a.b.localhost", "*.localhost", "*.localhost"},
      {"localhost.example", std::nullopt, std::nullopt},
      {"127.4.5.6", "127.0.0.0/8", "127.0.0.0/8"},
      {"::1", "::1", "::1"},
      {"::ffff:7f00:1", "127.0.0.0/8", std::nullopt},
      {"169.254.1.1", "169.254.0.0/16", std::nullopt},
      {"::ffff:a9fe:101", "169.254.0.0/16", std::nullopt},
      {"fe80::1", "fe80::/10", std::nullopt},
      {"febf::1", "fe80::/10", std::nullopt},
      {"fec0::1", std::nullopt, std::nullopt},
      {"0.0.0.0", "0.0.0.0", std::nullopt},
      {"::", "::", std::nullopt},
      {"::ffff:0:0", "0.0.0.0", std::nullopt},
      {"10.0.0.1", std::nullopt, std::nullopt},
      {"www.example.com", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(implicitBypass(Browser::chromium, c.host), c.chromium) << c.host;
    EXPECT_EQ(implicitBypass(Browser::firefox, c.host), c.firefox) << c.host;
  }
}

}  // namespace
