#include "platform/http/cache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/error/error.h"
#include "platform/http/http.h"
#include "platform/store/digest.h"
#include "platform/store/store.h"
#include "platform/text/text.h"
#include "platform/url/url.h"

namespace platform::http {

namespace {

constexpr std::string_view kMagic = "tarnwick-pac-cache 1";
constexpr std::string_view kDirectoryVariable = "TARNWICK_PAC_CACHE";
constexpr std::string_view kStaleVariable = "TARNWICK_PAC_CACHE_STALE";
// What `problems` says of a directory the cache will not use.
constexpr std::string_view kNotAbsolute = " is not an absolute path";
constexpr std::string_view kCannotBeMade = " cannot be made: ";
constexpr std::string_view kDoesNotExist = " does not exist";
constexpr long kNotModified = 304;
constexpr long kOk = 200;
// Entries are scripts the engine may hold; an entry claiming more is damaged.
constexpr std::size_t kMaxBody = std::size_t{256} << 20U;

std::int64_t nowSeconds() { return static_cast<std::int64_t>(std::time(nullptr)); }

/// FNV-1a, 64 bits: entry names and checksums against damage (the entry's
/// owner and mode guard it against anyone else).
std::uint64_t fnv1a(std::string_view text, std::uint64_t hash = 14695981039346656037ULL) {
  for (const char c : text) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211ULL;
  }
  return hash;
}

/// `address` as given, with the password of its user information, if any,
/// as "***". Entries are named and labelled by it, so no password is ever
/// written, not even as a hash (which could be tried against guesses).
std::string withoutPassword(std::string_view address) {
  const std::size_t slashes = address.find("//");
  if (slashes == std::string_view::npos) {
    return std::string(address);
  }
  const std::size_t start = slashes + 2;
  const std::size_t end = address.find_first_of("/?#", start);
  const std::string_view authority =
      address.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
  const std::size_t at = authority.rfind('@');
  if (at == std::string_view::npos) {
    return std::string(address);
  }
  const std::size_t colon = authority.substr(0, at).find(':');
  if (colon == std::string_view::npos) {
    return std::string(address);
  }
  std::string out(address.substr(0, start + colon + 1));
  out += "***";
  out += address.substr(start + at);
  return out;
}

std::optional<std::int64_t> wholeNumber(std::string_view text) {
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) {
    return std::nullopt;
  }
  return value;
}

/// The argument of the Cache-Control directive `name` (quotes removed), or
/// nothing when the directive is absent; "" for a directive without one.
std::optional<std::string_view> directive(std::string_view cacheControl, std::string_view name) {
  while (!cacheControl.empty()) {
    const std::size_t comma = cacheControl.find(',');
    const std::string_view item = text::trimAsciiSpace(cacheControl.substr(0, comma));
    cacheControl =
        comma == std::string_view::npos ? std::string_view() : cacheControl.substr(comma + 1);
    const std::size_t equals = item.find('=');
    if (!text::equalsIgnoringAsciiCase(text::trimAsciiSpace(item.substr(0, equals)), name)) {
      continue;
    }
    if (equals == std::string_view::npos) {
      return std::string_view();
    }
    std::string_view argument = text::trimAsciiSpace(item.substr(equals + 1));
    if (argument.size() >= 2 && argument.front() == '"' && argument.back() == '"') {
      argument = argument.substr(1, argument.size() - 2);
    }
    return argument;
  }
  return std::nullopt;
}

// ---- Entries

/// One kept script and what decides how long it may be used.
struct Entry {
  std::string address;                   // as given, without its password
  std::string final;                     // after redirects, without its password
  std::int64_t fetched = 0;              // when the body or its last revalidation arrived
  std::optional<std::int64_t> lifetime;  // fresh for this long; none: revalidate
  std::int64_t initialAge = 0;
  CachingHeaders caching;
  std::string body;
};

