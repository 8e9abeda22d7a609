// Proxies from the environment: which proxy, if any, a fetch goes through.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/error/error.h"
#include "platform/http/http.h"
#include "platform/net/address.h"
#include "platform/text/text.h"
#include "platform/url/url.h"
#include "platform/url/url_parts.h"

namespace platform::http {

namespace {

constexpr std::string_view kCgiRefusal =
    "refusing to use the HTTP_PROXY setting in a CGI environment (REQUEST_METHOD is set), "
    "where a request header can set it";

// A variable that is set but empty counts as unset, so an empty upper-case one falls through to
// the lower-case one. The result is therefore nothing or a text of at least one character.
std::optional<std::string> readFirst(const EnvironmentReader& read, const char* upper,
                                     const char* lower) {
  std::optional<std::string> value = read(upper);
  if (!value || value->empty()) {
    value = read(lower);
  }
  if (value && value->empty()) {
    return std::nullopt;
  }
  return value;
}

/// A proxy setting as a URL: one written without a scheme is read as
/// "http://" + setting; one that does not parse, or names no host, is ignored.
std::optional<url::Url> parseProxySetting(const std::optional<std::string>& setting) {
  if (!setting) {
    return std::nullopt;
  }
  const bool hasScheme = setting->find("://") != std::string::npos;
  Outcome<url::Url> parsed = url::parse(hasScheme ? *setting : "http://" + *setting);
  if (parsed.error || parsed.value.host.empty()) {
    return std::nullopt;
  }
  return std::move(parsed.value);
}

/// An IPv4 or IPv6 address literal as 16 bytes, IPv4 mapped into IPv6.
std::optional<std::array<std::uint8_t, 16>> addressBytes(const std::string& text) {
  const std::optional<net::Address> address = net::parseAddress(text);
  if (!address) {
    return std::nullopt;
  }
  return net::mappedBytes(*address);
}

/// Splits "host:port" and "[v6]:port"; a text without a port comes back whole.
void splitHostPort(std::string_view text, std::string& host, std::string& port) {
  // The whole text is the answer until a port is found, so the early return below needs no case of
  // its own. "[::1]:8080" gives "::1" and "8080", and "[::1]" gives "::1" with an empty port.
  host.assign(text);
  port.clear();
  const std::size_t colon = text.rfind(':');
  if (!text.empty() && text.front() == '[') {
    const std::size_t close = text.find(']');
    if (close != std::string_view::npos) {
      host.assign(text.substr(1, close - 1));
      if (close + 1 < text.size() && text[close + 1] == ':') {
        port.assign(text.substr(close + 2));
      }
    }
    return;
  }
  // A bare IPv6 address holds several colons and no port.
  if (colon != std::string_view::npos && text.find(':') == colon) {
    host.assign(text.substr(0, colon));
    port.assign(text.substr(colon + 1));
  }
}

}  // namespace

ProxySettings ProxySettings::fromEnvironment(const EnvironmentReader& read) {
  const EnvironmentReader reader =
      read ? read : [](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);  // NOLINT(concurrency-mt-unsafe): read once at start
    if (value == nullptr) {
      return std::nullopt;
    }
    return std::string(value);
  };
  ProxySettings settings;
  settings.httpProxy_ = parseProxySetting(readFirst(reader, "HTTP_PROXY", "http_proxy"));
  settings.httpsProxy_ = parseProxySetting(readFirst(reader, "HTTPS_PROXY", "https_proxy"));
  const std::optional<std::string> requestMethod = reader("REQUEST_METHOD");
  settings.cgi_ = requestMethod && !requestMethod->empty();

