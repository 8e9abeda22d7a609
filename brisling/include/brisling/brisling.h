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
// One `Script` may be asked from several threads at once: it takes their
// questions in turn, one after another (the threads wait for each other).
// Distinct `Script`s, and calls of `FindProxy`, run on different threads at
// once. Each call runs its
// engine on a thread with a large stack, borrowed for the call from those the
// process shares, and waits for it: the stacks reserved follow the calls
// running at once, not the `Script`s held.
//
// This header needs only the standard library; everything it declares is in
// namespace brisling, and every function it declares is exported by
// libbrisling.so and defined by libbrisling.a (examples/embed/every_function.cpp
// calls each one).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#if defined(_WIN32)
#define BRISLING_API
#else
/// Marks what the shared library exports; everything else in it is hidden.
#define BRISLING_API __attribute__((visibility("default")))
#endif

namespace brisling {

/// A line of text that explains a failure: `error.text()`.
class Error {
 public:
  explicit Error(std::string text) : text_(std::move(text)) {}

  [[nodiscard]] const std::string& text() const noexcept { return text_; }

  bool operator==(const Error&) const = default;

 private:
  std::string text_;
};

/// A value and, on failure, the error that stands in its place; when `error`
/// holds a value, `value` is empty. `ok()` is true on success.
template <typename T>
struct Outcome {
  T value{};
  std::optional<Error> error;

  [[nodiscard]] bool ok() const noexcept { return !error.has_value(); }
};

/// The user information of a URL's authority, decoded.
struct Userinfo {
  std::string username;
  std::string password;
  bool passwordSet = false;  // the text had a ':' in its user information

  bool operator==(const Userinfo&) const = default;
};

/// A parsed URL: its scheme, user information, host (with port), path, query
/// and fragment. Texts are decoded unless named raw. `proxyText` writes it back.
struct Url {
  std::string scheme;  // lower case; empty for a reference without one
  std::string opaque;  // what follows "scheme:" when it does not begin with '/'
  std::optional<Userinfo> user;
  std::string host;         // host and port, decoded ("%25" in an IPv6 zone becomes '%')
  std::string path;         // decoded
  std::string rawPath;      // the path as written, when that differs from the encoded `path`
  bool forceQuery = false;  // the text ended in a '?' with nothing after it
  std::string rawQuery;     // the query as written, without its '?'
  std::string fragment;     // decoded, without its '#'

  bool operator==(const Url&) const = default;
};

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
///   others may write, is not used at all; the directory must be an absolute
///   path, and is made (mode 0700) when missing, but not the directories
///   above it. A failure of the cache itself never fails a lookup, and a
///   password in an address is never written to it.
/// - Its subdirectory `compiled` keeps the compiled form of every script that
///   loaded without failure, from a file or an address: the next load of the
///   same text (found by its SHA-256) on the same engine and build runs it
///   without compiling. Reports and traces are the same either way. Each
///   entry is sealed with an HMAC-SHA-256 under a random key of the
///   subdirectory's own (its file `key`): an entry sealed otherwise is
///   compiled over. An entry is at most 32 MiB, all of them together at
///   most 256 MiB (the oldest removed first).
struct PacCache {
  std::string directory;
  std::chrono::seconds staleWindow{86400};
  /// A TARNWICK_PAC_CACHE_STALE that `fromEnvironment` set aside, as given.
  std::optional<std::string> rejectedStaleWindow;

  /// What the programs use: TARNWICK_PAC_CACHE names the directory,
  /// TARNWICK_PAC_CACHE_STALE the stale window in seconds (86400 when unset
  /// or not a whole number).
  BRISLING_API static PacCache fromEnvironment();

