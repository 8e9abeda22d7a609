// The lookup library: one complete proxy lookup through a PAC script.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error/error.h"
#include "platform/pac/pac.h"
#include "platform/url/url.h"

namespace brisling {

/// Scheme name to proxy URL: empty for a direct connection and for every
/// failure, otherwise exactly the keys "http" and "https" holding the same URL.
using ProxyMap = std::map<std::string, platform::url::Url>;

/// What a lookup reads from the world; the defaults are the system's.
struct Options {
  platform::pac::Options evaluator;
  /// The process ends right after this lookup: its engine is not torn down
  /// (its memory freed, its thread joined) but left for the system to
  /// reclaim, which saves a process that makes one lookup a good part of
  /// its run. Script finalizers never run either way.
  bool endsProcess = false;
};

/// A PAC script loaded once and asked many questions.
///
/// Movable, not copyable. One `Script` is used by one thread at a time;
/// distinct `Script`s may run on different threads at once: they share no
/// mutable state.
///
/// The script's global state persists from one question to the next, as in
/// a browser. Loading gets the evaluator's time bound (30 s by default) and
/// each question its own, from its start; each question resolves names
/// afresh. A question that leaves the engine unusable (a built-in abandoned
/// at the time bound, the memory budget exhausted, a fatal engine error)
/// fails with its usual text, and the next question runs on a fresh engine
/// built from the text already loaded (an address is never fetched again);
/// the script's state then starts over.
class Script {
 public:
  /// A script that holds nothing: every question fails with
  /// "failed to find a proxy for: " + url.
  Script();
  ~Script();
  Script(Script&&) noexcept;
  Script& operator=(Script&&) noexcept;
  Script(const Script&) = delete;
  Script& operator=(const Script&) = delete;

  /// Reads the file or fetches the address `pacFile` once (an address when it
  /// begins with "http") and runs it. Fails with
  /// "error parsing a pac file: " + reason, as FindProxy does; when the engine
  /// itself fails, with "failed to load a pac file: " + reason.
  [[nodiscard]] static platform::Outcome<Script> load(const std::string& pacFile,
                                                      const Options& options = {});

  /// Asks FindProxyForURL about `url` and its host: the same map and the
  /// same error texts as FindProxy would give for that URL.
  [[nodiscard]] platform::Outcome<ProxyMap> findProxy(const std::string& url);

  struct State;

 private:
  explicit Script(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

/// Loads the PAC script named by `pacFile` (an address when it begins with
/// "http", else a file path), asks its FindProxyForURL about `url` and its host,
/// and returns the proxy map of the first usable entry of the answer.
///
/// Failures, always with an empty map:
///   "error parsing a pac file: " + reason     the script could not be read, fetched, parsed or run
///   "failed to find a proxy for: " + url      FindProxyForURL failed, or the lookup aborted
///   abnormally "no proxy configured or available for: " + url   no readable entry in the answer
///   the URL parser's own error                the first entry's URL does not parse
/// A first entry of DIRECT gives an empty map and no error.
[[nodiscard]] platform::Outcome<ProxyMap> FindProxy(const std::string& pacFile,
                                                    const std::string& url,
                                                    const Options& options = {});

/// The host of `value` without port or IPv6 brackets; the empty string when
/// `value` does not parse as a URL reference or has no authority.
[[nodiscard]] std::string getHostname(std::string_view value);

/// The entries of a PAC answer as proxy URL texts ("DIRECT", "http://…",
/// "socks5://…"), in order. Entries that cannot be read are left out.
[[nodiscard]] std::vector<std::string> parsePacValue(std::string_view value);

/// Converts one trimmed entry. Fails with "unrecognized proxy config value '%s'".
[[nodiscard]] platform::Outcome<std::string> proxyUrl(std::string_view value);

}  // namespace brisling
