#include "platform/http/http.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "curl_library.h"
#include "platform/error/error.h"
#include "platform/text/text.h"
#include "platform/url/url.h"
#include "platform/url/url_parts.h"

#ifndef TARNWICK_VERSION
#define TARNWICK_VERSION "0"
#endif

namespace platform::http {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kGet = "Get ";
constexpr std::string_view kUnsupportedScheme = "unsupported protocol scheme ";
constexpr std::string_view kNoHost = "no host in request URL";
constexpr std::string_view kTooManyRedirects = "stopped after 10 redirects";
constexpr std::string_view kBadRedirect = "invalid redirect address: ";
constexpr std::string_view kWholeTimeout = "the fetch timed out after ";
constexpr std::string_view kConnectTimeout = "connection timed out";
constexpr std::string_view kTlsTimeout = "tls handshake timed out";
constexpr std::string_view kNoSuchHost = "no such host";
constexpr std::string_view kTunnelRefused = "CONNECT refused with status ";
constexpr std::string_view kOutOfMemory = "out of memory reading the response body";
constexpr std::string_view kBodyTooLarge = "the response body is larger than ";
// A C string: curl takes it as one.
constexpr const char* kUserAgent = "tarnwick/" TARNWICK_VERSION;
constexpr int kMaxRedirects = 10;

Error getError(const url::Url& address, std::string_view reason) {
  std::string text(kGet);
  text += url::quote(url::toRedactedString(address));
  text += ": ";
  text += reason;
  return Error(std::move(text));
}

/// The reason of a fetch whose whole time ran out.
std::string wholeTimeoutReason(const Limits& limits) {
  return std::string(kWholeTimeout) + text::durationText(limits.whole);
}

/// A reason that is the proxy's, not the server's: "proxy <proxy>: <reason>",
/// the proxy written as its setting's address with any password as "***".
std::string proxyReason(const url::Url& proxy, std::string_view reason) {
  std::string text = "proxy ";
  text += url::toRedactedString(proxy);
  text += ": ";
  text += reason;
  return text;
}

std::string lowerFirst(std::string text) {
  // One line: a reason never spans lines.
  const std::size_t end = text.find_first_of("\r\n");
  if (end != std::string::npos) {
    text.erase(end);
  }
  while (!text.empty() && (text.back() == ' ' || text.back() == '.')) {
    text.pop_back();
  }
  // libcurl names the TLS layer by its old name.
  if (text.starts_with("SSL ")) {
    text.replace(0, 3, "tls");
  }
  // A capitalised word is lowered; an acronym ("TLS", "URL") is left as it is.
  if (text.size() > 1 && std::isupper(static_cast<unsigned char>(text[0])) != 0 &&
      std::isupper(static_cast<unsigned char>(text[1])) == 0) {
    text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  }
  return text;
}

std::string base64(std::string_view in) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((in.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    const auto n = (static_cast<unsigned>(static_cast<unsigned char>(in[i])) << 16U) |
                   (static_cast<unsigned>(static_cast<unsigned char>(in[i + 1])) << 8U) |
                   static_cast<unsigned>(static_cast<unsigned char>(in[i + 2]));
    out += kAlphabet[(n >> 18U) & 63U];
    out += kAlphabet[(n >> 12U) & 63U];
    out += kAlphabet[(n >> 6U) & 63U];
    out += kAlphabet[n & 63U];
  }
  if (i < in.size()) {
    auto n = static_cast<unsigned>(static_cast<unsigned char>(in[i])) << 16U;
    if (i + 1 < in.size()) {
      n |= static_cast<unsigned>(static_cast<unsigned char>(in[i + 1])) << 8U;
    }
    out += kAlphabet[(n >> 18U) & 63U];
    out += kAlphabet[(n >> 12U) & 63U];
    out += i + 1 < in.size() ? kAlphabet[(n >> 6U) & 63U] : '=';
    out += '=';
  }
  return out;
}

/// The address as sent: no user information, no fragment.
url::Url requestForm(const url::Url& u) {
  url::Url sent = u;
  sent.user.reset();
  sent.fragment.clear();
  return sent;
}

bool isRedirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

/// A response body as it arrives, bounded by a limit: it holds the bytes
/// received and at most one block more. A single string grown by doubling
/// would, near the limit, copy itself into one twice its size and hold both
/// (up to twice the limit); here nothing is copied until `take` joins the
/// blocks, freeing each as it is copied.
class BodyBuffer {
 public:
  explicit BodyBuffer(std::size_t limit) : limit_(limit) {}