/// The caching headers' lines of an entry, in order, after its address and
/// final address; values are single lines.
struct Field {
  std::string_view name;
  std::string CachingHeaders::*text;
};
constexpr Field kCachingFields[] = {
    {"etag", &CachingHeaders::etag},
    {"last-modified", &CachingHeaders::lastModified},
    {"cache-control", &CachingHeaders::cacheControl},
    {"expires", &CachingHeaders::expires},
    {"date", &CachingHeaders::date},
    {"age", &CachingHeaders::age},
};

std::string singleLine(std::string_view value) {
  std::string out(value);
  for (char& c : out) {
    if (c == '\n' || c == '\r') {
      c = ' ';
    }
  }
  return out;
}

std::string encode(const Entry& entry) {
  std::string head(kMagic);
  head += '\n';
  const auto line = [&head](std::string_view name, std::string_view value) {
    head += name;
    head += ' ';
    head += singleLine(value);
    head += '\n';
  };
  line("address", entry.address);
  line("final", entry.final);
  for (const Field& field : kCachingFields) {
    line(field.name, entry.caching.*field.text);
  }
  head += "fetched " + std::to_string(entry.fetched) + '\n';
  head +=
      "lifetime " + (entry.lifetime ? std::to_string(*entry.lifetime) : std::string("-")) + '\n';
  head += "initial-age " + std::to_string(entry.initialAge) + '\n';
  head += "body " + std::to_string(entry.body.size()) + '\n';
  const std::uint64_t sum = fnv1a(entry.body, fnv1a(head));
  std::string text = std::move(head);
  text += "checksum " + store::hex(sum) + "\n\n";
  text += entry.body;
  return text;
}

/// The entry `text` holds, or nothing when it is not one whole entry.
std::optional<Entry> decode(std::string_view text) {
  Entry entry;
  std::size_t pos = 0;
  const auto nextLine = [&text, &pos]() -> std::optional<std::string_view> {
    const std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) {
      return std::nullopt;
    }
    const std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    return line;
  };
  // "name value": the value of the next line, which must be `name`'s.
  const auto value = [&nextLine](std::string_view name) -> std::optional<std::string_view> {
    const std::optional<std::string_view> line = nextLine();
    if (!line || !line->starts_with(name) || line->size() <= name.size() ||
        (*line)[name.size()] != ' ') {
      return std::nullopt;
    }
    return line->substr(name.size() + 1);
  };
  if (nextLine() != kMagic) {
    return std::nullopt;
  }
  const auto address = value("address");
  const auto final = value("final");
  if (!address || !final) {
    return std::nullopt;
  }
  entry.address = std::string(*address);
  entry.final = std::string(*final);
  for (const Field& field : kCachingFields) {
    const auto v = value(field.name);
    if (!v) {
      return std::nullopt;
    }
    entry.caching.*field.text = std::string(*v);
  }
  const auto fetched = value("fetched");
  const auto lifetime = value("lifetime");
  const auto initialAge = value("initial-age");
  const auto bodySize = value("body");
  if (!fetched || !lifetime || !initialAge || !bodySize) {
    return std::nullopt;
  }
  const std::size_t headEnd = pos;
  const auto checksum = value("checksum");
  const auto blank = nextLine();
  const auto fetchedAt = wholeNumber(*fetched);
  const auto age = wholeNumber(*initialAge);
  const auto size = wholeNumber(*bodySize);
  if (!checksum || !blank || !blank->empty() || !fetchedAt || !age || !size || *size < 0 ||
      static_cast<std::uint64_t>(*size) > kMaxBody) {
    return std::nullopt;
  }
  if (*lifetime != "-") {
    entry.lifetime = wholeNumber(*lifetime);
    if (!entry.lifetime) {
      return std::nullopt;
    }
  }
  if (text.size() - pos != static_cast<std::size_t>(*size)) {
    return std::nullopt;  // cut short, or more than was written
  }
  const std::string_view body = text.substr(pos);
  if (store::hex(fnv1a(body, fnv1a(text.substr(0, headEnd)))) != *checksum) {
    return std::nullopt;
  }
  entry.fetched = *fetchedAt;
  entry.initialAge = *age;
  entry.body = std::string(body);
  return entry;
}

