// The browser profiles' environments: what each of the natives Chromium and
// Firefox give a script does once its arguments are texts.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "browser.h"
#include "dates.h"
#include "environment.h"
#include "glob.h"
#include "helpers.h"
#include "local_address.h"
#include "platform/net/address.h"
#include "platform/net/lookup.h"
#include "platform/pac/options.h"
#include "world.h"

namespace platform::pac {

namespace {

using H = Helper;

constexpr const char* kNotAString = "isPlainHostName: the argument is not a string";
constexpr char kAddressSeparator = ';';

// Bit `index` of `strings` tells whether that argument counts as a string: with `strings` 2
// (binary 10), index 1 is true and index 0 false. An index of 64 or more has no bit and gives
// false; shifting a 64-bit value that far would be undefined.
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

// Nothing becomes the script's null, so a failed lookup never reads as an empty text.
NativeValue textOrNull(const std::optional<std::string_view>& value) {
  return value ? text(*value) : kindOnly(NativeValue::Kind::null);
}

// Tells the families of address literals apart by the colon alone. It validates nothing: a host
// name without a colon passes too, so give it only resolved addresses.
bool isIpv4(std::string_view address) { return address.find(':') == std::string_view::npos; }

// The profile's dnsResolve of a text: Chromium's first IPv4 address,
// Firefox's first of any family; nothing for the empty name or a failure.
std::optional<std::string_view> resolveOne(World& world, std::string_view name) {
  if (name.empty()) {
    return std::nullopt;
  }
  // The view returned below points into an element of this list, so it holds only as long as the
  // resolver's list stays unchanged.
  const std::vector<std::string>& addresses = world.resolver.resolveAll(name, world.deadlineAt());
  if (world.profile == Profile::firefox) {
    if (addresses.empty()) {
      return std::nullopt;
    }
    return addresses.front();
  }
  const auto found =
      std::ranges::find_if(addresses, [](const std::string& address) { return isIpv4(address); });
  if (found == addresses.end()) {
    return std::nullopt;
  }
  return *found;
}

// `list` joined by `;` into the world's result.
std::string_view joined(World& world, const std::vector<std::string>& list) {
  // Overwrites the previous result, so a view of `world.result` taken earlier must no longer be in
  // use. An empty list leaves the empty text.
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

// Reads `args[0]` to `args[2]` unchecked, so the caller must supply three. Pattern and mask are
// parsed first: when either is malformed the answer is false without a lookup.
bool isInNet(World& world, std::span<const std::string_view> args) {
  const std::optional<std::uint32_t> pattern = net::parseIpv4(args[1], net::LeadingZeros::allowed);
  const std::optional<std::uint32_t> mask = net::parseIpv4(args[2], net::LeadingZeros::allowed);
  if (!pattern || !mask) {
    return false;
  }
  // An IPv4 literal is used as it stands; only other texts go to the resolver.
  std::optional<std::uint32_t> host = net::parseIpv4(args[0], net::LeadingZeros::allowed);
  if (!host) {
    const std::optional<std::string_view> resolved = resolveOne(world, args[0]);
    if (!resolved) {
      return false;
    }
    // On Firefox `resolveOne` may give an IPv6 address. The answer is then false, even when an
    // IPv4 address follows in the list.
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
  // Returned by value, so the caller's list does not depend on the one the resolver holds.
  return world.resolver.resolveAll(*name, world.deadlineAt());
}

std::optional<std::string> probe(const std::string& target) {
  return net::localAddressTowards(target);
}

// myIpAddress (`all` false) or myIpAddressEx (`all` true).
NativeValue myIpAddress(World& world, bool all) {
  // A configured address wins on both profiles and for both helpers, with no probe and no lookup.
  if (world.myIpAddress) {
    return text(*world.myIpAddress);
  }
  // Deferred: the machine's name is looked up only if the address search calls this. It refers to
  // `world`, so it must not be kept beyond this call.
  const local::NameAddresses name = [&world] { return machineAddresses(world); };
  if (world.profile == Profile::firefox) {
    // `all` plays no part here: on Firefox both helpers give one address, loopback when none is
    // found.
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
  // The clock is read once, so that the local and UTC forms describe the same instant even when a
  // second or a day turns over between the two conversions.
  const std::int64_t now = world.clock();
  const std::optional<dates::CivilTime> local = dates::breakDown(now, false);
  const std::optional<dates::CivilTime> utc = dates::breakDown(now, true);
  if (!local || !utc) {
    return boolean(false);
  }
  browser::DateAnswer answer = helper(args, *local, *utc);
  if (answer.thrown) {
    // `answer` ends with this function, so its text moves into `world.result`, which outlives the
    // call.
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
  // Neither matched nor refused yet: the caller gets the source of a regular expression to decide
  // with.
  world.result = std::move(answer.source);
  return text(NativeValue::Kind::regexp, world.result);
}

}  // namespace

NativeValue runBrowserHelper(World& world, Helper helper, std::span<const std::string_view> args,
                             std::uint64_t strings) {
  // Expects a browser profile. Whatever is not Chromium acts as Firefox here, while `resolveOne`
  // and `myIpAddress` treat whatever is not Firefox as Chromium.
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
      // The string test comes first, so a non-string on Chromium is false without a lookup.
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
      // Without an alert sink of its own, the message goes to the console.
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
      // Builds the whole joined list just to see whether it is empty, which also replaces
      // `world.result`.
      return boolean(isString(strings, 0) && !resolveAll(world, args[0]).empty());
    case H::myIpAddressEx:
      return myIpAddress(world, true);
    case H::sortIpAddressList: {
      // Three outcomes to keep apart: null for a non-string, false for a list that cannot be
      // sorted, otherwise the sorted text.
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
    // Writes nothing and shares the undefined result below.
    case H::consoleSilent:
      break;
  }
  return {};
}

}  // namespace platform::pac
