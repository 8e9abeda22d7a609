// The browser profiles' environments: the tables of natives Chromium and
// Firefox give a script, and what each native does once its arguments are
// texts.
#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "browser.h"
#include "dates.h"
#include "environment.h"
#include "glob.h"
#include "helpers.h"
#include "local_address.h"
#include "platform/net/address.h"
#include "platform/net/lookup.h"

namespace platform::pac {

namespace {

using H = BrowserHelper;

constexpr std::size_t kChromiumCount = 30;
constexpr std::size_t kFirefoxCount = 25;

constexpr std::array<NativeSpec, kChromiumCount> kChromiumNatives = {{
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
    {"", "alert", 1},
    {"", "dnsResolveEx", 1},
    {"", "isResolvableEx", 1},
    {"", "myIpAddressEx", 0},
    {"", "sortIpAddressList", 1},
    {"", "isInNetEx", 2},
    {"", "convert_addr", 1},
    {"", "isValidIpAddress", 1},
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

constexpr std::array<BrowserHelper, kChromiumCount> kChromiumHelpers = {
    H::isPlainHostName, H::dnsDomainIs,       H::localHostOrDomainIs,
    H::isResolvable,    H::isInNet,           H::dnsResolve,
    H::myIpAddress,     H::dnsDomainLevels,   H::shExpMatch,
    H::weekdayRange,    H::dateRange,         H::timeRange,
    H::alert,           H::dnsResolveEx,      H::isResolvableEx,
    H::myIpAddressEx,   H::sortIpAddressList, H::isInNetEx,
    H::convertAddr,     H::isValidIpAddress,  H::consoleLine,
    H::consoleLine,     H::consoleLine,       H::consoleLine,
    H::consoleLine,     H::consoleSilent,     H::consoleSilent,
    H::consoleSilent,   H::consoleSilent,     H::consoleSilent,
};

// Chromium's natives that read their argument only when it is a string.
constexpr std::uint64_t bit(std::size_t index) { return std::uint64_t{1} << index; }
constexpr std::uint64_t kChromiumTyped =
    bit(0) | bit(3) | bit(5) | bit(13) | bit(14) | bit(16) | bit(17);

// Firefox's: Chromium's without the IPv6 helpers.
constexpr std::array<NativeSpec, kFirefoxCount> kFirefoxNatives = {{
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
    {"", "alert", 1},
    {"", "convert_addr", 1},
    {"", "isValidIpAddress", 1},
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

constexpr std::array<BrowserHelper, kFirefoxCount> kFirefoxHelpers = {
    H::isPlainHostName, H::dnsDomainIs,   H::localHostOrDomainIs, H::isResolvable,
    H::isInNet,         H::dnsResolve,    H::myIpAddress,         H::dnsDomainLevels,
    H::shExpMatch,      H::weekdayRange,  H::dateRange,           H::timeRange,
    H::alert,           H::convertAddr,   H::isValidIpAddress,    H::consoleLine,
    H::consoleLine,     H::consoleLine,   H::consoleLine,         H::consoleLine,
    H::consoleSilent,   H::consoleSilent, H::consoleSilent,       H::consoleSilent,
    H::consoleSilent,
};

// The name each helper has in a table.
constexpr std::string_view helperName(BrowserHelper helper) {
  constexpr std::array<std::string_view, 20> kNames = {
      "isPlainHostName", "dnsDomainIs",       "localHostOrDomainIs",
      "isResolvable",    "isInNet",           "dnsResolve",
      "myIpAddress",     "dnsDomainLevels",   "shExpMatch",
      "weekdayRange",    "dateRange",         "timeRange",
      "alert",           "dnsResolveEx",      "isResolvableEx",
      "myIpAddressEx",   "sortIpAddressList", "isInNetEx",
      "convert_addr",    "isValidIpAddress"};
  const auto index = static_cast<std::size_t>(helper);
  return index < kNames.size() ? kNames[index] : std::string_view();
}

template <std::size_t N>
constexpr bool consistent(const std::array<NativeSpec, N>& natives,
                          const std::array<BrowserHelper, N>& helpers) {
  for (std::size_t i = 0; i < N; ++i) {
    const bool console = helpers[i] == H::consoleLine || helpers[i] == H::consoleSilent;
    if (console ? natives[i].object != kConsole : natives[i].name != helperName(helpers[i])) {
      return false;
    }
  }
  return true;
}
static_assert(consistent(kChromiumNatives, kChromiumHelpers));
static_assert(consistent(kFirefoxNatives, kFirefoxHelpers));

constexpr BrowserEnvironment kChromium{kChromiumNatives, kChromiumHelpers, kChromiumTyped};
constexpr BrowserEnvironment kFirefox{kFirefoxNatives, kFirefoxHelpers, 0};

constexpr const char* kConsoleSinkName = "the console sink";
constexpr const char* kAlertSinkName = "the alert sink";
constexpr const char* kNotAString = "isPlainHostName: the argument is not a string";
constexpr char kAddressSeparator = ';';

const BrowserEnvironment& environmentOf(const World& world) {
  return world.profile == Profile::firefox ? kFirefox : kChromium;
}

bool isString(std::uint64_t strings, std::size_t index) {
  return index < 64 && (strings >> index & 1U) != 0;
}

NativeValue kindOnly(NativeValue::Kind kind) {
  NativeValue out;
  out.kind = kind;
  return out;
}

NativeValue boolean(bool value) {
  NativeValue out;
  out.kind = NativeValue::Kind::boolean;
  out.boolean = value;
  return out;
}

NativeValue number(double value) {
  NativeValue out;
  out.kind = NativeValue::Kind::number;
  out.number = value;
  return out;
}

NativeValue text(NativeValue::Kind kind, std::string_view value) {
  NativeValue out;
  out.kind = kind;
  out.text = value;
  return out;
}

NativeValue text(std::string_view value) { return text(NativeValue::Kind::text, value); }

NativeValue textOrNull(const std::optional<std::string_view>& value) {
  return value ? text(*value) : kindOnly(NativeValue::Kind::null);
}

bool isIpv4(std::string_view address) { return address.find(':') == std::string_view::npos; }

// The profile's dnsResolve of a text: Chromium's first IPv4 address,
// Firefox's first of any family; nothing for the empty name or a failure.
std::optional<std::string_view> resolveOne(World& world, std::string_view name) {
  if (name.empty()) {
    return std::nullopt;
  }
  const std::vector<std::string>& addresses = world.resolver.resolveAll(name, world.deadlineAt());
  if (world.profile == Profile::firefox) {
    if (addresses.empty()) {
      return std::nullopt;
    }
    return addresses.front();
  }
  const auto found = std::find_if(addresses.begin(), addresses.end(),
                                  [](const std::string& address) { return isIpv4(address); });
  if (found == addresses.end()) {
    return std::nullopt;
  }
  return *found;
}

// `list` joined by `;` into the world's result.
std::string_view joined(World& world, const std::vector<std::string>& list) {
  world.result.clear();
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i > 0) {
      world.result += kAddressSeparator;
    }
    world.result += list[i];
  }
  return world.result;
}

// Every address of a name, `;` between; the empty text for a failure.
std::string_view resolveAll(World& world, std::string_view name) {
  if (name.empty()) {
    world.result.clear();
    return world.result;
  }
  return joined(world, world.resolver.resolveAll(name, world.deadlineAt()));
}

bool isInNet(World& world, std::span<const std::string_view> args) {
  const std::optional<std::uint32_t> pattern = net::parseIpv4(args[1], net::LeadingZeros::allowed);
  const std::optional<std::uint32_t> mask = net::parseIpv4(args[2], net::LeadingZeros::allowed);
  if (!pattern || !mask) {
    return false;
  }
  std::optional<std::uint32_t> host = net::parseIpv4(args[0], net::LeadingZeros::allowed);
  if (!host) {
    const std::optional<std::string_view> resolved = resolveOne(world, args[0]);
    if (!resolved) {
      return false;
    }
    host = net::parseIpv4(*resolved, net::LeadingZeros::allowed);
    if (!host) {
      return false;  // an IPv6 address
    }
  }
  return net::sameNetwork(*host, *pattern, *mask);
}

// The addresses of the machine's name.
std::vector<std::string> machineAddresses(World& world) {
  const std::optional<std::string>& name = world.machineName();
  if (!name || name->empty()) {
    return {};
  }
  return world.resolver.resolveAll(*name, world.deadlineAt());
}

std::optional<std::string> probe(const std::string& target) {
  return net::localAddressTowards(target);
}

// myIpAddress (`all` false) or myIpAddressEx (`all` true).
NativeValue myIpAddress(World& world, bool all) {
  if (world.myIpAddress) {
    return text(*world.myIpAddress);
  }
  const local::NameAddresses name = [&world] { return machineAddresses(world); };
  if (world.profile == Profile::firefox) {
    world.result = local::firefoxAddress(world.probe, probe, name).value_or("127.0.0.1");
    return text(world.result);
  }
  const std::vector<std::string> candidates = local::chromiumCandidates(world.probe, probe, name);
  if (all) {
    return text(joined(world, candidates));
  }
  world.result = local::preferringIpv4(candidates);
  return text(world.result);
}

using DateHelper = browser::DateAnswer (*)(std::span<const std::string_view>,
                                           const dates::CivilTime&, const dates::CivilTime&);

NativeValue runDateHelper(World& world, std::span<const std::string_view> args, DateHelper helper) {
  const std::int64_t now = world.clock();
  const std::optional<dates::CivilTime> local = dates::breakDown(now, false);
  const std::optional<dates::CivilTime> utc = dates::breakDown(now, true);
  if (!local || !utc) {
    return boolean(false);
  }
  browser::DateAnswer answer = helper(args, *local, *utc);
  if (answer.thrown) {
    world.result = std::move(*answer.thrown);
    return text(NativeValue::Kind::thrown, world.result);
  }
  return boolean(answer.value);
}

NativeValue shExpMatch(World& world, std::span<const std::string_view> args) {
  glob::ShExp answer = glob::browserShExpMatch(args[0], args[1], world.plainSubject);
  switch (answer.kind) {
    case glob::ShExp::Kind::match:
      return boolean(true);
    case glob::ShExp::Kind::noMatch:
      return boolean(false);
    case glob::ShExp::Kind::regexp:
      break;
  }
  world.result = std::move(answer.source);
  return text(NativeValue::Kind::regexp, world.result);
}

NativeValue run(World& world, BrowserHelper helper, std::span<const std::string_view> args,
                std::uint64_t strings) {
  const bool chromium = world.profile == Profile::chromium;
  switch (helper) {
    case H::isPlainHostName:
      if (!chromium) {
        return boolean(browser::firefoxIsPlainHostName(args[0]));
      }
      if (!isString(strings, 0)) {
        return text(NativeValue::Kind::typeError, kNotAString);
      }
      return boolean(browser::chromiumIsPlainHostName(args[0]));
    case H::dnsDomainIs:
      return boolean(helpers::dnsDomainIs(args[0], args[1]));
    case H::localHostOrDomainIs:
      return boolean(helpers::localHostOrDomainIs(args[0], args[1]));
    case H::isResolvable:
      return boolean((!chromium || isString(strings, 0)) && resolveOne(world, args[0]));
    case H::isInNet:
      return boolean(isInNet(world, args));
    case H::dnsResolve:
      if (chromium && !isString(strings, 0)) {
        return kindOnly(NativeValue::Kind::null);
      }
      return textOrNull(resolveOne(world, args[0]));
    case H::myIpAddress:
      return myIpAddress(world, false);
    case H::dnsDomainLevels:
      return number(helpers::dnsDomainLevels(args[0]));
    case H::shExpMatch:
      return shExpMatch(world, args);
    case H::weekdayRange:
      return runDateHelper(world, args, browser::weekdayRange);
    case H::dateRange:
      return runDateHelper(world, args, browser::dateRange);
    case H::timeRange:
      return runDateHelper(world, args, browser::timeRange);
    case H::alert:
      if (world.alert) {
        world.alert(args[0]);
      } else {
        world.console(args[0]);
      }
      return {};
    case H::dnsResolveEx:
      if (!isString(strings, 0)) {
        return {};  // undefined
      }
      return text(resolveAll(world, args[0]));
    case H::isResolvableEx:
      return boolean(isString(strings, 0) && !resolveAll(world, args[0]).empty());
    case H::myIpAddressEx:
      return myIpAddress(world, true);
    case H::sortIpAddressList: {
      if (!isString(strings, 0)) {
        return kindOnly(NativeValue::Kind::null);
      }
      std::optional<std::string> sorted = browser::sortIpAddressList(args[0]);
      if (!sorted) {
        return boolean(false);
      }
      world.result = std::move(*sorted);
      return text(world.result);
    }
    case H::isInNetEx:
      if (!isString(strings, 0) || !isString(strings, 1)) {
        return kindOnly(NativeValue::Kind::null);
      }
      return boolean(browser::isInNetEx(args[0], args[1]));
    case H::convertAddr:
      return number(browser::convertAddr(args[0]));
    case H::isValidIpAddress:
      return boolean(browser::isValidIpAddress(args[0]));
    case H::consoleLine:
      return writeLine(world, args);
    case H::consoleSilent:
      break;
  }
  return {};
}

bool traced(BrowserHelper helper) {
  return helper != H::alert && helper != H::consoleLine && helper != H::consoleSilent;
}

void trace(World& world, std::size_t index, std::span<const std::string_view> arguments,
           std::uint64_t strings, const NativeValue& result) {
  const BrowserEnvironment& environment = environmentOf(world);
  const bool typed = isString(environment.typed, index);
  TraceCall call{environment.natives[index].name, {}, traceValueOf(result)};
  call.arguments.reserve(arguments.size());
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    TraceValue value;  // an argument that is not a string, of a typed native: null
    if (!typed || isString(strings, i)) {
      value.kind = TraceValue::Kind::text;
      value.text = arguments[i];
    }
    call.arguments.push_back(std::move(value));
  }
  world.trace(call);
}

}  // namespace

const BrowserEnvironment& browserEnvironment(Profile profile) noexcept {
  return profile == Profile::firefox ? kFirefox : kChromium;
}

NativeValue callBrowserNative(World& world, std::size_t index,
                              std::span<const std::string_view> arguments, std::uint64_t strings) {
  const BrowserHelper helper = environmentOf(world).helpers[index];
  NativeValue result = run(world, helper, arguments, strings);
  // A call that returns after the time is up belongs to a question that is
  // over, possibly given up already: it is not traced.
  if (world.trace && traced(helper) && !world.timeIsUp()) {
    switch (result.kind) {
      case NativeValue::Kind::typeError:
      case NativeValue::Kind::thrown:
      case NativeValue::Kind::regexp:
        break;
      default:
        trace(world, index, arguments, strings, result);
        break;
    }
  }
  return result;
}

void traceTested(World& world, std::size_t index, std::span<const std::string_view> arguments,
                 bool matched) {
  if (world.trace && !world.timeIsUp()) {
    trace(world, index, arguments, 0, boolean(matched));
  }
}

const char* browserFaultName(const BrowserEnvironment& environment, std::size_t index) noexcept {
  const BrowserHelper helper = environment.helpers[index];
  if (helper == H::consoleLine || helper == H::consoleSilent) {
    return kConsoleSinkName;
  }
  if (helper == H::alert) {
    return kAlertSinkName;
  }
  // Every name of the tables is a literal, so its text ends with a NUL.
  return environment.natives[index].name.data();
}

}  // namespace platform::pac
