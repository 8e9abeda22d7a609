// brisling: which proxy a proxy auto-config (PAC) script chooses for a URL.
//
// Two ways in: `FindProxy` loads a script, asks it one question and forgets
// it; a `Script` is loaded once and asked many questions. Failures are values
// beside results: every call returns an `Outcome`, whose `error` holds one
// line of text when the call failed. Nothing here throws.
//
// Threading: the library keeps no state of its own between calls (apart from
// idle engine threads, at most four or one per core when there are more, and
// the engines that `Options::endsProcess` leaves for the end of the process).
// One `Script` is used by one thread at a time; distinct `Script`s, and calls
// of `FindProxy`, may run on different threads at once. Each call runs its
// engine on a thread with a large stack, borrowed for the call from those the
// process shares, and waits for it: the stacks reserved follow the calls
// running at once, not the `Script`s held.
//
// This header needs only the standard library and the three headers below,
// which are installed beside it and found relative to it.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error/error.h"
#include "platform/pac/options.h"
#include "platform/url/url_parts.h"

#if defined(_WIN32)
#define BRISLING_API
#else
/// Marks what the shared library exports; everything else in it is hidden.
#define BRISLING_API __attribute__((visibility("default")))
#endif

namespace brisling {

/// A line of text that explains a failure: `error.text()`.
using Error = platform::Error;
/// A value and, on failure, the error that stands in its place; when `error`
/// holds a value, `value` is empty. `ok()` is true on success.
template <typename T>
using Outcome = platform::Outcome<T>;
/// A parsed URL: its scheme, user information, host (with port), path, query
/// and fragment. `proxyText` writes it back.
using Url = platform::url::Url;

/// Scheme name to proxy URL: empty for a direct connection and for every
/// failure, otherwise exactly the keys "http" and "https" holding the same URL.
using ProxyMap = std::map<std::string, Url>;

/// An on-disk cache of scripts fetched from addresses, kept between runs by
/// HTTP's caching rules. Off unless `directory` is set; files are never cached.
///
/// - A fresh kept script (by the response's Cache-Control max-age, or its
///   Expires) is loaded without a request.
/// - A stale one is revalidated with a conditional GET (If-None-Match,
///   If-Modified-Since): 304 keeps it, 200 replaces it. Responses that say
///   `no-store` are never kept; `no-cache`, or no freshness at all, means
///   "revalidate every time".
/// - When the fetch fails (no connection, a time-out, a TLS failure, a
///   status other than 200 or 304), a kept script no older than
///   `staleWindow` is loaded instead; otherwise the failure is reported as
///   without the cache. This is the one case where the cache changes an
///   answer.
/// - A directory or entry that is not the running user's own, or that
///   others may write, is not used at all; the directory is made (mode 0700)
///   when missing. A failure of the cache itself never fails a lookup, and a
///   password in an address is never written to it.
struct PacCache {
  std::string directory;
  std::chrono::seconds staleWindow{86400};

  /// What the programs use: TARNWICK_PAC_CACHE names the directory,
  /// TARNWICK_PAC_CACHE_STALE the stale window in seconds (86400 when unset
  /// or not a whole number).
  BRISLING_API static PacCache fromEnvironment();
};

/// What a lookup reads from the world and the bounds on the script; the
/// defaults are the system's.
struct Options {
  /// The script's environment: its clock (seconds since the Unix epoch), its
  /// name resolver (IPv4), the host name `myIpAddress` starts from, where
  /// `console` lines go (standard output by default), the script time
  /// (30 s by default) and the engine's memory budget (256 MiB by default).
  /// A function left empty uses the system's. The resolver may be called on
  /// a thread of its own and may outlive the call that started it, so it
  /// must own whatever it uses; the other functions are called while a call
  /// of this library is waiting for them.
  platform::pac::Options evaluator;
  /// For `FindProxy` in a process that ends right after it: the engine is not
  /// torn down (its memory freed) but left for the system
  /// to reclaim, which saves a one-lookup process a good part of its run.
  /// Each such lookup keeps its engine until the process ends. `Script`
  /// ignores it. Script finalizers never run either way.
  bool endsProcess = false;
  /// For `FindProxy` with `endsProcess`: when set, the engine runs on the
  /// calling thread (on a stack of its own, where the system allows it: see
  /// `platform::pac::Options::overrun`) rather than on an engine thread,
  /// which spares the process starting one. A lookup whose script overruns
  /// its time inside a built-in function can then not be abandoned: before
  /// each stage `overrun` gets the time at which it would be and the result
  /// the lookup would then give, and must end the process at that time with
  /// that result; once the stage returned it gets nothing. `Script` ignores it.
  std::function<void(std::optional<std::chrono::steady_clock::time_point> at,
                     const Outcome<ProxyMap>& result)>
      overrun;
  /// Where scripts fetched from an address are kept between runs; off by
  /// default.
  PacCache cache;
};

/// A question's whole reply, for programs that show more than the proxy.
struct Reply {
  /// What `findProxy` gives: the proxy map, and the error in its place.
  ProxyMap proxy;
  std::optional<Error> error;
  /// The text FindProxyForURL returned; empty when it failed or never ran.
  std::string answer;
  /// When FindProxyForURL failed (or the engine could not be rebuilt for the
  /// question): the engine's own reason, such as
  /// "ReferenceError: 'x' is not defined" or
  /// "the script ran out of time (30s)", while `error` keeps the lookup's
  /// text, "failed to find a proxy for: " + url.
  std::optional<std::string> failure;
};

/// A PAC script loaded once and asked many questions.
///
/// Movable, not copyable. One `Script` is used by one thread at a time;
/// distinct `Script`s may run on different threads at once: they share no
/// mutable state.
///
/// The script's global state persists from one question to the next, as in
/// a browser: a script that counts its calls sees the count grow. Loading
/// gets the script time of `Options::evaluator` (30 s by default) and each
/// question its own, counted from the start of that question; each question
/// resolves names afresh. A question that leaves the engine unusable (a
/// built-in abandoned at the time bound, the memory budget exhausted, a fatal
/// engine error) fails with its usual text, and the next question runs on a
/// fresh engine built from the text already loaded (an address is never
/// fetched again); the script's state then starts over. An engine given up
/// is stopped and its memory given back before the fresh one is built: the
/// next question waits for it, at most for its own script time (or a second
/// when that is shorter), and fails
/// with the reason "the engine given up at the time bound is still running"
/// when it has not stopped by then.
class BRISLING_API Script {
 public:
  /// A script that holds nothing: every question fails with
  /// "failed to find a proxy for: " + url. What a moved-from `Script` holds.
  Script();
  ~Script();
  Script(Script&&) noexcept;
  Script& operator=(Script&&) noexcept;
  Script(const Script&) = delete;
  Script& operator=(const Script&) = delete;

