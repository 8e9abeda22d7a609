// What the PAC evaluator reads from the world and the bounds on a script, as
// plain values.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::pac {

/// The wall time that loading and the query get together.
inline constexpr std::chrono::milliseconds kDefaultScriptTime{30'000};
/// The most memory the engine may hold at once.
inline constexpr std::size_t kDefaultMemoryBudget = std::size_t{256} << 20U;

/// The largest compiled script kept, and the most that all of them kept
/// together may take; past it, the oldest are removed first.
inline constexpr std::size_t kCompiledEntryLimit = std::size_t{32} << 20U;
inline constexpr std::size_t kCompiledTotalLimit = std::size_t{256} << 20U;

/// Where compiled scripts are kept between loads, so that the same text on
/// the same engine (and the same build) is not compiled again: the
/// directory's subdirectory "compiled", with the same rules as the fetched
/// scripts kept in the directory (the running user's own, written by no one
/// else, made with mode 0700). Nothing is kept when `directory` is empty.
struct CompiledCache {
  std::string directory;
  std::size_t entryLimit = kCompiledEntryLimit;
  std::size_t totalLimit = kCompiledTotalLimit;
};

/// Which engine runs a script.
enum class EngineChoice {
  /// Duktape, unless the script is at least `Options::largeScript` bytes
  /// long or Duktape refuses it as too large for it; then SpiderMonkey, when
  /// this build has it.
  automatic,
  duktape,
  spidermonkey,
};

/// Which environment a script runs in: the default one, or one that answers
/// as the browser named does (its helpers, their types and their failures).
enum class Profile { tarnwick, chromium, firefox };

/// Seconds since the Unix epoch.
using Clock = std::function<std::int64_t()>;
/// The first IPv4 address of `name` in dotted form, or nothing when it does not resolve.
using Resolver = std::function<std::optional<std::string>(const std::string& name)>;
/// The machine's host name, or nothing when it cannot be read.
using HostNameSource = std::function<std::optional<std::string>()>;
/// Receives each line a script writes through `console`, without its line feed.
using ConsoleSink = std::function<void(std::string_view line)>;
/// Every address of a name, IPv4 and IPv6, in the resolver's order, dotted or in IPv6 text; empty
/// when it does not resolve.
using AddressResolver = std::function<std::vector<std::string>(const std::string& name)>;
/// Receives the text of each alert(…) (ToString of its argument).
using AlertSink = std::function<void(std::string_view text)>;
/// Where the browser profiles' myIpAddress probes: UDP sockets connected (nothing sent) to these
/// addresses, port 80.
struct AddressProbe {
  std::vector<std::string> publicTargets;
  std::vector<std::string> privateTargets;
};

/// A value a helper was given or gave back, as a trace shows it.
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

/// Receives every helper call that returned, in order, on the engine's thread.
using TraceSink = std::function<void(const TraceCall& call)>;

/// A call on the calling thread that may overrun its time bound: when it
/// would be given up, and the failure it would then give (a load's or a
/// query's, and its text).
struct Overrun {
  std::chrono::steady_clock::time_point at;
  bool loading = false;
  std::string reason;
};
/// Told of each such call before it starts, and with nothing once it returned.
using OverrunSink = std::function<void(const std::optional<Overrun>& overrun)>;

/// What the script environment reads from the world, and the bounds on the
/// script. Each function left empty uses the system: the real clock,
/// getaddrinfo (IPv4 only), gethostname and standard output.
///
/// The resolver runs on a thread of its own and is waited for at most until
/// the script's time is up; it may then still be running after the evaluator
/// is gone, so it must own whatever it uses. The other functions are called
/// on the engine's thread while a call of the evaluator is waiting for it.
struct Options {
  Clock clock;
  Resolver resolver;
  HostNameSource hostName;
  ConsoleSink console;
  /// When set, receives every helper call; tracing costs nothing when empty.
  TraceSink trace;
  /// When set, what `myIpAddress()` (and a browser profile's
  /// `myIpAddressEx()`) returns, without reading the host name or resolving
  /// it.
  std::optional<std::string> myIpAddress;
  /// The environment: the default one, or a browser's. A browser profile's
  /// FindProxyForURL must return a string.
  Profile profile = Profile::tarnwick;
  /// Browser profiles: every address of a name. Empty: `resolver`'s address
  /// alone when `resolver` is set, else getaddrinfo with any family, in its
  /// order, duplicates dropped. Called as `resolver` is (see above).
  AddressResolver addressResolver;
  /// Browser profiles: receives alert(…)'s texts. Empty: each goes to
  /// `console` as a line.
  AlertSink alert;
  /// Browser profiles: where myIpAddress probes. Empty: the browser's own
  /// targets.
  std::optional<AddressProbe> probe;
  /// The wall time that loading and the query get together, counted from
  /// the start of the first load (or of the query, when nothing was loaded).
  std::chrono::milliseconds scriptTime = kDefaultScriptTime;
  /// The most bytes the engine may hold at once; past it, allocations fail
  /// and the engine throws. Also the largest script text accepted.
  std::size_t memoryBudget = kDefaultMemoryBudget;
  /// For a process that makes one lookup and ends: when set, the engine
  /// runs on the calling thread (on a stack of its own) rather than on a
  /// thread of its own, where the system allows it (Linux with glibc, not
  /// under the address or thread sanitizer; elsewhere a thread as usual).
  /// A call there cannot be given up at its time bound when a built-in
  /// function runs on without checking the time; `overrun` is told instead
  /// and must then end the process at that time with that failure.
  OverrunSink overrun;
  /// The engine (see EngineChoice).
  EngineChoice engine = EngineChoice::automatic;
  /// With the automatic choice: the size from which a script runs on
  /// SpiderMonkey, whose start costs more and whose questions cost less.
  /// The largest size: never by size.
  std::size_t largeScript = static_cast<std::size_t>(-1);
  /// Compiled scripts kept between loads (see CompiledCache). A script's
  /// answers, reports and traces are the same either way.
  CompiledCache compiledCache;
};

}  // namespace platform::pac