  const std::string noProxy = readFirst(reader, "NO_PROXY", "no_proxy").value_or("");
  std::size_t start = 0;
  // The bound is inclusive so that a list ending in a comma, or an empty one, still ends normally:
  // the last piece is then empty and skipped. After the last entry start is one past the size,
  // which stops the loop.
  while (start <= noProxy.size()) {
    std::size_t comma = noProxy.find(',', start);
    if (comma == std::string::npos) {
      comma = noProxy.size();
    }
    // Entries are lowered here because bypasses compares names byte for byte with a host that
    // proxyFor has lowered.
    const std::string entry = text::toLowerAscii(
        text::trimAsciiSpace(std::string_view(noProxy).substr(start, comma - start)));
    start = comma + 1;
    if (entry.empty()) {
      continue;
    }
    Exception e;
    if (entry == "*") {
      e.kind = Exception::Kind::all;
      settings.exceptions_.push_back(e);
      continue;
    }
    const std::size_t slash = entry.find('/');
    if (slash != std::string::npos) {
      const std::string address = entry.substr(0, slash);
      const std::string bits = entry.substr(slash + 1);
      // Three digits at most keep atoi within the range of int, and the check for digits rules out
      // signs and blanks.
      const bool digits =
          !bits.empty() && bits.size() <= 3 && std::ranges::all_of(bits, text::isDecimalDigit);
      const std::optional<std::array<std::uint8_t, 16>> network =
          digits ? addressBytes(address) : std::nullopt;
      if (network) {
        e.bytes = *network;
        const int maxBits = address.find(':') == std::string::npos ? 32 : 128;
        const int n = std::atoi(bits.c_str());
        if (n <= maxBits) {
          e.kind = Exception::Kind::prefix;
          e.prefixBits = maxBits == 32 ? n + 96 : n;
          settings.exceptions_.push_back(e);
        }
      }
      continue;  // a malformed range is ignored
    }
    std::string host;
    splitHostPort(entry, host, e.port);
    if (host.empty()) {
      continue;
    }
    if (const std::optional<std::array<std::uint8_t, 16>> literal = addressBytes(host)) {
      e.bytes = *literal;
      e.kind = Exception::Kind::address;
      settings.exceptions_.push_back(e);
      continue;
    }
    // "*.example.com" becomes ".example.com", which matches subdomains but not example.com itself.
    if (host.starts_with("*.")) {
      host.erase(0, 1);
    }
    e.kind = Exception::Kind::domain;
    // A plain "example.com" is stored as ".example.com" with matchesHost set. The leading dot
    // makes the suffix test respect label borders, so "notexample.com" does not match.
    e.matchesHost = host.front() != '.';
    e.host = e.matchesHost ? "." + host : host;
    settings.exceptions_.push_back(e);
  }
  return settings;
}

const ProxySettings& ProxySettings::process() {
  // Initialised on the first call, once even when threads race; later changes to the environment
  // are not seen.
  static const ProxySettings settings = fromEnvironment();
  return settings;
}

// Expects the host in lower case without brackets and the port filled in, as proxyFor prepares
// them. This machine's own names and addresses go direct whatever the settings say.
bool ProxySettings::bypasses(const std::string& host, const std::string& port) const {
  if (host == "localhost") {
    return true;
  }
  const std::optional<net::Address> address = net::parseAddress(host);
  if (address && net::isLoopback(*address)) {
    return true;
  }
  const bool isAddress = address.has_value();
  const std::array<std::uint8_t, 16> bytes =
      isAddress ? net::mappedBytes(*address) : std::array<std::uint8_t, 16>{};
  for (const Exception& e : exceptions_) {
    switch (e.kind) {
      case Exception::Kind::all:
        return true;
      case Exception::Kind::address:
        if (isAddress && bytes == e.bytes && (e.port.empty() || e.port == port)) {
          return true;
        }
        break;
      case Exception::Kind::prefix:
        // A range has no port to compare, so it covers every port of its addresses.
        if (isAddress && net::samePrefix(bytes, e.bytes, static_cast<unsigned>(e.prefixBits))) {
          return true;
        }
        break;
      case Exception::Kind::domain:
        if ((host.ends_with(e.host) || (e.matchesHost && host == e.host.substr(1))) &&
            (e.port.empty() || e.port == port)) {
          return true;
        }
        break;
    }
  }
  return false;
}

Outcome<std::optional<url::Url>> ProxySettings::proxyFor(const url::Url& target) const {
  const std::optional<url::Url>* chosen = nullptr;
  bool fromHttpSetting = false;
  if (target.scheme == "https") {
    // An https target falls back to the http setting, and the flag below records that, so the CGI
    // refusal covers this case too.
    chosen = httpsProxy_ ? &httpsProxy_ : &httpProxy_;
    fromHttpSetting = !httpsProxy_.has_value();
  } else {
    chosen = &httpProxy_;
    fromHttpSetting = true;
  }
  if (!chosen->has_value()) {
    return {};
  }
  std::string port;
  std::string host;
  splitHostPort(target.host, host, port);
  // Replaces the host from the split, of which only the port is kept.
  host = text::toLowerAscii(url::hostname(target));
  // Gives the target its default port, so that an entry such as "example.com:443" also matches an
  // https address written without one.
  if (port.empty()) {
    port = target.scheme == "https" ? "443" : "80";
  }
  // Comes before the CGI check, so a target that needs no proxy is still reached directly in a CGI
  // environment.
  if (bypasses(host, port)) {
    return {};
  }
  if (fromHttpSetting && cgi_) {
    return {std::nullopt, Error(std::string(kCgiRefusal))};
  }
  return {*chosen, std::nullopt};
}

}  // namespace platform::http