/// Sets how long `entry` stays fresh from its caching headers, for a
/// response asked for at `requestTime` that arrived at `responseTime`.
void reckon(Entry& entry, std::int64_t requestTime, std::int64_t responseTime) {
  entry.fetched = responseTime;
  const CachingHeaders& h = entry.caching;
  entry.lifetime = freshnessLifetime(h.cacheControl, h.expires, h.date, responseTime);
  entry.initialAge = initialAge(h.age, h.date, requestTime, responseTime);
}

bool fresh(const Entry& entry, std::int64_t now) {
  if (!entry.lifetime) {
    return false;
  }
  const std::int64_t resident = std::max<std::int64_t>(0, now - entry.fetched);
  return *entry.lifetime > entry.initialAge + resident;
}

// ---- The directory

/// What reading an entry found.
enum class Found : std::uint8_t {
  none,     // no entry, or one that is damaged: it will be replaced
  entry,    // a whole entry
  refused,  // an entry the cache must not use: the cache is not used at all
};

Found readEntry(int dir, const std::string& name, const std::string& address, Entry& entry) {
  // A whole entry is its head, well under a page, and its body.
  constexpr std::size_t kMaxEntry = kMaxBody + (std::size_t{64} << 10U);
  store::Read read = store::readFile(dir, name, kMaxEntry);
  if (read.found != store::Found::whole) {
    return read.found == store::Found::refused ? Found::refused : Found::none;
  }
  try {
    std::optional<Entry> decoded = decode(read.text);
    // Another address with the same name (a hash collision) is no entry.
    if (!decoded || decoded->address != address) {
      return Found::none;
    }
    entry = std::move(*decoded);
  } catch (...) {
    return Found::none;
  }
  return Found::entry;
}

/// Writes `entry` as `name`, whole or not at all.
void writeEntry(int dir, const std::string& name, const Entry& entry) {
  try {
    static_cast<void>(store::writeFile(dir, name, encode(entry)));
  } catch (...) {
    // Out of memory: the entry is simply not kept.
  }
}

}  // namespace

CacheSettings CacheSettings::fromEnvironment(const EnvironmentReader& read) {
  const auto get = [&read](std::string_view name) -> std::optional<std::string> {
    const std::string key(name);
    if (read) {
      return read(key.c_str());
    }
    // NOLINTNEXTLINE(concurrency-mt-unsafe): the environment is only read
    const char* value = std::getenv(key.c_str());
    return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
  };
  CacheSettings settings;
  if (const auto directory = get(kDirectoryVariable)) {
    settings.directory = *directory;
  }
  if (const auto stale = get(kStaleVariable); stale && !stale->empty()) {
    if (const auto seconds = wholeNumber(*stale); seconds && *seconds >= 0) {
      settings.staleWindow = std::chrono::seconds(*seconds);
    } else {
      settings.rejectedStaleWindow = *stale;
    }
  }
  return settings;
}

