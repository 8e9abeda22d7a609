#include "profile.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <utility>

#include "platform/text/text.h"
#include "platform/url/url.h"

namespace brisling::detail {

namespace {

constexpr std::string_view kBlanks = " \t";

std::string_view trimBlanks(std::string_view text) {
  const std::size_t start = text.find_first_not_of(kBlanks);
  if (start == std::string_view::npos) {
    return {};
  }
  return text.substr(start, text.find_last_not_of(kBlanks) - start + 1);
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

using platform::text::equalsIgnoringAsciiCase;
using platform::text::isDecimalDigit;

int hexValue(char c) {
  if (isDecimalDigit(c)) {
    return c - '0';
  }
  const char l = lower(c);
  return l >= 'a' && l <= 'f' ? l - 'a' + 10 : -1;
}

/// One part of an IPv4 address as URLs write it: decimal, octal after a
/// leading 0, hexadecimal after 0x. Nothing when it is no number.
std::optional<std::uint64_t> ipv4Number(std::string_view part) {
  if (part.empty()) {
    return std::nullopt;
  }
  unsigned base = 10;
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    base = 16;
    part.remove_prefix(2);
  } else if (part.size() >= 2 && part[0] == '0') {
    base = 8;
    part.remove_prefix(1);
  }
  std::uint64_t value = 0;
  for (const char c : part) {
    const int digit = base == 16 ? hexValue(c) : (isDecimalDigit(c) ? c - '0' : -1);
    if (digit < 0 || static_cast<unsigned>(digit) >= base) {
      return std::nullopt;
    }
    value = value * base + static_cast<unsigned>(digit);
    if (value > 0xFFFFFFFFULL) {
      return value;  // out of range whatever follows
    }
  }
  return value;
}

enum class Ipv4 { notAnAddress, invalid, address };

/// `host` as an IPv4 address, in any of the forms URLs allow.
Ipv4 parseIpv4(std::string_view host, std::uint32_t& address) {
  if (!host.empty() && host.back() == '.') {
    host.remove_suffix(1);
  }
  std::array<std::string_view, 4> parts{};
  std::size_t count = 0;
  std::string_view rest = host;
  while (true) {
    const std::size_t dot = rest.find('.');
    if (count == 4) {
      return Ipv4::notAnAddress;
    }
    parts[count++] = rest.substr(0, dot);
    if (dot == std::string_view::npos) {
      break;
    }
    rest.remove_prefix(dot + 1);
  }
  // A name whose last label is not a number is a name, not an address.
  if (!ipv4Number(parts[count - 1])) {
    return Ipv4::notAnAddress;
  }
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const std::optional<std::uint64_t> number = ipv4Number(parts[i]);
    if (!number) {
      return Ipv4::invalid;
    }
    if (i + 1 < count) {
      if (*number > 255) {
        return Ipv4::invalid;
      }
      value = value * 256 + *number;
    } else {
      const unsigned shift = 8 * static_cast<unsigned>(5 - count);
      if (*number >= (std::uint64_t{1} << shift)) {
        return Ipv4::invalid;
      }
      value = (value << shift) | *number;
    }
  }
  address = static_cast<std::uint32_t>(value);
  return Ipv4::address;
}

std::string dotted(std::uint32_t address) {
  return std::to_string(address >> 24U) + "." + std::to_string((address >> 16U) & 255U) + "." +
         std::to_string((address >> 8U) & 255U) + "." + std::to_string(address & 255U);
}

using Ipv6 = std::array<std::uint16_t, 8>;

/// `text` as an IPv6 address (without brackets), a dotted IPv4 tail allowed.
std::optional<Ipv6> parseIpv6(std::string_view text) {
  Ipv6 groups{};
  std::size_t count = 0;
  std::optional<std::size_t> gap;
  if (text.starts_with("::")) {
    gap = 0;
    text.remove_prefix(2);
  } else if (text.starts_with(":")) {
    return std::nullopt;
  }
  while (!text.empty()) {
    if (count == 8) {
      return std::nullopt;
    }
    const std::size_t colon = text.find(':');
    const std::string_view piece = text.substr(0, colon);
    if (piece.find('.') != std::string_view::npos) {
      // The last 32 bits written as a dotted IPv4 address.
      std::uint32_t v4 = 0;
      std::size_t dots = 0;
      for (const char c : piece) {
        dots += c == '.' ? 1 : 0;
      }
      if (colon != std::string_view::npos || count > 6 || dots != 3 ||
          parseIpv4(piece, v4) != Ipv4::address) {
        return std::nullopt;
      }
      groups[count++] = static_cast<std::uint16_t>(v4 >> 16U);
      groups[count++] = static_cast<std::uint16_t>(v4 & 0xFFFFU);
      text = {};
      break;
    }
    if (piece.empty() || piece.size() > 4) {
      return std::nullopt;
    }
    unsigned value = 0;
    for (const char c : piece) {
      const int digit = hexValue(c);
      if (digit < 0) {
        return std::nullopt;
      }
      value = value * 16 + static_cast<unsigned>(digit);
    }
    groups[count++] = static_cast<std::uint16_t>(value);
    if (colon == std::string_view::npos) {
      text = {};
      break;
    }
    text.remove_prefix(colon + 1);
    if (text.starts_with(":")) {
      if (gap) {
        return std::nullopt;
      }
      gap = count;
      text.remove_prefix(1);
    } else if (text.empty()) {
      return std::nullopt;  // a single trailing colon
    }
  }
  if (gap) {
    if (count == 8) {
      return std::nullopt;
    }
    Ipv6 spread{};
    const std::size_t tail = count - *gap;
    for (std::size_t i = 0; i < *gap; ++i) {
      spread[i] = groups[i];
    }
    for (std::size_t i = 0; i < tail; ++i) {
      spread[8 - tail + i] = groups[*gap + i];
    }
    return spread;
  }
  return count == 8 ? std::optional<Ipv6>(groups) : std::nullopt;
}

/// Lower-case hexadecimal groups, the longest run of two or more zero
/// groups (the first of equals) written as "::".
std::string compressed(const Ipv6& groups) {
  std::size_t bestStart = 8;
  std::size_t bestLength = 1;
  for (std::size_t i = 0; i < 8;) {
    if (groups[i] != 0) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < 8 && groups[j] == 0) {
      ++j;
    }
    if (j - i > bestLength) {
      bestStart = i;
      bestLength = j - i;
    }
    i = j;
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < 8; ++i) {
    if (i == bestStart) {
      out += "::";
      i += bestLength - 1;
      continue;
    }
    if (!out.empty() && out.back() != ':') {
      out += ':';
    }
    const unsigned g = groups[i];
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const unsigned digit = (g >> static_cast<unsigned>(shift)) & 15U;
      if (digit != 0 || started || shift == 0) {
        out += kDigits[digit];
        started = true;
      }
    }
  }
  return out;
}