  /// What keeps this cache from working as set, one line each, naming the
  /// environment variable: a stale window that is not a whole number of
  /// seconds (`TARNWICK_PAC_CACHE_STALE: "abc" is not a whole number of
  /// seconds; using 86400`), a directory that will not be used (not an
  /// absolute path, not a directory, not the running user's own, writable by
  /// its group or others, or missing and impossible to make, as when its
  /// parent is missing too). Empty when the cache is off or
  /// usable. The lookups themselves never report these.
  [[nodiscard]] BRISLING_API std::vector<std::string> problems() const;
};

/// The wall time that loading and a question get (`Options::scriptTime`).
inline constexpr std::chrono::milliseconds kDefaultScriptTime{30'000};
/// The most memory the engine may hold at once (`Options::memoryBudget`).
inline constexpr std::size_t kDefaultMemoryBudget = std::size_t{256} << 20U;
/// The size from which `Options::Engine::automatic` runs a `Script` on
/// SpiderMonkey (where the build has it).
inline constexpr std::size_t kLargeScript = std::size_t{64} << 10U;

/// For a program, once its output is written: ends the process with
/// `status`. When the process started SpiderMonkey, without the static
/// destructors of its library, which cannot run safely while its helper
/// threads may still be at work (as `_exit`, so no exit handler runs
/// either); otherwise as `std::exit`. Not for a library's host that has its
/// own exit to make (the Python module).
[[noreturn]] BRISLING_API void exitProcess(int status);

/// The engines this build has, each with its version: "duktape 2.7.0", and
/// "spidermonkey JavaScript-C102.15.1" where the build has SpiderMonkey, or
/// why it cannot be loaded: "spidermonkey (the SpiderMonkey engine could not
/// be loaded: its module was not found (looked for …; TARNWICK_SPIDERMONKEY_MODULE
/// can name it))". The module (libtarnwick-spidermonkey.so) is the file the
/// environment variable TARNWICK_SPIDERMONKEY_MODULE names, when it is set;
/// else it is looked for where the installed package put it (a program
/// linked with libbrisling.a through the CMake package or `pkg-config
/// --static` links the package's lib/brisling/module_place.o, which names
/// it), then beside the program or libbrisling.so (`lib/tarnwick/`, …), then
/// where this build installs it.
[[nodiscard]] BRISLING_API std::vector<std::string> engines();

/// A value a PAC helper was given or gave back, as a trace shows it.
struct TraceValue {
  enum class Kind { null, boolean, number, text };
  Kind kind = Kind::null;  // null also stands for undefined
  bool boolean = false;
  double number = 0;
  std::string text;  // UTF-8
};

/// One call of a PAC helper: its name, its arguments as the helper read them
/// (texts, after the script's values were converted), and its result.
struct TraceCall {
  std::string_view name;
  std::vector<TraceValue> arguments;
  TraceValue result;
};

/// The first IPv4 address of `name` in dotted form, or nothing when it does
/// not resolve.
using Resolver = std::function<std::optional<std::string>(const std::string& name)>;

/// The system's resolver, which an empty `Options::resolver` stands for: the
/// first IPv4 address getaddrinfo gives.
[[nodiscard]] BRISLING_API Resolver systemResolver();

/// Every address of `name`, IPv4 (dotted) and IPv6 (in its text form), in the
/// order the resolver gives them; empty when it does not resolve. What the
/// browser profiles resolve with.
using AddressResolver = std::function<std::vector<std::string>(const std::string& name)>;

/// The system's resolver for the browser profiles, which an empty
/// `Options::addressResolver` stands for: getaddrinfo for any family, every
/// address in its order, each once.
[[nodiscard]] BRISLING_API AddressResolver systemAddressResolver();

/// What a lookup reads from the world and the bounds on the script; the
/// defaults are the system's. A function left empty uses the system's.
struct Options {
  /// The script's clock, in seconds since the Unix epoch: what the date
  /// helpers and `new Date()` read.
  std::function<std::int64_t()> clock;
  /// The script's name resolver (IPv4). It may be called on a thread of its
  /// own and may outlive the call that started it (it is waited for at most
  /// until the script's time is up), so it must own whatever it uses.
  Resolver resolver;
  /// The host name `myIpAddress` starts from; nothing when it cannot be read.
  std::function<std::optional<std::string>()> hostName;
  /// Receives each line the script writes through `console`, without its
  /// line feed. When empty, the lines are dropped: the library itself
  /// writes to no stream of the process (the programs pass their own).
  std::function<void(std::string_view line)> console;
  /// When set, receives every PAC helper call that returned, in order;
  /// tracing costs nothing when empty.
  std::function<void(const TraceCall& call)> trace;
  /// When set, what `myIpAddress()` returns, without reading the host name
  /// or resolving it.
  std::optional<std::string> myIpAddress;
  /// The wall time that loading gets, and each question of a `Script` its
  /// own; `FindProxy`'s load and question share one.
  std::chrono::milliseconds scriptTime = kDefaultScriptTime;
  /// The most bytes the engine may hold at once; past it, allocations fail
  /// and the engine throws. Also the largest script text accepted.
  std::size_t memoryBudget = kDefaultMemoryBudget;
  /// For `FindProxy` in a process that ends right after it: the engine is not
  /// torn down (its memory freed) but left for the system
  /// to reclaim, which saves a one-lookup process a good part of its run.
  /// Each such lookup keeps its engine until the process ends. `Script`
  /// ignores it. Script finalizers never run either way.
  bool endsProcess = false;
  /// For `FindProxy` with `endsProcess`: when set, the engine runs on the
  /// calling thread (on a stack of its own, where the system allows it: Linux
  /// with glibc, outside the sanitizers) rather than on an engine thread,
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
  /// Which engine runs the script. `automatic`: for `FindProxy`, Duktape
  /// (which starts in half a millisecond), and SpiderMonkey only for a
  /// script that Duktape refuses as more than it can hold; for a `Script`,
  /// also SpiderMonkey (whose start costs some 25 ms and whose questions
  /// cost far less) for a script of at least `kLargeScript` bytes. The
  /// choice rests on the script alone, never on timing, so a run is
  /// reproducible. SpiderMonkey is there when the build has it
  /// (`engines()`); choosing it where it is not fails the load.
  enum class Engine { automatic, duktape, spidermonkey };
  Engine engine = Engine::automatic;
  /// Whose answers a lookup gives. `tarnwick`, the default: this library's own
  /// (every helper and every reading of an answer as documented here).
  /// `chromium` and `firefox`: what that browser would do with the script:
  /// the URL and host it passes to FindProxyForURL (user information and
  /// fragment removed, paths cut, hosts canonical), the local hosts it sends
  /// DIRECT without asking the script, its own helpers (`alert`, the IPv6
  /// `…Ex` helpers in Chromium, its `shExpMatch` and date rules, at most 20
  /// name lookups a question), and how it reads the answer into the entries
  /// it would try (`Reply::entries`), DIRECT when it falls back.
  enum class Profile { tarnwick, chromium, firefox };
  Profile profile = Profile::tarnwick;
  /// For a browser profile: its resolver (both families, every address); the
  /// same rules as `resolver`. Empty: the system's (getaddrinfo, any family).
  AddressResolver addressResolver;
  /// For a browser profile: receives the text of each `alert(…)`; empty: it
  /// goes to `console` as a line.
  std::function<void(std::string_view text)> alert;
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
  /// For a `failure` that is an error the script threw: the line of the
  /// script where the error was made, when the engine tells it.
  std::optional<long> failureLine;
  /// The entries the answer reads as, in order, in the reading of the
  /// profile (`Options::profile`). In the default profile, those
  /// `parsePacValue` reads from the whole `answer` (none when the question
  /// failed); `proxy` is the first of them as a map. In a browser profile,
  /// the entries the browser would try: "DIRECT", or
  /// "<scheme>://<host>:<port>" with the scheme http, https, socks4 or
  /// socks5 (an IPv6 host in brackets); just "DIRECT" when it falls back to a
  /// direct connection. `proxy` is the first of them as a map (empty for
  /// DIRECT), and `error` says why it fell back, when it did.
  std::vector<std::string> entries;
  /// In a browser profile: the URL and the host the browser passed to
  /// FindProxyForURL; nothing when the script was not asked.
  struct Query {
    std::string url;
    std::string host;
  };
  std::optional<Query> query;
  /// When the question ran on a fresh engine, rebuilt from the text already
  /// loaded because the last question left the engine unusable: why
  /// ("the script ran out of time (30s)", "Error: alloc failed", a fatal
  /// engine error's text) and the engine rebuilt ("duktape",
  /// "spidermonkey"; empty when it could not be rebuilt). The script's state
  /// started over.
  struct Rebuilt {
    std::string reason;
    std::string engine;
  };
  std::optional<Rebuilt> rebuilt;
  /// In a browser profile: the rule by which the browser sent the host
  /// DIRECT without asking the script ("localhost", "127.0.0.0/8", …).
  std::optional<std::string> bypass;
};

/// How `Script::load` went, beside its outcome.
struct LoadReport {
  /// Where the script's text came from: a file; an address, fetched; or a
  /// copy that `PacCache` kept. For a load that failed before it had a text,
  /// where it was looked for (`fetched` when a fetch failed and no copy
  /// stood in).
  enum class Origin { file, fetched, cache };
  Origin origin = Origin::file;
  /// For `cache`: the copy was fresh (nothing was asked), revalidated (the
  /// server said it is unchanged), or stale (it stood in for a fetch that
  /// failed).
  enum class CacheState { fresh, revalidated, stale };
  CacheState cacheState = CacheState::fresh;
  /// For a stale copy: why the fetch failed, `Get "<address>": <reason>`.
  std::string staleReason;
  /// For a script `fetched`, and a copy `revalidated`: the HTTP status the
  /// server answered with (any status: an error page is run as the script;
  /// 304 for a revalidated copy); nothing when no response came.
  std::optional<int> status;
  /// For a load that failed on an error the script threw at its top level:
  /// the line of the script where the error was made, when the engine
  /// tells it.
  std::optional<long> failureLine;
  /// The engine the script was given to: "duktape" or "spidermonkey";
  /// empty when no engine could be made (SpiderMonkey chosen where the
  /// build has none, say).
  std::string engine;
  /// True when the script ran from its compiled form, kept by an earlier
  /// load in the cache's directory (`PacCache`), rather than compiled.
  bool compiledKept = false;
  /// For a load that failed, what failed: `script`, which could not be read,
  /// fetched, compiled or run (the outcome's error is
  /// "error parsing a pac file: " + `failureReason`), or `engine`, which
  /// could not be created or hit a fatal error ("failed to load a pac file: "
  /// + `failureReason`). `none` for a load that did not fail.
  enum class Failure { none, script, engine };
  Failure failure = Failure::none;
  std::string failureReason;
};

/// A PAC script loaded once and asked many questions.
///
/// Movable, not copyable. `findProxy` and `ask` may be called from several
/// threads at once: the questions take turns on the script, each waiting for
/// the one before it, so the script's state sees one question at a time.
/// Moving, assigning or destroying a `Script` while it is being asked is not
/// allowed. Distinct `Script`s run on different threads at once: they share
/// no mutable state.
///
/// The script's global state persists from one question to the next, as in
/// a browser: a script that counts its calls sees the count grow. Loading
/// gets the script time of `Options::scriptTime` (30 s by default), fetching
/// included, and each question its own, counted from the start of that
/// question; each question resolves names afresh. A question that leaves the engine unusable (a
/// built-in abandoned at the time bound, the memory budget exhausted, a fatal
/// engine error) fails with its usual text, and the next question runs on a
/// fresh engine built from the text already loaded (an address is never
/// fetched again); the script's state then starts over, and the reply says
/// so (`Reply::rebuilt`). Reaching the memory budget fails the question
/// ("Error: alloc failed") on both engines, whatever the script made of it.
/// An engine given up at the time bound destroys itself once it stops, and
/// from the give-up on takes no more memory than it held then; when it has
/// not stopped within 100 ms of the next question, that question runs on a
/// fresh engine beside it, whose budget is `Options::memoryBudget` less what
/// the one given up holds, and at least 32 MiB (so the two hold at most the
/// budget and 32 MiB); that engine keeps this budget until it is rebuilt in
/// turn.
///
/// In a child process forked after the load, the engine's thread is gone: the
/// child's first question runs on a fresh engine built from the text kept at
/// the load, whose state starts over (the reply does not count it as
/// `rebuilt`), and the parent's engine is neither asked nor taken down there.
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
  /// The script time bounds the whole load: a fetch gets at most that time
  /// (and at most 60 s), and running the top level what is left of it. When
  /// a copy kept by `Options::cache` could stand in for the fetch, the fetch
  /// ends a quarter of the bound (at most 1 s) sooner, so that the copy has
  /// time to run. How the load went goes to `report` when given, whatever
  /// the outcome.
  ///
  /// Failures:
  ///   "error parsing a pac file: " + reason   the script could not be read,
  ///       fetched, compiled or run, as `FindProxy` reports it: for example
  ///       "open /x.pac: no such file or directory",
  ///       "(anonymous): Line 1:9 Unexpected token ;" (for `var x = ;`),
  ///       "ReferenceError: 'x' is not defined" (a top level that reads an
  ///       undefined `x`), "the script ran out of time (30s)",
  ///       `Get "<address>": the fetch timed out after 30s`
  ///   "failed to load a pac file: " + reason  the engine itself failed (it
  ///       could not be created, or hit a fatal error)
  [[nodiscard]] static Outcome<Script> load(const std::string& pacFile, const Options& options = {},
                                            LoadReport* report = nullptr);

  /// Asks FindProxyForURL about `url` and its host: the same map and the
  /// same error texts as `FindProxy` would give for that URL (see there).
  [[nodiscard]] Outcome<ProxyMap> findProxy(const std::string& url);

  /// Asks as `findProxy` does, and gives the script's answer and the
  /// engine's reason for a failure besides.
  [[nodiscard]] Reply ask(const std::string& url);

  /// Stops the question running now, from another thread, as the end of its
  /// time would: it fails with its usual text, and the script stays usable.
  /// Nothing when no question runs. For a host's interrupt, such as a Ctrl-C.
  void interrupt() noexcept;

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