  /// What the response says its body is (its Content-Length): the first
  /// block is made that large, up to the limit, so that a body that keeps
  /// its word is one block. Called before the first bytes only.
  void expect(std::size_t length) {
    if (size_ == 0) {
      expected_ = std::min(length, limit_);
    }
  }

  /// Appends `n` bytes, or gives false, holding nothing more, when the body
  /// would pass the limit. Throws std::bad_alloc when memory runs out.
  bool append(const char* data, std::size_t n) {
    if (n > limit_ - size_) {
      return false;
    }
    while (n > 0) {
      if (blocks_.empty() || blocks_.back().size() == blocks_.back().capacity()) {
        const std::size_t capacity = nextBlock(n);
        blocks_.emplace_back().reserve(capacity);
      }
      std::string& block = blocks_.back();
      const std::size_t part = std::min(n, block.capacity() - block.size());
      block.append(data, part);
      data += part;
      n -= part;
      size_ += part;
    }
    return true;
  }

  /// The whole body; the buffer is left empty.
  std::string take() {
    if (blocks_.size() == 1) {
      std::string only = std::move(blocks_.front());
      blocks_.clear();
      size_ = 0;
      return only;
    }
    std::string whole;
    whole.reserve(size_);
    for (std::string& block : blocks_) {
      whole += block;
      std::string().swap(block);
    }
    blocks_.clear();
    size_ = 0;
    return whole;
  }

 private:
  // Blocks grow with the body, from 64 KiB to 8 MiB: few for a large body,
  // little slack for a small one, never more than the limit leaves.
  static constexpr std::size_t kFirstBlock = std::size_t{64} << 10U;
  static constexpr std::size_t kLargestBlock = std::size_t{8} << 20U;

  [[nodiscard]] std::size_t nextBlock(std::size_t wanted) const {
    const std::size_t block = blocks_.empty() && expected_ > 0
                                  ? expected_
                                  : std::clamp(size_, kFirstBlock, kLargestBlock);
    return std::min(std::max(block, std::min(wanted, kLargestBlock)), limit_ - size_);
  }

  std::size_t limit_;
  std::size_t size_ = 0;
  std::size_t expected_ = 0;
  std::vector<std::string> blocks_;
};

/// State one transfer shares with libcurl's callbacks. Callbacks never throw.
struct Transfer {
  explicit Transfer(std::size_t bodyLimit) : body(bodyLimit) {}
  BodyBuffer body;
  CachingHeaders headers;  // of the latest response (a proxy's CONNECT reply comes first)
  bool outOfMemory = false;
  bool tooLarge = false;
  bool tlsTimedOut = false;
  bool https = false;
  std::vector<curl_socket_t> sockets;  // opened for this transfer and not yet closed
  std::optional<Clock::time_point> tcpConnected;
  std::chrono::milliseconds tlsLimit{0};
};

size_t onBody(char* data, size_t size, size_t count, void* user) noexcept {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  try {
    if (!t->body.append(data, n)) {
      t->tooLarge = true;
      return 0;  // ends the transfer with a write error: nothing more is read
    }
  } catch (...) {
    t->outOfMemory = true;
    return 0;  // ends the transfer with a write error
  }
  return n;
}

/// A Content-Length's value; 0 (nothing expected) when it is not a number.
std::size_t contentLength(std::string_view value) {
  std::size_t length = 0;
  const char* end = value.data() + value.size();
  const auto [at, error] = std::from_chars(value.data(), end, length);
  if (error == std::errc::result_out_of_range) {
    return std::numeric_limits<std::size_t>::max();
  }
  return error == std::errc() && at == end ? length : 0;
}

size_t onHeader(char* data, size_t size, size_t count, void* user) noexcept {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  const std::string_view line = text::trimAsciiSpace(std::string_view(data, n));
  try {
    if (line.starts_with("HTTP/")) {
      t->headers = CachingHeaders{};  // a new response begins
      return n;
    }
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) {
      return n;
    }
    const std::string_view name = line.substr(0, colon);
    const std::string_view value = text::trimAsciiSpace(line.substr(colon + 1));
    const auto is = [name](std::string_view header) {
      return text::equalsIgnoringAsciiCase(name, header);
    };
    CachingHeaders& h = t->headers;
    if (is("cache-control")) {
      if (!h.cacheControl.empty()) {
        h.cacheControl += ", ";
      }
      h.cacheControl += value;
    } else if (is("etag")) {
      h.etag = value;
    } else if (is("last-modified")) {
      h.lastModified = value;
    } else if (is("expires")) {
      h.expires = value;
    } else if (is("date")) {
      h.date = value;
    } else if (is("age")) {
      h.age = value;
    } else if (is("content-length")) {
      t->body.expect(contentLength(value));
    }
  } catch (...) {
    t->outOfMemory = true;
    return 0;  // ends the transfer with a write error
  }
  return n;
}

