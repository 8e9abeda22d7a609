#include "answer.h"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "brisling/brisling.h"
#include "platform/error/error.h"
#include "platform/pac/pac.h"
#include "platform/text/text.h"
#include "platform/url/url.h"
#include "profile.h"
#include "url_form.h"

namespace brisling::detail {

namespace {

namespace pac = platform::pac;
namespace url = platform::url;

constexpr std::string_view kErrorParsingPacFile = "error parsing a pac file: ";
constexpr std::string_view kFailedToFindProxy = "failed to find a proxy for: ";
constexpr std::string_view kFailedToLoad = "failed to load a pac file: ";
constexpr std::string_view kNoProxyConfigured = "no proxy configured or available for: ";
constexpr std::string_view kNotAsked = "the browser would not load this URL";
constexpr std::string_view kNotAscii = "FindProxyForURL returned a text that is not ASCII";
constexpr std::string_view kDirect = "DIRECT";
constexpr std::string_view kProxyKeyword = "PROXY";
constexpr std::string_view kSocksKeyword = "SOCKS";
constexpr std::string_view kHttpPrefix = "http://";
constexpr std::string_view kSocksPrefix = "socks5://";

Error joined(std::string_view prefix, std::string_view detail) {
  std::string text(prefix);
  text += detail;
  return Error(std::move(text));
}

/// One readable entry of a PAC answer, as views: its text is `head` followed
/// by `address`: "DIRECT" and nothing, or "http://" or "socks5://" and the
/// entry's address.
struct Entry {
  std::string_view head;
  std::string_view address;

  [[nodiscard]] std::string text() const {
    std::string out;
    out.reserve(head.size() + address.size());
    out.append(head).append(address);
    return out;
  }
};

/// The entry that one trimmed entry of an answer reads as; nothing when it
/// cannot be read.
std::optional<Entry> readEntry(std::string_view value) noexcept {
  namespace text = platform::text;
  // Exactly two words separated by a single blank; tabs do not separate. A
  // text with a blank never upper-cases to "DIRECT".
  const std::size_t blank = value.find(' ');
  if (blank == std::string_view::npos) {
    if (text::upperIs(value, kDirect)) {
      return Entry{kDirect, {}};
    }
    return std::nullopt;
  }
  if (value.find(' ', blank + 1) == std::string_view::npos) {
    const std::string_view keyword = value.substr(0, blank);
    const std::string_view address = value.substr(blank + 1);
    if (text::upperIs(keyword, kProxyKeyword)) {
      return Entry{kHttpPrefix, address};
    }
    if (text::upperIs(keyword, kSocksKeyword)) {
      return Entry{kSocksPrefix, address};
    }
  }
  return std::nullopt;
}

/// The readable entries of an answer, one at a time, in order. Views into
/// the answer, which must outlive them.
class Entries {
 public:
  explicit Entries(std::string_view answer) noexcept : rest_(answer) {}

  /// The next readable entry; nothing after the last.
  [[nodiscard]] std::optional<Entry> next() noexcept {
    while (!done_) {
      const std::size_t end = rest_.find(';');
      const std::string_view piece = platform::text::trimSpace(rest_.substr(0, end));
      if (end == std::string_view::npos) {
        done_ = true;
      } else {
        rest_.remove_prefix(end + 1);
      }
      if (!piece.empty()) {
        if (std::optional<Entry> entry = readEntry(piece)) {
          return entry;
        }
      }
    }
    return std::nullopt;
  }

