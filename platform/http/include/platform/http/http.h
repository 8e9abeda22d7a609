// The script fetch: one GET of an http or https address, redirects followed
// hop by hop, proxies chosen from the environment, bounded in time.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error/error.h"
#include "platform/url/url.h"

namespace platform::http {

/// Time bounds of one fetch. The program uses the defaults.
struct Limits {
  std::chrono::milliseconds connect{30000};         // each TCP connection
  std::chrono::milliseconds keepAliveProbe{30000};  // TCP keep-alive interval
  std::chrono::milliseconds tlsHandshake{10000};    // each TLS handshake
  std::chrono::milliseconds whole{60000};           // the whole fetch, redirects included
  std::size_t body = std::size_t{256} << 20U;       // decoded body bytes: what the engine may hold
  /// Read by `fetchCached` only: when a kept copy could stand in for a
  /// failed fetch, the fetch ends this much before `whole`, so that a bound
  /// over the fetch and the use of its text leaves the copy that time.
  std::chrono::milliseconds standInReserve{0};
};

/// Reads one environment variable; nothing when it is unset.
using EnvironmentReader = std::function<std::optional<std::string>(const char* name)>;

/// The proxy settings of the environment: HTTP_PROXY (else http_proxy),
/// HTTPS_PROXY (else https_proxy), NO_PROXY (else no_proxy) and, for a CGI
/// environment, REQUEST_METHOD.
class ProxySettings {
 public:
  /// Reads the settings through `read` (the process environment when empty).
  static ProxySettings fromEnvironment(const EnvironmentReader& read = {});

  /// The settings of this process, read once.
  static const ProxySettings& process();

  /// The proxy to reach `target` through: nothing for a direct connection.
  /// Fails, before anything is sent, when the proxy would come from the http
  /// setting in a CGI environment, where a request header can set it.
  [[nodiscard]] Outcome<std::optional<url::Url>> proxyFor(const url::Url& target) const;

 private:
  struct Exception {
    enum class Kind { all, address, prefix, domain } kind = Kind::domain;
    std::string host;          // domain: lower case with a leading '.'; address: normalised text
    std::string port;          // empty: any port
    bool matchesHost = false;  // domain: also the name itself, not only its subdomains
    std::array<std::uint8_t, 16> bytes{};  // address / prefix: the address, IPv4 mapped into IPv6
    int prefixBits = 0;
  };
  [[nodiscard]] bool bypasses(const std::string& host, const std::string& port) const;

  std::optional<url::Url> httpProxy_;
  std::optional<url::Url> httpsProxy_;
  std::vector<Exception> exceptions_;
  bool cgi_ = false;
};

/// Fetches `address` and returns the response body, whatever the status.
/// An address that is not a valid URL fails with the URL parser's error; every
/// other failure reads `Get "<address>": <reason>`, the address of the failing
/// hop written back with any password shown as "***".
[[nodiscard]] Outcome<std::string> fetch(std::string_view address, const Limits& limits = {});

/// The certificates that `https` servers are checked against: the system's
/// trust store unless a file or directory of certificates is named (by default
/// from SSL_CERT_FILE and SSL_CERT_DIR).
struct Trust {
  std::string caFile;
  std::string caDirectory;

  static Trust process();
};

/// As `fetch`, with the proxy settings and the trust given.
[[nodiscard]] Outcome<std::string> fetch(std::string_view address, const Limits& limits,
                                         const ProxySettings& proxies, const Trust& trust);

/// The validators of a conditional GET, sent on every hop: a field left
/// empty sends no header.
struct Conditions {
  std::string ifNoneMatch;      // a stored ETag
  std::string ifModifiedSince;  // a stored Last-Modified
};

/// The headers of a response that say how long its body may be kept and how
/// to ask whether it changed: each as sent, empty when absent (Cache-Control
/// sent more than once is joined by ", ").
struct CachingHeaders {
  std::string etag;
  std::string lastModified;
  std::string cacheControl;
  std::string expires;
  std::string date;
  std::string age;
};

/// What the last hop of a fetch answered: its status, its address, its body
/// and its caching headers.
struct Response {
  long status = 0;
  url::Url address;
  std::string body;
  CachingHeaders caching;
};

/// As `fetch`, sending `conditions`, and giving the whole response. Fails
/// as `fetch` does.
[[nodiscard]] Outcome<Response> get(std::string_view address, const Conditions& conditions,
                                    const Limits& limits, const ProxySettings& proxies,
                                    const Trust& trust);

/// An HTTP date (`Sun, 06 Nov 1994 08:49:37 GMT`, and the older forms) in
/// seconds since the Unix epoch; nothing when it does not read as one.
/// Loads libcurl.
[[nodiscard]] std::optional<std::int64_t> parseHttpDate(const std::string& text);

}  // namespace platform::http
