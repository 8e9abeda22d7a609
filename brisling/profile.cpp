/*
 * Reproduces what Chromium and Firefox do around a PAC script: which hosts skip it, what URL and
 * host it is asked about, and which proxies its answer yields. A question is first read by a quick
 * scan that accepts only simple URLs, and whatever the scan declines goes through the URL parser;
 * both paths must write the same URL alike. Hosts from parsed URLs and from proxy entries go
 * through one canonical form, which is also the form the bypass rules expect. Refusals are empty
 * optionals, and a refused proxy entry is left out of the list. No state is kept between calls.
 */
#include "profile.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/error/error.h"
#include "platform/net/address.h"
#include "platform/text/text.h"
#include "platform/url/url.h"
#include "platform/url/url_parts.h"

namespace brisling::detail {

namespace {

namespace net = platform::net;

constexpr std::string_view kBlanks = " \t";

std::string_view trimBlanks(std::string_view text) {
  const std::size_t start = text.find_first_not_of(kBlanks);
  // Text of blanks alone must stop here, since substr throws when its start is npos.
  if (start == std::string_view::npos) {
    return {};
  }
  return text.substr(start, text.find_last_not_of(kBlanks) - start + 1);
}

// Changes ASCII letters only and ignores the locale, unlike std::tolower.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

using platform::text::equalsIgnoringAsciiCase;
using platform::text::isDecimalDigit;

using Ipv6 = std::array<std::uint8_t, 16>;

/// An IPv6 host (without brackets) as the browsers write a URL's host: an
/// IPv4 tail in any form a URL's host takes, every group in hexadecimal.
std::optional<std::string> canonicalIpv6(std::string_view host) {
  const std::optional<Ipv6> address = net::parseIpv6(host, net::Ipv4Tail::url);
  if (!address) {
    return std::nullopt;
  }
  return net::formatIpv6(*address, net::Mapped::hexadecimal);
}

std::optional<std::string> ipv4Rule(Browser browser, std::uint32_t address) {
  if ((address >> 24U) == 127) {
    return std::string("127.0.0.0/8");
  }
  if (browser == Browser::firefox) {
    return std::nullopt;
  }
  if ((address >> 16U) == 0xA9FEU) {
    return std::string("169.254.0.0/16");
  }
  if (address == 0) {
    return std::string("0.0.0.0");
  }
  return std::nullopt;
}

/// `host` as an authority writes it: an IPv6 address in brackets.
std::string authorityHost(const std::string& host) {
  // A colon marks IPv6 here, because canonicalHost reads any host with a colon as an IPv6 address
  // and gives it back without brackets.
  if (host.find(':') == std::string::npos) {
    return host;
  }
  std::string out;
  out.reserve(host.size() + 2);
  out += '[';
  out += host;
  out += ']';
  return out;
}

// One row of a browser's keyword table: the word in the answer, the scheme written for it, and the
// port used when the address gives none.
struct Kind {
  std::string_view keyword;
  std::string_view scheme;  // empty: DIRECT
  int port;
};

/// The proxy `address` ("host[:port]") as `<scheme>://host:port`, or nothing
/// when the browser refuses it.
std::optional<std::string> proxyEntry(std::string_view scheme, int defaultPort,
                                      std::string_view address) {
  // An '@' would bring in user information, and a blank left inside the trimmed address means a
  // second word, as in "PROXY a:80 b". Either one refuses the entry.
  if (address.empty() || address.find('@') != std::string_view::npos ||
      address.find_first_of(kBlanks) != std::string_view::npos) {
    return std::nullopt;
  }
  std::string_view host = address;
  std::optional<std::string_view> port;
  // Brackets are handled first, so that the colons inside an IPv6 address are not taken for the
  // start of a port.
  if (address.front() == '[') {
    const std::size_t close = address.find(']');
    if (close == std::string_view::npos) {
      return std::nullopt;
    }
    host = address.substr(0, close + 1);
    const std::string_view after = address.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') {
        return std::nullopt;
      }
      port = after.substr(1);
    }
  } else if (const std::size_t colon = address.find(':'); colon != std::string_view::npos) {
    // The split is at the first colon, so an IPv6 address without brackets fails: "::1" leaves the
    // port ":1", which is not all digits.
    host = address.substr(0, colon);
    port = address.substr(colon + 1);
  }
  int number = defaultPort;
  if (port) {
    // A colon with no port after it is refused. Five digits at most keep the sum below at 99999 or
    // less, so it cannot overflow before the range check; "00080" reads as 80.
    if (port->empty() || port->size() > 5) {
      return std::nullopt;
    }
    number = 0;
    for (const char c : *port) {
      if (!isDecimalDigit(c)) {
        return std::nullopt;
      }
      number = number * 10 + (c - '0');
    }
    if (number > 65535) {
      return std::nullopt;
    }
  }
  const std::optional<std::string> canonical = canonicalHost(host);
  if (!canonical || canonical->empty()) {
    return std::nullopt;
  }
  std::string out(scheme);
  out += "://";
  out += authorityHost(*canonical);
  out += ':';
  out += std::to_string(number);
  return out;
}

}  // namespace

