// The script environment, whichever engine runs it: the PAC helpers and the
// `console` methods as one table of natives, and what each does once its
// arguments are texts. Each engine's binding defines the table's functions,
// converts their arguments (ToString, in order) and hands the result back.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "world.h"

namespace platform::pac {

/// One native function: a global (`object` empty) or a method of the global
/// object `object`; `length` its arguments, or kVariadic for all of them.
struct NativeSpec {
  std::string_view object;
  std::string_view name;
  int length;
};

inline constexpr int kVariadic = -1;
inline constexpr std::string_view kConsole = "console";

/// Every native, the helpers first (in the order a trace names them).
inline constexpr std::array<NativeSpec, 22> kNatives = {{
    {"", "isPlainHostName", 1},
    {"", "dnsDomainIs", 2},
    {"", "localHostOrDomainIs", 2},
    {"", "isResolvable", 1},
    {"", "isInNet", 3},
    {"", "dnsResolve", 1},
    {"", "myIpAddress", 0},
    {"", "dnsDomainLevels", 1},
    {"", "shExpMatch", 2},
    {"", "weekdayRange", kVariadic},
    {"", "dateRange", kVariadic},
    {"", "timeRange", kVariadic},
    {kConsole, "log", kVariadic},
    {kConsole, "debug", kVariadic},
    {kConsole, "info", kVariadic},
    {kConsole, "error", kVariadic},
    {kConsole, "warn", kVariadic},
    {kConsole, "dir", kVariadic},
    {kConsole, "time", kVariadic},
    {kConsole, "timeEnd", kVariadic},
    {kConsole, "trace", kVariadic},
    {kConsole, "assert", kVariadic},
}};

/// The console methods that do nothing need not see their arguments.
[[nodiscard]] bool ignoresArguments(std::size_t index) noexcept;

/// What a native gives back. The default environment's natives give the
/// first four kinds only.
struct NativeValue {
  enum class Kind {
    undefined,
    boolean,
    number,
    text,
    null,
    /// The binding throws a TypeError whose message is `text`.
    typeError,
    /// The binding throws `text` as a string value.
    thrown,
    /// The binding builds a RegExp from the source `text` with the engine's
    /// own RegExp constructor (a SyntaxError of the engine for an invalid
    /// one), tests the text of the first argument with it, gives back the
    /// truth value and tells `traceTested` of it.
    regexp,
  };
  Kind kind = Kind::undefined;
  bool boolean = false;
  double number = 0;
  /// Lives in the world (its resolver's answers, its options or its scratch)
  /// until the next native runs.
  std::string_view text;
};

/// Runs native `index` on its arguments, UTF-8 texts (as many as its
/// `length`, or all for a variadic one), and traces a helper's call when the
/// world has a trace and the time is not up. Throws what the world's
/// functions throw (and std::bad_alloc); the binding makes that a fault,
/// named by `faultName(index)`.
[[nodiscard]] NativeValue callNative(World& world, std::size_t index,
                                     std::span<const std::string_view> arguments);

/// What a fault inside native `index` is put down to: the helper's name, or
/// "the console sink".
[[nodiscard]] const char* faultName(std::size_t index) noexcept;

/// A console method's work: its arguments joined by one blank, as one line
/// to the world's console.
NativeValue writeLine(World& world, std::span<const std::string_view> args);

/// A native's result as a trace shows it (null and undefined alike as null).
[[nodiscard]] TraceValue traceValueOf(const NativeValue& value);

// ---- The browser profiles ----

/// What a browser profile's native does.
enum class BrowserHelper : std::uint8_t {
  isPlainHostName,
  dnsDomainIs,
  localHostOrDomainIs,
  isResolvable,
  isInNet,
  dnsResolve,
  myIpAddress,
  dnsDomainLevels,
  shExpMatch,
  weekdayRange,
  dateRange,
  timeRange,
  alert,
  dnsResolveEx,
  isResolvableEx,
  myIpAddressEx,
  sortIpAddressList,
  isInNetEx,
  convertAddr,
  isValidIpAddress,
  consoleLine,    // a console method that writes its arguments as a line
  consoleSilent,  // one that does nothing
};

/// A browser profile's table of natives: `natives[i]` does `helpers[i]`;
/// bit i of `typed` set when native i must know which of its arguments are
/// string primitives (those that are not are not converted, and reach it as
/// the empty text).
struct BrowserEnvironment {
  std::span<const NativeSpec> natives;
  std::span<const BrowserHelper> helpers;
  std::uint64_t typed;
};

/// The table of `profile`, which is not Profile::tarnwick.
[[nodiscard]] const BrowserEnvironment& browserEnvironment(Profile profile) noexcept;

/// Runs native `index` of the world's browser profile, as `callNative`
/// does; bit i of `strings` is set when argument i is a string primitive
/// (only read for a typed native). Traces a helper's call that returns a
/// value; `alert` and the console are never traced, nor a call whose result
/// is a `regexp` (see `traceTested`), a `typeError` or a `thrown` text.
[[nodiscard]] NativeValue callBrowserNative(World& world, std::size_t index,
                                            std::span<const std::string_view> arguments,
                                            std::uint64_t strings);

/// For a browser native that gave `regexp`: traces its call, with the
/// truth value the binding's test gave.
void traceTested(World& world, std::size_t index, std::span<const std::string_view> arguments,
                 bool matched);

/// What a fault inside browser native `index` is put down to.
[[nodiscard]] const char* browserFaultName(const BrowserEnvironment& environment,
                                           std::size_t index) noexcept;

}  // namespace platform::pac
