// The script environment, whichever engine runs it: the PAC helpers and the
// `console` methods as one table of natives, and what each does once its
// arguments are texts. Each engine's binding defines the table's functions,
// converts their arguments (ToString, in order) and hands the result back.
#pragma once

#include <array>
#include <cstddef>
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

/// What a native gives back.
struct NativeValue {
  enum class Kind { undefined, boolean, number, text };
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

}  // namespace platform::pac