 private:
  std::string_view rest_;  // what follows the entries read so far
  bool done_ = false;
};

/// The texts of the entries of `answer` into `texts`, which it empties
/// first; the first entry, or nothing when there is none.
std::optional<Entry> readEntries(std::string_view answer, std::vector<std::string>& texts) {
  texts.clear();
  // At most one entry a piece: one allocation for the list.
  texts.reserve(static_cast<std::size_t>(std::count(answer.begin(), answer.end(), ';')) + 1);
  std::optional<Entry> first;
  for (Entries entries(answer); const std::optional<Entry> entry = entries.next();) {
    if (!first) {
      first = entry;
    }
    texts.push_back(entry->text());
  }
  return first;
}

bool isAscii(std::string_view text) {
  return std::ranges::all_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

/// Makes `proxy` the map's URL for both schemes.
void setProxy(Reply& reply, Url&& proxy) {
  const Url& http = reply.proxy.try_emplace("http", std::move(proxy)).first->second;
  reply.proxy.try_emplace("https", http);
}

// What a browser does with `url`: the question it would pass, the bypass
// that spares the script, or the script's answer read into the entries it
// would try. Whenever it falls back to DIRECT, `error` says why.
void askAsBrowser(Options::Profile profile, pac::Evaluator& evaluator, const std::string& url,
                  Reply& reply) {
  const Browser browser =
      profile == Options::Profile::firefox ? Browser::firefox : Browser::chromium;
  std::optional<Query> query = browserQuery(browser, url);
  if (!query) {
    reply.failure = std::string(kNotAsked);
    reply.error = aborted(url);
    fallBack(profile, reply.entries);
    return;
  }
  if (std::optional<std::string> rule = implicitBypass(browser, query->host)) {
    reply.bypass = std::move(rule);
    fallBack(profile, reply.entries);
    return;
  }
  reply.query = Reply::Query{query->url, query->host};
  platform::Outcome<std::string, pac::Failure> answered = evaluator.query(query->url, query->host);
  if (answered.error) {
    readFailure(*answered.error, url, reply);
    fallBack(profile, reply.entries);
    return;
  }
  reply.answer = std::move(answered.value);
  if (!isAscii(reply.answer)) {
    reply.failure = std::string(kNotAscii);
    reply.error = aborted(url);
    fallBack(profile, reply.entries);
    return;
  }
  reply.entries = browserEntries(browser, reply.answer);
  if (reply.entries.empty()) {
    reply.error = joined(kNoProxyConfigured, url);
    fallBack(profile, reply.entries);
    return;
  }
  const std::string& first = reply.entries.front();
  if (first == kDirect) {
    return;
  }
  // An entry is "<scheme>://<host>:<port>", the host canonical: the parts
  // of its URL are read off it.
  const std::size_t separator = first.find("://");
  Url proxy;
  proxy.scheme = first.substr(0, separator);
  proxy.host = first.substr(separator + 3);
  setProxy(reply, std::move(proxy));
}

}  // namespace

Error aborted(const std::string& url) { return joined(kFailedToFindProxy, url); }

std::vector<std::string> entryTexts(std::string_view answer) {
  std::vector<std::string> texts;
  static_cast<void>(readEntries(answer, texts));
  return texts;
}

std::optional<std::string> entryText(std::string_view value) {
  if (const std::optional<Entry> entry = readEntry(value)) {
    return entry->text();
  }
  return std::nullopt;
}

void fallBack(Options::Profile profile, std::vector<std::string>& entries) {
  if (profile == Options::Profile::tarnwick) {
    entries.clear();
  } else {
    entries.assign(1, std::string(kDirect));
  }
}

std::string_view questionHost(std::string_view url, std::string& decoded) {
  return url::hostnameOf(url, decoded);
}

void readFailure(const pac::Failure& failed, const std::string& url, Reply& reply) {
  reply.failure = failed.error.text();
  reply.failureLine = failed.line;
  reply.error = aborted(url);
}

void readAnswer(std::string answer, const std::string& url, Reply& reply) {
  reply.answer = std::move(answer);
  const std::optional<Entry> first = readEntries(reply.answer, reply.entries);
  if (!first) {
    reply.error = joined(kNoProxyConfigured, url);
    return;
  }
  if (first->head == kDirect) {
    return;
  }
  if (url::isPlainHost(first->address)) {
    // What parsing "http://" or "socks5://" and such an address gives.
    Url proxy;
    proxy.scheme = first->head.substr(0, first->head.find(':'));
    proxy.host = first->address;
    setProxy(reply, std::move(proxy));
    return;
  }
  platform::Outcome<url::Url> parsed = url::parse(first->text());
  if (parsed.error) {
    reply.error = Error(parsed.error->text());
    return;
  }
  setProxy(reply, fromModule(std::move(parsed.value)));
}

void ask(pac::Evaluator& evaluator, Options::Profile profile, const std::string& url,
         Reply& reply) {
  if (profile != Options::Profile::tarnwick) {
    askAsBrowser(profile, evaluator, url, reply);
    return;
  }
  ask(url, reply, [&evaluator](std::string_view question, std::string_view host) {
    return evaluator.query(question, host);
  });
}

Error loadError(LoadReport::Failure kind, std::string_view reason) {
  return joined(kind == LoadReport::Failure::engine ? kFailedToLoad : kErrorParsingPacFile, reason);
}

Error loadFailureError(LoadReport::Failure kind, std::string_view reason, const std::string& url) {
  if (kind == LoadReport::Failure::engine) {
    return aborted(url);
  }
  return joined(kErrorParsingPacFile, reason);
}

void readLoadFailure(LoadReport::Failure kind, const std::string& reason, std::optional<long> line,
                     const std::string& url, Options::Profile profile, Reply& reply) {
  reply.error = loadFailureError(kind, reason, url);
  if (kind == LoadReport::Failure::engine) {
    // The engine itself failed: the lookup aborted, for the engine's reason.
    reply.failure = reason;
  } else {
    // The script failed: its failure is the load's whole text.
    reply.failure = reply.error->text();
    reply.failureLine = line;
  }
  fallBack(profile, reply.entries);
}

}  // namespace brisling::detail