std::vector<std::string> problems(const CacheSettings& settings) {
  std::vector<std::string> found;
  if (settings.rejectedStaleWindow) {
    found.push_back(std::string(kStaleVariable) + ": " + url::quote(*settings.rejectedStaleWindow) +
                    " is not a whole number of seconds; using " +
                    std::to_string(settings.staleWindow.count()));
  }
  if (settings.directory.empty()) {
    return found;
  }
  const std::string named = std::string(kDirectoryVariable) + ": " + url::quote(settings.directory);
  const std::string_view unused = "; the cache is not used";
  if (settings.directory.front() != '/') {
    // Relative to each program's working directory, a cache in every one;
    // and no shell is here to make `~` the home directory.
    found.push_back(named + std::string(kNotAbsolute) + std::string(unused));
    return found;
  }
  struct stat st {};
  if (::stat(settings.directory.c_str(), &st) != 0) {
    if (errno != ENOENT) {
      found.push_back(named + ": " + std::strerror(errno) + std::string(unused));
      return found;
    }
    // Missing: it is made when first needed, but not the directories above
    // it, so its parent must be there and let the running user make it.
    std::string parent = settings.directory;
    while (parent.size() > 1 && parent.back() == '/') {
      parent.pop_back();
    }
    parent.resize(parent.find_last_of('/'));
    if (parent.empty()) {
      parent = "/";
    }
    if (::stat(parent.c_str(), &st) != 0 && errno == ENOENT) {
      found.push_back(named + std::string(kCannotBeMade) + url::quote(parent) +
                      std::string(kDoesNotExist) + std::string(unused));
    } else if (::access(parent.c_str(), W_OK | X_OK) != 0) {
      found.push_back(named + std::string(kCannotBeMade) + std::strerror(errno) +
                      std::string(unused));
    }
    return found;
  }
  if (!S_ISDIR(st.st_mode)) {
    found.push_back(named + " is not a directory" + std::string(unused));
  } else if (st.st_uid != ::geteuid()) {
    found.push_back(named + " is not the running user's own" + std::string(unused));
  } else if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    static constexpr char kOctal[] = "01234567";
    std::string mode = "0000";
    for (std::size_t i = 0; i < 4; ++i) {
      mode[3 - i] = kOctal[(st.st_mode >> (3 * i)) & 7U];
    }
    found.push_back(named + " may be written by its group or others (mode " + mode + ")" +
                    std::string(unused));
  }
  return found;
}

bool hasDirective(std::string_view cacheControl, std::string_view name) {
  return directive(cacheControl, name).has_value();
}

std::optional<std::int64_t> freshnessLifetime(std::string_view cacheControl,
                                              const std::string& expires, const std::string& date,
                                              std::int64_t responseTime) {
  if (hasDirective(cacheControl, "no-cache") || hasDirective(cacheControl, "no-store")) {
    return std::nullopt;
  }
  if (const auto maxAge = directive(cacheControl, "max-age")) {
    if (const auto seconds = wholeNumber(*maxAge); seconds && *seconds >= 0) {
      return seconds;
    }
    return 0;  // a max-age that is no number: stale at once
  }
  if (expires.empty()) {
    return std::nullopt;
  }
  const std::optional<std::int64_t> expiresAt = parseHttpDate(expires);
  if (!expiresAt) {
    return 0;
  }
  const std::int64_t dated = parseHttpDate(date).value_or(responseTime);
  return std::max<std::int64_t>(0, *expiresAt - dated);
}

std::int64_t initialAge(const std::string& age, const std::string& date, std::int64_t requestTime,
                        std::int64_t responseTime) {
  std::int64_t apparent = 0;
  if (const auto dated = parseHttpDate(date)) {
    apparent = std::max<std::int64_t>(0, responseTime - *dated);
  }
  const std::int64_t stated = std::max<std::int64_t>(0, wholeNumber(age).value_or(0));
  const std::int64_t delay = std::max<std::int64_t>(0, responseTime - requestTime);
  return std::max(apparent, stated + delay);
}

namespace {

// `fetch`, telling `from` the status that came back.
Outcome<std::string> fetchTelling(std::string_view address, const Limits& limits,
                                  const ProxySettings& proxies, const Trust& trust, Source& from) {
  Outcome<Response> got = get(address, Conditions{}, limits, proxies, trust);
  if (got.error) {
    return {{}, std::move(got.error)};
  }
  from.status = got.value.status;
  return {std::move(got.value.body), std::nullopt};
}

}  // namespace

Outcome<std::string> fetchCached(std::string_view address, const CacheSettings& settings,
                                 const Limits& limits) {
  return fetchCached(address, settings, limits, ProxySettings::process(), Trust::process());
}

