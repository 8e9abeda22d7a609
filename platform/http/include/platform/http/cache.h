// Fetched scripts kept on disk between runs, by HTTP's caching rules, for a
// host that asks for it: a fresh copy is used without a request, a stale one
// is revalidated with a conditional GET, and a kept copy stands in for a
// fetch that fails, for a while.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error/error.h"
#include "platform/http/http.h"

namespace platform::http {

/// Where fetched scripts are kept; no cache when `directory` is empty.
struct CacheSettings {
  std::string directory;
  /// How old a kept script may be and still stand in for one that cannot be
  /// fetched (no connection, a time-out, a status other than 200 or 304).
  std::chrono::seconds staleWindow{86400};
  /// A TARNWICK_PAC_CACHE_STALE that `fromEnvironment` set aside, as given.
  std::optional<std::string> rejectedStaleWindow;

  /// TARNWICK_PAC_CACHE (the directory) and TARNWICK_PAC_CACHE_STALE
  /// (seconds; a value that is not a whole number of seconds keeps the
  /// default, and is kept in `rejectedStaleWindow`; an empty one is as
  /// unset), read through `read` (the process environment when empty).
  static CacheSettings fromEnvironment(const EnvironmentReader& read = {});
};

/// What keeps `settings` from working as set, one line each, in the words
/// of the environment: a stale window that is not a whole number of seconds,
/// and a directory the cache will not use (not an absolute path, not a
/// directory, not the running user's own, writable by its group or others,
/// or missing and impossible to make: only the directory itself is ever made,
/// so its parent must exist). Nothing when the cache is off or usable. Reads
/// the file system and changes nothing.
[[nodiscard]] std::vector<std::string> problems(const CacheSettings& settings);

/// Where the text of a `fetchCached` came from.
struct Source {
  enum class Kind : std::uint8_t {
    fetched,      // the server's answer, whatever its status, or nothing came
    fresh,        // a kept copy still fresh: nothing was asked
    revalidated,  // a kept copy the server said is unchanged (304)
    stale,        // a kept copy standing in for a fetch that failed
  };
  Kind kind = Kind::fetched;
  /// For `stale`: why the fetch failed, `Get "<address>": <reason>`.
  std::string reason;
  /// The status of the response that came back, when one did (for
  /// `revalidated`, the 304); 0 when none came or nothing was asked.
  long status = 0;
};

/// As `fetch`, through the cache of `settings`:
/// - a fresh kept copy is returned without a request;
/// - otherwise the address is fetched (conditionally when the kept copy has
///   validators): 304 refreshes the kept copy and returns it, 200 replaces
///   it (unless the response says `no-store`) and returns the new body;
/// - when the fetch fails or answers another status, a kept copy no older
///   than the stale window is returned; else the outcome is what `fetch`
///   gives. When such a copy is kept, the fetch gets `limits.whole` less
///   `limits.standInReserve`.
/// A cache directory or entry that is not the running user's own, or that
/// others may write, is not used at all, and no failure of the cache itself
/// (a full disk, an unreadable or damaged entry) fails the fetch: it then
/// goes on as without the cache. The password of an address is never
/// written to the cache.
[[nodiscard]] Outcome<std::string> fetchCached(std::string_view address,
                                               const CacheSettings& settings,
                                               const Limits& limits = {});

/// As `fetchCached`, with the proxy settings and the trust given; where the
/// text came from goes to `source` when given.
[[nodiscard]] Outcome<std::string> fetchCached(std::string_view address,
                                               const CacheSettings& settings, const Limits& limits,
                                               const ProxySettings& proxies, const Trust& trust,
                                               Source* source = nullptr);

/// How long a response stays fresh, in seconds, from its Cache-Control (its
/// max-age; `no-cache` and `no-store` give none, `s-maxage` is for shared
/// caches and is ignored), else its Expires less its Date (`responseTime`
/// when it has none; an Expires that is no date gives 0). Nothing when the
/// response says neither: it is then revalidated every time.
[[nodiscard]] std::optional<std::int64_t> freshnessLifetime(std::string_view cacheControl,
                                                            const std::string& expires,
                                                            const std::string& date,
                                                            std::int64_t responseTime);

/// How old a response already was when it arrived at `responseTime` (asked
/// for at `requestTime`): the larger of its Age plus the time the request
/// took, and the time since its Date.
[[nodiscard]] std::int64_t initialAge(const std::string& age, const std::string& date,
                                      std::int64_t requestTime, std::int64_t responseTime);

/// True when Cache-Control holds the directive `name` (`no-store`,
/// `no-cache`), in any letter case, with or without an argument.
[[nodiscard]] bool hasDirective(std::string_view cacheControl, std::string_view name);

}  // namespace platform::http