curl_socket_t onOpenSocket(void* user, curlsocktype, curl_sockaddr* address) noexcept {
  auto* t = static_cast<Transfer*>(user);
  const curl_socket_t fd = ::socket(address->family, address->socktype, address->protocol);
  if (fd == CURL_SOCKET_BAD) {
    return fd;
  }
  try {
    t->sockets.push_back(fd);
  } catch (...) {
    ::close(fd);
    return CURL_SOCKET_BAD;
  }
  return fd;
}

int onCloseSocket(void* user, curl_socket_t fd) noexcept {
  auto* t = static_cast<Transfer*>(user);
  std::erase(t->sockets, fd);
  return ::close(fd);
}

/// True once one of the transfer's sockets has a connected peer.
bool anySocketConnected(const Transfer& t) {
  for (const curl_socket_t fd : t.sockets) {
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) == 0) {
      return true;
    }
  }
  return false;
}

/// Frees libcurl's objects of one hop however the hop ends.
struct HopResources {
  const CurlLibrary* curl;
  CURL* handle = nullptr;
  CURLM* multi = nullptr;
  bool added = false;
  curl_slist* headers = nullptr;
  ~HopResources() {
    if (added) {
      curl->multiRemoveHandle(multi, handle);
    }
    if (multi != nullptr) {
      curl->multiCleanup(multi);
    }
    if (headers != nullptr) {
      curl->slistFreeAll(headers);
    }
    if (handle != nullptr) {
      curl->easyCleanup(handle);
    }
  }
};

/// Drives one transfer to its end. Between steps it checks the TLS handshake
/// bound, which libcurl does not keep apart from the connect bound.
CURLcode drive(const CurlLibrary& curl, HopResources& res, Transfer& transfer) {
  res.multi = curl.multiInit();
  if (res.multi == nullptr || curl.multiAddHandle(res.multi, res.handle) != CURLM_OK) {
    return CURLE_FAILED_INIT;
  }
  res.added = true;
  int running = 1;
  while (true) {
    if (curl.multiPerform(res.multi, &running) != CURLM_OK) {
      return CURLE_FAILED_INIT;
    }
    if (running == 0) {
      break;
    }
    if (transfer.https) {
      curl_off_t handshaken = 0;
      curl.easyGetinfo(res.handle, CURLINFO_APPCONNECT_TIME_T, &handshaken);
      if (!transfer.tcpConnected && anySocketConnected(transfer)) {
        transfer.tcpConnected = Clock::now();
      }
      if (handshaken == 0 && transfer.tcpConnected &&
          Clock::now() - *transfer.tcpConnected > transfer.tlsLimit) {
        transfer.tlsTimedOut = true;
        return CURLE_OPERATION_TIMEDOUT;
      }
    }
    curl.multiPoll(res.multi, nullptr, 0, 100, nullptr);
  }
  int left = 0;
  while (CURLMsg* message = curl.multiInfoRead(res.multi, &left)) {
    if (message->msg == CURLMSG_DONE) {
      return message->data.result;
    }
  }
  return CURLE_FAILED_INIT;
}

/// How one hop ended.
enum class HopEnd : std::uint8_t {
  response,  // a response came: `body`, `status` and `location` hold it
  failed,    // `reason` says why
  timedOut,  // the whole fetch's time ran out after the connection was made
};

struct HopResult {
  HopEnd end = HopEnd::response;
  std::string body;
  CachingHeaders headers;
  long status = 0;
  std::optional<std::string> location;  // absolute, when the response redirects
  std::string reason;
  bool proxyAtFault = false;  // the failure is the proxy's: it failed to connect or to answer
};