// The order of the tests matters: brackets and colons settle IPv6 first, then the name is mapped
// or lower-cased, and only that result is tried as an IPv4 address. Callers must take a port off
// beforehand, since "a:80" would be read as IPv6 and refused.
std::optional<std::string> canonicalHost(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    return canonicalIpv6(host.substr(1, host.size() - 2));
  }
  if (host.find(':') != std::string_view::npos) {
    return canonicalIpv6(host);
  }
  std::string out;
  if (std::ranges::any_of(host, [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
    // An internationalized name: mapped, and its labels in Punycode.
    std::optional<std::string> ascii = platform::text::idnaToAscii(host);
    if (!ascii) {
      return std::nullopt;
    }
    out = std::move(*ascii);
  } else {
    out.reserve(host.size());
    for (const char c : host) {
      out += lower(c);
    }
  }
  const net::UrlIpv4 address = net::parseUrlIpv4(out);
  // A plain name falls out of the switch and is returned as written above. Text that looks like an
  // IPv4 address but is not a valid one is refused, not passed on as a name.
  switch (address.kind) {
    case net::UrlIpv4::Kind::address:
      return net::formatIpv4(address.value);
    case net::UrlIpv4::Kind::invalid:
      return std::nullopt;
    case net::UrlIpv4::Kind::name:
      break;
  }
  return out;
}

// Names are compared without their final dot, and addresses are read from the host as given. IPv6
// must come without brackets.
std::optional<std::string> implicitBypass(Browser browser, std::string_view host) {
  std::string_view name = host;
  // One dot at most is dropped: "localhost." matches the rule, "localhost.." does not.
  if (!name.empty() && name.back() == '.') {
    name.remove_suffix(1);
  }
  if (equalsIgnoringAsciiCase(name, "localhost")) {
    return std::string("localhost");
  }
  // ".localhost" is 10 characters long, so at least one more must stand before it: "a.localhost"
  // has 11 and matches.
  if (name.size() > 10 && equalsIgnoringAsciiCase(name.substr(name.size() - 10), ".localhost")) {
    return std::string("*.localhost");
  }
  if (host.find(':') != std::string_view::npos) {
    const std::optional<Ipv6> address = net::parseIpv6(host, net::Ipv4Tail::url);
    if (!address) {
      return std::nullopt;
    }
    const Ipv6& b = *address;
    // Every group but the last zero: :: or ::1 when the last is 0 or 1.
    const bool zeroHigh =
        std::all_of(b.begin(), b.end() - 2, [](std::uint8_t x) { return x == 0; });
    if (zeroHigh && b[14] == 0 && b[15] == 1) {
      return std::string("::1");
    }
    if (browser == Browser::firefox) {
      return std::nullopt;
    }
    if (zeroHigh && b[14] == 0 && b[15] == 0) {
      return std::string("::");
    }
    // The prefix is 10 bits: all of the first byte and the top two bits of the second. So febf::
    // matches, since 0xBF & 0xC0 is 0x80, while fec0:: gives 0xC0 and does not.
    if (b[0] == 0xFEU && (b[1] & 0xC0U) == 0x80U) {
      return std::string("fe80::/10");
    }
    if (const std::optional<std::uint32_t> v4 = net::mappedIpv4(b)) {
      return ipv4Rule(browser, *v4);
    }
    return std::nullopt;
  }
  const net::UrlIpv4 address = net::parseUrlIpv4(host);
  if (address.kind == net::UrlIpv4::Kind::address) {
    return ipv4Rule(browser, address.value);
  }
  return std::nullopt;
}

namespace {

bool isLowerLetter(char c) { return c >= 'a' && c <= 'z'; }

// Characters of a path or query that the URL writer keeps as they are.
bool isPlainPathCharacter(char c) {
  // '%' and '#' are not in the list, so a URL with an escape or a fragment goes to the parser.
  return isLowerLetter(c) || (c >= 'A' && c <= 'Z') || isDecimalDigit(c) ||
         std::string_view("-._~/:@=&+,;$?").find(c) != std::string_view::npos;
}

// The question for the common URL, read without the URL parser: a scheme of
// lower-case letters, "://", a host name of lower-case letters, digits, '-'
// and '.' whose last label is letters alone (so never an address), a port
// of digits that is not the scheme's default, then nothing, or a path (and
// query) of characters written as they are, with no dot segment and no
// fragment. Nothing for any other URL: the parser then reads it.
std::optional<Query> plainQuery(Browser browser, std::string_view url) {
  const std::size_t schemeEnd = url.find("://");
  if (schemeEnd == std::string_view::npos || schemeEnd == 0) {
    return std::nullopt;
  }
  const std::string_view scheme = url.substr(0, schemeEnd);
  if (!std::ranges::all_of(scheme, isLowerLetter)) {
    return std::nullopt;
  }
  const std::size_t hostStart = schemeEnd + 3;
  std::size_t at = hostStart;
  std::size_t labelStart = at;
  bool lettersOnly = true;
  // `labelStart` and `lettersOnly` start over at each dot, so after the loop they describe the
  // last label. In "a1.example" the digit clears the flag and the dot sets it again. User
  // information ends the scan, because '@' is not a host character here.
  for (; at < url.size() && url[at] != ':' && url[at] != '/'; ++at) {
    const char c = url[at];
    if (c == '.') {
      if (at == labelStart) {
        return std::nullopt;
      }
      labelStart = at + 1;
      lettersOnly = true;
    } else if (isLowerLetter(c)) {
    } else if (isDecimalDigit(c) || c == '-') {
      lettersOnly = false;
    } else {
      return std::nullopt;
    }
  }
  // An empty last label covers both an empty host and a name that ends in a dot.
  if (at == labelStart || !lettersOnly) {
    return std::nullopt;
  }
  const std::string_view host = url.substr(hostStart, at - hostStart);
  if (at < url.size() && url[at] == ':') {
    const std::size_t portStart = ++at;
    while (at < url.size() && isDecimalDigit(url[at])) {
      ++at;
    }
    const std::string_view port = url.substr(portStart, at - portStart);
    // The order protects std::stoi: by the time it runs, the port has one to five digits, so it
    // can neither throw nor overflow. A leading zero or a default port needs rewriting, which is
    // left to parsedQuery.
    if (port.empty() || port.size() > 5 || port.front() == '0' ||
        (port == "80" && (scheme == "http" || scheme == "ws")) ||
        (port == "443" && (scheme == "https" || scheme == "wss")) ||
        (port == "21" && scheme == "ftp") || std::stoi(std::string(port)) > 65535) {
      return std::nullopt;
    }
  }
  const std::string_view rest = url.substr(at);
  // A port followed by anything but '/' fails here, as does "?" straight after the host. The
  // search for "/." also catches harmless names such as "/.well-known"; they only take the slower
  // path.
  if ((!rest.empty() && rest.front() != '/') || !std::ranges::all_of(rest, isPlainPathCharacter) ||
      rest.find("/.") != std::string_view::npos) {
    return std::nullopt;
  }
  Query query;
  query.host.assign(host);
  const bool cut = browser == Browser::firefox || scheme == "https" || scheme == "wss";
  if (cut || rest.empty()) {
    query.url.reserve(at + 1);
    query.url.append(url.substr(0, at)).push_back('/');
  } else {
    query.url.assign(url);
  }
  return query;
}

// What `browser` passes for `url`, read through the URL parser: every URL
// that `plainQuery` leaves to it.
std::optional<Query> parsedQuery(Browser browser, std::string_view url) {
  platform::Outcome<platform::url::Url> parsed = platform::url::parse(url);
  // A question needs a scheme and a host, so "mailto:a" is refused. The check also makes front()
  // on the authority valid below.
  if (parsed.error || parsed.value.scheme.empty() || parsed.value.host.empty() ||
      !parsed.value.opaque.empty()) {
    return std::nullopt;
  }
  platform::url::Url& u = parsed.value;
  // The host and the port of the authority.
  std::string_view authority = u.host;
  std::string_view host = authority;
  std::string_view port;
  if (authority.front() == '[') {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) {
      return std::nullopt;
    }
    host = authority.substr(0, close + 1);
    if (close + 1 < authority.size()) {
      if (authority[close + 1] != ':') {
        return std::nullopt;
      }
      port = authority.substr(close + 2);
    }
  } else if (const std::size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  for (const char c : port) {
    if (!isDecimalDigit(c)) {
      return std::nullopt;
    }
  }
  const std::optional<std::string> canonical = canonicalHost(host);
  if (!canonical || canonical->empty()) {
    return std::nullopt;
  }
  struct Default {
    std::string_view scheme;
    std::string_view port;
  };
  static constexpr std::array<Default, 5> kDefaults = {
      {{"http", "80"}, {"https", "443"}, {"ws", "80"}, {"wss", "443"}, {"ftp", "21"}}};
  // Leading zeros go before the comparison with the defaults, so "0443" on https is dropped like
  // "443". One digit is always kept: "000" becomes "0".
  while (port.size() > 1 && port.front() == '0') {
    port.remove_prefix(1);
  }
  for (const Default& d : kDefaults) {
    if (u.scheme == d.scheme && port == d.port) {
      port = {};
    }
  }
  // `port` is a view into u.host, so the new authority is built in a string of its own and
  // assigned only when complete.
  std::string written = authorityHost(*canonical);
  if (!port.empty()) {
    written += ':';
    written += port;
  }
  u.host = written;
  u.user.reset();
  u.fragment.clear();
  const bool cut = browser == Browser::firefox || u.scheme == "https" || u.scheme == "wss";
  if (cut) {
    // Path and query are spread over several fields, which are reset together; one left behind
    // would still describe the old URL.
    u.path.assign(1, '/');
    u.rawPath.clear();
    u.rawQuery.clear();
    u.forceQuery = false;
  } else if (u.path.empty()) {
    u.path.assign(1, '/');
    u.rawPath.clear();
  }
  return Query{platform::url::toString(u), *canonical};
}

}  // namespace

// Nothing from plainQuery means only that the URL is not of the simple form; nothing from
// parsedQuery is the refusal. A change to how one of them writes a URL must be made in the other
// too, or the result would depend on the path taken.
std::optional<Query> browserQuery(Browser browser, std::string_view url) {
  if (std::optional<Query> plain = plainQuery(browser, url)) {
    return plain;
  }
  return parsedQuery(browser, url);
}

std::vector<std::string> browserEntries(Browser browser, std::string_view answer) {
  std::vector<std::string> entries;
  for (const char c : answer) {
    if (static_cast<unsigned char>(c) >= 0x80 && browser == Browser::chromium) {
      return entries;  // not ASCII: the whole answer fails
    }
  }
  static constexpr std::array<Kind, 5> kChromium = {{{"PROXY", "http", 80},
                                                     {"HTTPS", "https", 443},
                                                     {"SOCKS", "socks4", 1080},
                                                     {"SOCKS4", "socks4", 1080},
                                                     {"SOCKS5", "socks5", 1080}}};
  // Firefox has one keyword more, HTTP; for Chromium an "HTTP h:80" entry matches no row and adds
  // nothing.
  static constexpr std::array<Kind, 6> kFirefox = {{{"PROXY", "http", 80},
                                                    {"HTTP", "http", 80},
                                                    {"HTTPS", "https", 443},
                                                    {"SOCKS", "socks4", 1080},
                                                    {"SOCKS4", "socks4", 1080},
                                                    {"SOCKS5", "socks5", 1080}}};
  std::string_view rest = answer;
  while (true) {
    const std::size_t semicolon = rest.find(';');
    const std::string_view entry = trimBlanks(rest.substr(0, semicolon));
    if (!entry.empty()) {
      // Without a blank the whole entry is the keyword and the address is empty, which proxyEntry
      // refuses, so "PROXY" alone adds nothing.
      const std::size_t blank = entry.find_first_of(kBlanks);
      const std::string_view keyword = entry.substr(0, blank);
      const std::string_view address =
          blank == std::string_view::npos ? std::string_view() : trimBlanks(entry.substr(blank));
      if (equalsIgnoringAsciiCase(keyword, "DIRECT")) {
        // Chromium takes DIRECT alone; Firefox whatever follows it.
        if (address.empty() || browser == Browser::firefox) {
          entries.emplace_back("DIRECT");
        }
      } else {
        // The two tables differ in size and so in type; plain pointers let one loop walk either.
        const auto begin = browser == Browser::chromium ? kChromium.data() : kFirefox.data();
        const auto end =
            begin + (browser == Browser::chromium ? kChromium.size() : kFirefox.size());
        for (const Kind* kind = begin; kind != end; ++kind) {
          if (!equalsIgnoringAsciiCase(keyword, kind->keyword)) {
            continue;
          }
          std::string_view target = address;
          if (browser == Browser::firefox) {
            // Firefox also takes the proxy written as a URL: http://h:3128/.
            if (const std::size_t scheme = target.find("://"); scheme != std::string_view::npos) {
              target.remove_prefix(scheme + 3);
              target = target.substr(0, target.find('/'));
            }
          }
          if (std::optional<std::string> proxy = proxyEntry(kind->scheme, kind->port, target)) {
            entries.push_back(std::move(*proxy));
          }
          break;
        }
      }
    }
    // The test comes after the entry is handled, so text behind the last semicolon, or an answer
    // with none, is still read.
    if (semicolon == std::string_view::npos) {
      break;
    }
    rest.remove_prefix(semicolon + 1);
  }
  return entries;
}

}  // namespace brisling::detail