std::optional<std::uint32_t> mappedIpv4(const Ipv6& g) {
  for (std::size_t i = 0; i < 5; ++i) {
    if (g[i] != 0) {
      return std::nullopt;
    }
  }
  if (g[5] != 0xFFFF) {
    return std::nullopt;
  }
  return (std::uint32_t{g[6]} << 16U) | g[7];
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

struct Kind {
  std::string_view keyword;
  std::string_view scheme;  // empty: DIRECT
  int port;
};

/// The proxy `address` ("host[:port]") as `<scheme>://host:port`, or nothing
/// when the browser refuses it.
std::optional<std::string> proxyEntry(std::string_view scheme, int defaultPort,
                                      std::string_view address) {
  if (address.empty() || address.find('@') != std::string_view::npos ||
      address.find_first_of(kBlanks) != std::string_view::npos) {
    return std::nullopt;
  }
  std::string_view host = address;
  std::optional<std::string_view> port;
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
    host = address.substr(0, colon);
    port = address.substr(colon + 1);
  }
  int number = defaultPort;
  if (port) {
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

std::optional<std::string> canonicalHost(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    const std::optional<Ipv6> address = parseIpv6(host.substr(1, host.size() - 2));
    return address ? std::optional<std::string>(compressed(*address)) : std::nullopt;
  }
  if (host.find(':') != std::string_view::npos) {
    const std::optional<Ipv6> address = parseIpv6(host);
    return address ? std::optional<std::string>(compressed(*address)) : std::nullopt;
  }
  std::string out;
  if (std::any_of(host.begin(), host.end(),
                  [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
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
  std::uint32_t address = 0;
  switch (parseIpv4(out, address)) {
    case Ipv4::address:
      return dotted(address);
    case Ipv4::invalid:
      return std::nullopt;
    case Ipv4::notAnAddress:
      break;
  }
  return out;
}

std::optional<std::string> implicitBypass(Browser browser, std::string_view host) {
  std::string_view name = host;
  if (!name.empty() && name.back() == '.') {
    name.remove_suffix(1);
  }
  if (equalsIgnoringAsciiCase(name, "localhost")) {
    return std::string("localhost");
  }
  if (name.size() > 10 && equalsIgnoringAsciiCase(name.substr(name.size() - 10), ".localhost")) {
    return std::string("*.localhost");
  }
  if (host.find(':') != std::string_view::npos) {
    const std::optional<Ipv6> address = parseIpv6(host);
    if (!address) {
      return std::nullopt;
    }
    const Ipv6& g = *address;
    const bool zeroHigh =
        g[0] == 0 && g[1] == 0 && g[2] == 0 && g[3] == 0 && g[4] == 0 && g[5] == 0 && g[6] == 0;
    if (zeroHigh && g[7] == 1) {
      return std::string("::1");
    }
    if (browser == Browser::firefox) {
      return std::nullopt;
    }
    if (zeroHigh && g[7] == 0) {
      return std::string("::");
    }
    if ((g[0] & 0xFFC0U) == 0xFE80U) {
      return std::string("fe80::/10");
    }
    if (const std::optional<std::uint32_t> v4 = mappedIpv4(g)) {
      return ipv4Rule(browser, *v4);
    }
    return std::nullopt;
  }
  std::uint32_t address = 0;
  if (parseIpv4(host, address) == Ipv4::address) {
    return ipv4Rule(browser, address);
  }
  return std::nullopt;
}

namespace {

bool isLowerLetter(char c) { return c >= 'a' && c <= 'z'; }

// Characters of a path or query that the URL writer keeps as they are.
bool isPlainPathCharacter(char c) {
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
  if (!std::all_of(scheme.begin(), scheme.end(), isLowerLetter)) {
    return std::nullopt;
  }
  const std::size_t hostStart = schemeEnd + 3;
  std::size_t at = hostStart;
  std::size_t labelStart = at;
  bool lettersOnly = true;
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
    if (port.empty() || port.size() > 5 || port.front() == '0' ||
        (port == "80" && (scheme == "http" || scheme == "ws")) ||
        (port == "443" && (scheme == "https" || scheme == "wss")) ||
        (port == "21" && scheme == "ftp") || std::stoi(std::string(port)) > 65535) {
      return std::nullopt;
    }
  }
  const std::string_view rest = url.substr(at);
  if ((!rest.empty() && rest.front() != '/') ||
      !std::all_of(rest.begin(), rest.end(), isPlainPathCharacter) ||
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

}  // namespace

std::optional<Query> browserQuery(Browser browser, std::string_view url) {
  if (std::optional<Query> plain = plainQuery(browser, url)) {
    return plain;
  }
  return parsedBrowserQuery(browser, url);
}

std::optional<Query> parsedBrowserQuery(Browser browser, std::string_view url) {
  platform::Outcome<platform::url::Url> parsed = platform::url::parse(url);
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
  while (port.size() > 1 && port.front() == '0') {
    port.remove_prefix(1);
  }
  for (const Default& d : kDefaults) {
    if (u.scheme == d.scheme && port == d.port) {
      port = {};
    }
  }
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
    if (semicolon == std::string_view::npos) {
      break;
    }
    rest.remove_prefix(semicolon + 1);
  }
  return entries;
}

}  // namespace brisling::detail