/// A header line for a conditional request; nothing for an empty value, or
/// one that would end the line.
std::string conditionHeader(std::string_view name, const std::string& value) {
  if (value.empty() || value.find_first_of("\r\n") != std::string::npos) {
    return {};
  }
  std::string line(name);
  line += ": ";
  line += value;
  return line;
}

HopResult performHop(const CurlLibrary& curl, const url::Url& target,
                     const std::optional<url::Url>& proxy, const std::optional<url::Url>& referer,
                     const Conditions& conditions, const Limits& limits,
                     std::chrono::milliseconds remaining, const Trust& trust) {
  HopResult result;
  // Declared first so it outlives libcurl's handle: closing the handle calls
  // back into it for each socket.
  Transfer transfer(limits.body);
  HopResources res{&curl};
  res.handle = curl.easyInit();
  if (res.handle == nullptr) {
    result.end = HopEnd::failed;
    result.reason = "cannot start a transfer";
    return result;
  }
  CURL* h = res.handle;
  const std::string address = url::toString(requestForm(target));
  const std::string proxyText = proxy ? url::toString(*proxy) : std::string();
  std::string authorization;
  if (target.user) {
    authorization =
        "Authorization: Basic " + base64(target.user->username + ":" + target.user->password);
    res.headers = curl.slistAppend(res.headers, authorization.c_str());
  }
  std::string refererHeader;
  if (referer) {
    refererHeader = "Referer: " + url::toString(requestForm(*referer));
    res.headers = curl.slistAppend(res.headers, refererHeader.c_str());
  }
  const std::string ifNoneMatch = conditionHeader("If-None-Match", conditions.ifNoneMatch);
  if (!ifNoneMatch.empty()) {
    res.headers = curl.slistAppend(res.headers, ifNoneMatch.c_str());
  }
  const std::string ifModifiedSince =
      conditionHeader("If-Modified-Since", conditions.ifModifiedSince);
  if (!ifModifiedSince.empty()) {
    res.headers = curl.slistAppend(res.headers, ifModifiedSince.c_str());
  }

  transfer.https = target.scheme == "https";
  transfer.tlsLimit = limits.tlsHandshake;
  char errorBuffer[CURL_ERROR_SIZE] = {};

  curl.easySetopt(h, CURLOPT_URL, address.c_str());
  // Our own rules chose the proxy: "" means none, and libcurl must neither read
  // the proxy variables nor apply NO_PROXY again.
  curl.easySetopt(h, CURLOPT_PROXY, proxyText.c_str());
  curl.easySetopt(h, CURLOPT_NOPROXY, "");
#if LIBCURL_VERSION_NUM >= 0x075500
  curl.easySetopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
#endif
  curl.easySetopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl.easySetopt(h, CURLOPT_NOSIGNAL, 1L);
  curl.easySetopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect.count()));
  curl.easySetopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(remaining.count()));
  curl.easySetopt(h, CURLOPT_TCP_KEEPALIVE, 1L);
  const long probe = std::max(1L, static_cast<long>(limits.keepAliveProbe.count() / 1000));
  curl.easySetopt(h, CURLOPT_TCP_KEEPIDLE, probe);
  curl.easySetopt(h, CURLOPT_TCP_KEEPINTVL, probe);
  curl.easySetopt(h, CURLOPT_ACCEPT_ENCODING, "gzip");
  curl.easySetopt(h, CURLOPT_USERAGENT, kUserAgent);
  curl.easySetopt(h, CURLOPT_HTTP_VERSION,
                  transfer.https ? static_cast<long>(CURL_HTTP_VERSION_2TLS)
                                 : static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl.easySetopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl.easySetopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!trust.caFile.empty()) {
    curl.easySetopt(h, CURLOPT_CAINFO, trust.caFile.c_str());
  }
  if (!trust.caDirectory.empty()) {
    curl.easySetopt(h, CURLOPT_CAPATH, trust.caDirectory.c_str());
  }
  if (res.headers != nullptr) {
    curl.easySetopt(h, CURLOPT_HTTPHEADER, res.headers);
  }
  curl.easySetopt(h, CURLOPT_ERRORBUFFER, errorBuffer);
  curl.easySetopt(h, CURLOPT_WRITEFUNCTION, &onBody);
  curl.easySetopt(h, CURLOPT_WRITEDATA, &transfer);
  curl.easySetopt(h, CURLOPT_HEADERFUNCTION, &onHeader);
  curl.easySetopt(h, CURLOPT_HEADERDATA, &transfer);
  curl.easySetopt(h, CURLOPT_OPENSOCKETFUNCTION, &onOpenSocket);
  curl.easySetopt(h, CURLOPT_OPENSOCKETDATA, &transfer);
  curl.easySetopt(h, CURLOPT_CLOSESOCKETFUNCTION, &onCloseSocket);
  curl.easySetopt(h, CURLOPT_CLOSESOCKETDATA, &transfer);

  const CURLcode code = drive(curl, res, transfer);
  if (code != CURLE_OK) {
    result.end = HopEnd::failed;
    long tunnelStatus = 0;  // the proxy's answer to CONNECT, 0 when none came
    long responseStatus = 0;
    curl_off_t connected = 0;
    curl.easyGetinfo(h, CURLINFO_HTTP_CONNECTCODE, &tunnelStatus);
    curl.easyGetinfo(h, CURLINFO_RESPONSE_CODE, &responseStatus);
    curl.easyGetinfo(h, CURLINFO_CONNECT_TIME_T, &connected);
    // Through a proxy, the connection is the proxy's; so is the wait for a
    // response, until the proxy answers (for a tunnel: accepts it).
    result.proxyAtFault =
        proxy.has_value() &&
        (connected == 0 || (transfer.https ? tunnelStatus == 0 : responseStatus == 0));
    if (proxy && tunnelStatus >= 300) {
      result.proxyAtFault = true;
      result.reason = std::string(kTunnelRefused) + std::to_string(tunnelStatus);
    } else if (transfer.tooLarge) {
      result.reason = std::string(kBodyTooLarge) + text::byteCountText(limits.body);
    } else if (transfer.outOfMemory) {
      result.reason = std::string(kOutOfMemory);
    } else if (transfer.tlsTimedOut) {
      result.reason = std::string(kTlsTimeout);
    } else if (code == CURLE_OPERATION_TIMEDOUT) {
      // Not connected yet (through a proxy: no tunnel yet) when the fetch's
      // own time ends first is the fetch's time-out, not the connection's.
      if (connected > 0 || remaining <= limits.connect) {
        result.end = HopEnd::timedOut;
      } else {
        result.reason = std::string(kConnectTimeout);
      }
    } else if (code == CURLE_COULDNT_RESOLVE_HOST) {
      result.reason = std::string(kNoSuchHost);
    } else if (code == CURLE_COULDNT_RESOLVE_PROXY) {
      result.proxyAtFault = true;
      result.reason = std::string(kNoSuchHost);
    } else if (code == CURLE_COULDNT_CONNECT) {
      long osError = 0;
      curl.easyGetinfo(h, CURLINFO_OS_ERRNO, &osError);
      result.reason = osError != 0
                          ? lowerFirst(std::strerror(static_cast<int>(osError)))
                          : lowerFirst(errorBuffer[0] != 0 ? errorBuffer : curl.easyStrerror(code));
    } else {
      result.reason = lowerFirst(errorBuffer[0] != 0 ? errorBuffer : curl.easyStrerror(code));
    }
    return result;
  }
  curl.easyGetinfo(h, CURLINFO_RESPONSE_CODE, &result.status);
  if (isRedirect(result.status)) {
    char* location = nullptr;
    curl.easyGetinfo(h, CURLINFO_REDIRECT_URL, &location);
    if (location != nullptr) {
      result.location = std::string(location);
    }
  }
  try {
    result.body = transfer.body.take();
  } catch (const std::bad_alloc&) {
    result.end = HopEnd::failed;
    result.reason = std::string(kOutOfMemory);
    return result;
  }
  result.headers = std::move(transfer.headers);
  return result;
}