Outcome<std::string> fetchCached(std::string_view address, const CacheSettings& settings,
                                 const Limits& limits, const ProxySettings& proxies,
                                 const Trust& trust, Source* source) {
  Source unasked;
  Source& from = source != nullptr ? *source : unasked;
  from = Source{};
  if (settings.directory.empty()) {
    return fetchTelling(address, limits, proxies, trust, from);
  }
  const store::Descriptor dir = store::openDirectory(settings.directory);
  if (!dir.valid()) {
    return fetchTelling(address, limits, proxies, trust, from);
  }
  const std::string label = withoutPassword(address);
  const std::string name = store::hex(fnv1a(label)) + ".pac";
  Entry kept;
  const Found found = readEntry(dir.get(), name, label, kept);
  if (found == Found::refused) {
    return fetchTelling(address, limits, proxies, trust, from);
  }
  const bool haveEntry = found == Found::entry;
  const std::int64_t requestTime = nowSeconds();
  if (haveEntry && fresh(kept, requestTime)) {
    from.kind = Source::Kind::fresh;
    return {std::move(kept.body), std::nullopt};
  }
  const auto withinStaleWindow = [&kept, &settings](std::int64_t at) {
    return std::max<std::int64_t>(0, at - kept.fetched) <= settings.staleWindow.count();
  };
  const auto standIn = [&kept, &from](std::string reason) -> Outcome<std::string> {
    from.kind = Source::Kind::stale;
    from.reason = std::move(reason);
    return {std::move(kept.body), std::nullopt};
  };

  Conditions conditions;
  Limits bounded = limits;
  if (haveEntry) {
    conditions.ifNoneMatch = kept.caching.etag;
    conditions.ifModifiedSince = kept.caching.lastModified;
    if (withinStaleWindow(requestTime)) {
      bounded.whole = std::max(limits.whole - limits.standInReserve, std::chrono::milliseconds(0));
    }
  }
  const bool conditional = !conditions.ifNoneMatch.empty() || !conditions.ifModifiedSince.empty();
  Outcome<Response> got = get(address, conditions, bounded, proxies, trust);
  const std::int64_t responseTime = nowSeconds();
  const bool usableWhenStale = haveEntry && withinStaleWindow(responseTime);
  if (got.error) {
    if (usableWhenStale) {
      return standIn(got.error->text());
    }
    return {{}, std::move(got.error)};
  }
  Response& response = got.value;
  from.status = response.status;
  if (response.status == kNotModified && conditional) {
    from.kind = Source::Kind::revalidated;
    // The kept body stands; the headers sent with the 304 update the kept ones.
    for (const Field& field : kCachingFields) {
      std::string& sent = response.caching.*field.text;
      if (!sent.empty()) {
        kept.caching.*field.text = std::move(sent);
      }
    }
    if (hasDirective(kept.caching.cacheControl, "no-store")) {
      ::unlinkat(dir.get(), name.c_str(), 0);
    } else {
      reckon(kept, requestTime, responseTime);
      writeEntry(dir.get(), name, kept);
    }
    return {std::move(kept.body), std::nullopt};
  }
  if (response.status != kOk) {
    if (usableWhenStale) {
      return standIn("Get " + url::quote(url::toRedactedString(response.address)) +
                     ": the server answered " + std::to_string(response.status));
    }
    return {std::move(response.body), std::nullopt};
  }
  if (hasDirective(response.caching.cacheControl, "no-store")) {
    // The server no longer lets the script be kept: what was kept goes too.
    if (haveEntry) {
      ::unlinkat(dir.get(), name.c_str(), 0);
    }
    return {std::move(response.body), std::nullopt};
  }
  try {
    Entry entry;
    entry.address = label;
    entry.final = url::toRedactedString(response.address);
    entry.caching = std::move(response.caching);
    entry.body = response.body;
    reckon(entry, requestTime, responseTime);
    writeEntry(dir.get(), name, entry);
  } catch (...) {
    // Out of memory: the script is used, just not kept.
  }
  return {std::move(response.body), std::nullopt};
}

}  // namespace platform::http
