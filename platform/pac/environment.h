// The script environment, whichever engine runs it: the PAC helpers and the
// `console` methods of all three profiles as one table of natives, and what
// each does once its arguments are texts. Each engine's binding defines a
// profile's functions from the table, converts their arguments (ToString, in
// order) and hands the result back. A new helper is one row here and its
// work in the profiles that have it.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "platform/engine/engine.h"
#include "world.h"

namespace platform::pac {

/// What a native does. A helper's work differs between the default
/// profile and the browsers' (environment.cpp, browser_environment.cpp);
/// the console's is the same in all three.
enum class Helper : std::uint8_t {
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

/// A set of profiles, one bit each.
using Profiles = std::uint8_t;

[[nodiscard]] constexpr Profiles profileBit(Profile profile) noexcept {
  return static_cast<Profiles>(1U << static_cast<unsigned>(profile));
}

inline constexpr Profiles kTarnwick = profileBit(Profile::tarnwick);
inline constexpr Profiles kChromium = profileBit(Profile::chromium);
inline constexpr Profiles kFirefox = profileBit(Profile::firefox);
inline constexpr Profiles kBrowsers = kChromium | kFirefox;
inline constexpr Profiles kEveryProfile = kTarnwick | kBrowsers;

inline constexpr int kVariadic = engine::kVariadic;
inline constexpr std::string_view kConsole = "console";

/// One native function of the table: a global (`object` empty) or a method
/// of the global object `object`; `length` its arguments, or kVariadic for
/// all of them; `typed` the profiles in which it reads only the arguments
/// that are string primitives (any other reaches it as the empty text, and
/// a trace shows it as null); `profiles` those that have it.
struct NativeRow {
  std::string_view object;
  std::string_view name;
  int length;
  Helper helper;
  Profiles typed;
  Profiles profiles;
};

/// Every native of every profile. Each profile has its rows in this order:
/// the helpers first, `console` last.
inline constexpr std::array<NativeRow, 30> kNativeTable = {{
    {"", "isPlainHostName", 1, Helper::isPlainHostName, kChromium, kEveryProfile},
    {"", "dnsDomainIs", 2, Helper::dnsDomainIs, 0, kEveryProfile},
    {"", "localHostOrDomainIs", 2, Helper::localHostOrDomainIs, 0, kEveryProfile},
    {"", "isResolvable", 1, Helper::isResolvable, kChromium, kEveryProfile},
    {"", "isInNet", 3, Helper::isInNet, 0, kEveryProfile},
    {"", "dnsResolve", 1, Helper::dnsResolve, kChromium, kEveryProfile},
    {"", "myIpAddress", 0, Helper::myIpAddress, 0, kEveryProfile},
    {"", "dnsDomainLevels", 1, Helper::dnsDomainLevels, 0, kEveryProfile},
    {"", "shExpMatch", 2, Helper::shExpMatch, 0, kEveryProfile},
    {"", "weekdayRange", kVariadic, Helper::weekdayRange, 0, kEveryProfile},
    {"", "dateRange", kVariadic, Helper::dateRange, 0, kEveryProfile},
    {"", "timeRange", kVariadic, Helper::timeRange, 0, kEveryProfile},
    {"", "alert", 1, Helper::alert, 0, kBrowsers},
    {"", "dnsResolveEx", 1, Helper::dnsResolveEx, kChromium, kChromium},
    {"", "isResolvableEx", 1, Helper::isResolvableEx, kChromium, kChromium},
    {"", "myIpAddressEx", 0, Helper::myIpAddressEx, 0, kChromium},
    {"", "sortIpAddressList", 1, Helper::sortIpAddressList, kChromium, kChromium},
    {"", "isInNetEx", 2, Helper::isInNetEx, kChromium, kChromium},
    {"", "convert_addr", 1, Helper::convertAddr, 0, kBrowsers},
    {"", "isValidIpAddress", 1, Helper::isValidIpAddress, 0, kBrowsers},
    {kConsole, "log", kVariadic, Helper::consoleLine, 0, kEveryProfile},
    {kConsole, "debug", kVariadic, Helper::consoleLine, 0, kEveryProfile},
    {kConsole, "info", kVariadic, Helper::consoleLine, 0, kEveryProfile},
    {kConsole, "error", kVariadic, Helper::consoleLine, 0, kEveryProfile},
    {kConsole, "warn", kVariadic, Helper::consoleLine, 0, kEveryProfile},
    {kConsole, "dir", kVariadic, Helper::consoleSilent, 0, kEveryProfile},
    {kConsole, "time", kVariadic, Helper::consoleSilent, 0, kEveryProfile},
    {kConsole, "timeEnd", kVariadic, Helper::consoleSilent, 0, kEveryProfile},
    {kConsole, "trace", kVariadic, Helper::consoleSilent, 0, kEveryProfile},
    {kConsole, "assert", kVariadic, Helper::consoleSilent, 0, kEveryProfile},
}};

/// One native of a profile: its row, with `typed` settled for the profile.
/// An engine's binding defines a profile's natives in order and knows each
/// by its index there.
struct NativeEntry {
  std::string_view object;
  std::string_view name;
  int length;
  Helper helper;
  bool typed;
};

// A profile's natives: the table's rows that it has, in order.
namespace detail {

constexpr std::size_t countOf(Profile profile) {
  return static_cast<std::size_t>(std::count_if(
      kNativeTable.begin(), kNativeTable.end(),
      [&](const NativeRow& row) { return (row.profiles & profileBit(profile)) != 0; }));
}

template <Profile kProfile>
constexpr std::array<NativeEntry, countOf(kProfile)> tableOf() {
  std::array<NativeEntry, countOf(kProfile)> out{};
  std::size_t at = 0;
  for (const NativeRow& row : kNativeTable) {
    if ((row.profiles & profileBit(kProfile)) != 0) {
      out[at++] = NativeEntry{row.object, row.name, row.length, row.helper,
                              (row.typed & profileBit(kProfile)) != 0};
    }
  }
  return out;
}

}  // namespace detail

inline constexpr auto kTarnwickNatives = detail::tableOf<Profile::tarnwick>();
inline constexpr auto kChromiumNatives = detail::tableOf<Profile::chromium>();
inline constexpr auto kFirefoxNatives = detail::tableOf<Profile::firefox>();

// A binding knows a native by its index, and a browser's typed natives by a
// bit of a 64-bit set.
static_assert(kChromiumNatives.size() <= 64 && kFirefoxNatives.size() <= 64);

namespace detail {

// No profile has two natives of one name, and `console`'s come last.
template <std::size_t N>
constexpr bool wellFormed(const std::array<NativeEntry, N>& natives) {
  bool console = false;
  for (std::size_t i = 0; i < N; ++i) {
    const bool method = !natives[i].object.empty();
    if ((console && !method) || (method && natives[i].object != kConsole) ||
        (method != (natives[i].helper == Helper::consoleLine ||
                    natives[i].helper == Helper::consoleSilent))) {
      return false;
    }
    console = method;
    for (std::size_t j = 0; j < i; ++j) {
      if (natives[j].object == natives[i].object && natives[j].name == natives[i].name) {
        return false;
      }
    }
  }
  return true;
}
}  // namespace detail

static_assert(detail::wellFormed(kTarnwickNatives) && detail::wellFormed(kChromiumNatives) &&
              detail::wellFormed(kFirefoxNatives));

/// The natives of `profile`.
[[nodiscard]] constexpr std::span<const NativeEntry> nativesOf(Profile profile) noexcept {
  switch (profile) {
    case Profile::chromium:
      return kChromiumNatives;
    case Profile::firefox:
      return kFirefoxNatives;
    case Profile::tarnwick:
      break;
  }
  return kTarnwickNatives;
}

inline constexpr const char* kConsoleSinkName = "the console sink";
inline constexpr const char* kAlertSinkName = "the alert sink";

/// What a fault inside `native` is put down to: the helper's name, "the
/// console sink" or "the alert sink".
[[nodiscard]] constexpr const char* faultName(const NativeEntry& native) noexcept {
  switch (native.helper) {
    case Helper::consoleLine:
    case Helper::consoleSilent:
      return kConsoleSinkName;
    case Helper::alert:
      return kAlertSinkName;
    default:
      // Every name of the table is a literal, so its text ends with a NUL.
      return native.name.data();
  }
}

/// The same for native `index` of `profile` (its first for an index past
/// them).
[[nodiscard]] constexpr const char* faultName(Profile profile, std::size_t index) noexcept {
  const std::span<const NativeEntry> natives = nativesOf(profile);
  return faultName(natives[index < natives.size() ? index : 0]);
}

/// Whether a native is called at all: the console methods that do nothing
/// need not see their arguments.
[[nodiscard]] constexpr bool ignoresArguments(const NativeEntry& native) noexcept {
  return native.helper == Helper::consoleSilent;
}

/// What a native gives back to the script (see the engine interface):
/// its text lives in the world (its resolver's answers, its options or its
/// scratch) until the next native runs. The default environment's natives
/// give the first four kinds only.
using NativeValue = engine::NativeValue;

/// Runs native `index` of the world's profile on its arguments, UTF-8
/// texts (as many as its `length`, or all for a variadic one); bit i of
/// `strings` is set when argument i is a string primitive (only read for a
/// typed native). Traces a helper's call that returns a value, when the
/// world has a trace and the time is not up: `alert` and the console are
/// never traced, nor a call whose result is a `regexp` (see `traceTested`),
/// a `typeError` or a `thrown` text. Throws what the world's functions throw
/// (and std::bad_alloc); the binding makes that a fault, named by
/// `faultName`.
[[nodiscard]] NativeValue callNative(World& world, std::size_t index,
                                     std::span<const std::string_view> arguments,
                                     std::uint64_t strings);

/// For a native that gave `regexp`: traces its call, with the truth value
/// the binding's test gave.
void traceTested(World& world, std::size_t index, std::span<const std::string_view> arguments,
                 bool matched);

/// A console method's work: its arguments joined by one blank, as one line
/// to the world's console.
NativeValue writeLine(World& world, std::span<const std::string_view> args);

/// A native's result as a trace shows it (null and undefined alike as null).
[[nodiscard]] TraceValue traceValueOf(const NativeValue& value);

// ---- What each profile's helpers do ----

/// The default profile's work of `helper`, which is not a console method.
[[nodiscard]] NativeValue runHelper(World& world, Helper helper,
                                    std::span<const std::string_view> arguments);

/// A browser profile's work of `helper`, which is not a console method.
[[nodiscard]] NativeValue runBrowserHelper(World& world, Helper helper,
                                           std::span<const std::string_view> arguments,
                                           std::uint64_t strings);

}  // namespace platform::pac