/// The URL parser's error for `address` with the password of its user
/// information, if any, shown as "***": a password never appears in a report.
Error withoutPassword(const Error& error, std::string_view address) {
  const std::size_t authority = address.find("//");
  if (authority == std::string_view::npos) {
    return error;
  }
  std::string_view rest = address.substr(authority + 2);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  const std::size_t at = rest.rfind('@');
  if (at == std::string_view::npos) {
    return error;
  }
  const std::string_view userinfo = rest.substr(0, at);
  const std::size_t colon = userinfo.find(':');
  if (colon == std::string_view::npos || colon + 1 == userinfo.size()) {
    return error;
  }
  std::string quoted = url::quote(userinfo.substr(colon + 1));
  const std::string password = quoted.substr(1, quoted.size() - 2);
  std::string text = error.text();
  for (std::size_t pos = text.find(password); pos != std::string::npos;
       pos = text.find(password, pos + 3)) {
    text.replace(pos, password.size(), "***");
  }
  return Error(std::move(text));
}

}  // namespace

Trust Trust::process() {
  Trust trust;
  // NOLINTBEGIN(concurrency-mt-unsafe): the environment is only read
  if (const char* file = std::getenv("SSL_CERT_FILE")) {
    trust.caFile = file;
  }
  if (const char* dir = std::getenv("SSL_CERT_DIR")) {
    trust.caDirectory = dir;
  }
  // NOLINTEND(concurrency-mt-unsafe)
  return trust;
}