  /// Reads the file or fetches the address `pacFile` once (an address when it
  /// begins with "http", else a file path) and runs the script's top level.
  ///
  /// Failures:
  ///   "error parsing a pac file: " + reason   the script could not be read,
  ///       fetched, compiled or run, as `FindProxy` reports it: for example
  ///       "open /x.pac: No such file or directory", "(anonymous): Line 1:5
  ///       SyntaxError: …", "the script ran out of time (30s)"
  ///   "failed to load a pac file: " + reason  the engine itself failed (it
  ///       could not be created, or hit a fatal error)
  [[nodiscard]] static Outcome<Script> load(const std::string& pacFile,
                                            const Options& options = {});

  /// Asks FindProxyForURL about `url` and its host: the same map and the
  /// same error texts as `FindProxy` would give for that URL (see there).
  [[nodiscard]] Outcome<ProxyMap> findProxy(const std::string& url);

  /// Asks as `findProxy` does, and gives the script's answer and the
  /// engine's reason for a failure besides.
  [[nodiscard]] Reply ask(const std::string& url);

  /// The script's text, its engine and its options; opaque to callers.
  struct State;

 private:
  explicit Script(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

/// Loads the PAC script named by `pacFile` (an address when it begins with
/// "http", else a file path), asks its FindProxyForURL about `url` and its
/// host, and returns the proxy map of the first usable entry of the answer.
/// Loading and the question share one script time (30 s by default).
///
/// Failures, always with an empty map:
///   "error parsing a pac file: " + reason       the script could not be read,
///                                               fetched, parsed or run
///   "failed to find a proxy for: " + url        FindProxyForURL failed, or
///                                               the lookup aborted abnormally
///   "no proxy configured or available for: " + url   no readable entry in
///                                               the answer
///   the URL parser's own error                  the first entry's URL does
///                                               not parse: `parse "<text>": …`
/// A first entry of DIRECT gives an empty map and no error.
[[nodiscard]] BRISLING_API Outcome<ProxyMap> FindProxy(const std::string& pacFile,
                                                       const std::string& url,
                                                       const Options& options = {});

/// The written form of a proxy URL of a `ProxyMap`, such as
/// "http://proxy.example:8080"; a password, when there is one, is written as
/// it stands.
[[nodiscard]] BRISLING_API std::string proxyText(const Url& proxy);

/// The host of `value` without port or IPv6 brackets; the empty string when
/// `value` does not parse as a URL reference or has no authority.
[[nodiscard]] BRISLING_API std::string getHostname(std::string_view value);

/// The entries of a PAC answer as proxy URL texts ("DIRECT", "http://…",
/// "socks5://…"), in order. Entries that cannot be read are left out.
[[nodiscard]] BRISLING_API std::vector<std::string> parsePacValue(std::string_view value);

/// Converts one trimmed entry of a PAC answer: "DIRECT" (any case) stays
/// "DIRECT", "PROXY host:port" becomes "http://host:port" and
/// "SOCKS host:port" becomes "socks5://host:port" (keywords in any case, one
/// blank between the words). Fails with "unrecognized proxy config value '"
/// + value + "'".
[[nodiscard]] BRISLING_API Outcome<std::string> proxyUrl(std::string_view value);

}  // namespace brisling