Outcome<std::string> fetch(std::string_view address, const Limits& limits) {
  return fetch(address, limits, ProxySettings::process(), Trust::process());
}

Outcome<std::string> fetch(std::string_view address, const Limits& limits,
                           const ProxySettings& proxies, const Trust& trust) {
  Outcome<Response> got = get(address, Conditions{}, limits, proxies, trust);
  if (got.error) {
    return {{}, std::move(got.error)};
  }
  return {std::move(got.value.body), std::nullopt};
}

Outcome<Response> get(std::string_view address, const Conditions& conditions, const Limits& limits,
                      const ProxySettings& proxies, const Trust& trust) {
  Outcome<url::Url> parsed = url::parse(address);
  if (parsed.error) {
    return {{}, withoutPassword(*parsed.error, address)};
  }
  url::Url current = std::move(parsed.value);
  const auto deadline = Clock::now() + limits.whole;
  std::optional<url::Url> previous;
  for (int redirects = 0;; ++redirects) {
    if (current.scheme != "http" && current.scheme != "https") {
      return {{}, getError(current, std::string(kUnsupportedScheme) + url::quote(current.scheme))};
    }
    if (current.host.empty()) {
      return {{}, getError(current, kNoHost)};
    }
    Outcome<std::optional<url::Url>> proxy = proxies.proxyFor(current);
    if (proxy.error) {
      return {{}, getError(current, proxy.error->text())};
    }
    std::string loadReason;
    const CurlLibrary* curl = curlLibrary(loadReason);
    if (curl == nullptr) {
      return {{}, getError(current, loadReason)};
    }
    const auto remaining =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (remaining.count() <= 0) {
      return {{}, getError(current, wholeTimeoutReason(limits))};
    }
    // No Referer from a secure page to a plain one.
    std::optional<url::Url> referer;
    if (previous && !(previous->scheme == "https" && current.scheme == "http")) {
      referer = previous;
    }
    HopResult hop =
        performHop(*curl, current, proxy.value, referer, conditions, limits, remaining, trust);
    if (hop.end != HopEnd::response) {
      std::string reason = hop.end == HopEnd::timedOut || Clock::now() >= deadline
                               ? wholeTimeoutReason(limits)
                               : std::move(hop.reason);
      if (hop.proxyAtFault) {
        reason = proxyReason(*proxy.value, reason);
      }
      return {{}, getError(current, reason)};
    }
    if (!hop.location) {
      Response response;
      response.status = hop.status;
      response.address = std::move(current);
      response.body = std::move(hop.body);
      response.caching = std::move(hop.headers);
      return {std::move(response), std::nullopt};
    }
    Outcome<url::Url> next = url::parse(*hop.location);
    if (next.error) {
      return {{}, getError(current, std::string(kBadRedirect) + next.error->text())};
    }
    if (redirects == kMaxRedirects) {
      return {{}, getError(next.value, kTooManyRedirects)};
    }
    previous = std::move(current);
    current = std::move(next.value);
  }
}

std::optional<std::int64_t> parseHttpDate(const std::string& text) {
  std::string ignored;
  const CurlLibrary* curl = curlLibrary(ignored);
  if (curl == nullptr || text.empty()) {
    return std::nullopt;
  }
  const time_t seconds = curl->getdate(text.c_str(), nullptr);
  if (seconds == static_cast<time_t>(-1)) {
    return std::nullopt;
  }
  return static_cast<std::int64_t>(seconds);
}

}  // namespace platform::http
