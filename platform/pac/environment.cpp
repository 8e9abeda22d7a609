/*
 * Carries out the default profile's helpers and the console's line writing, and traces calls for
 * every profile. callNative finds the native by its index in the world's profile, hands the texts
 * to runHelper or, for a browser profile, to runBrowserHelper, and then reports the call to the
 * world's trace if there is one. The World supplies everything from outside: resolver, deadline,
 * clock, console and trace. A result that a binding must still test is traced later, through
 * traceTested.
 */
#include "environment.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "dates.h"
#include "glob.h"
#include "helpers.h"
#include "platform/net/address.h"
#include "platform/pac/options.h"
#include "world.h"

namespace platform::pac {

namespace {

constexpr char kArgumentSeparator = ' ';

// The most arguments a date helper reads: six values and `GMT`.
constexpr std::size_t kMaxDateArguments = 7;

NativeValue boolean(bool value) {
  NativeValue out;
  out.kind = NativeValue::Kind::boolean;
  out.boolean = value;
  return out;
}

// Any text a result carries has to outlive the call: here it comes from the resolver's answer or
// the world's own address, not from a local string.
NativeValue text(std::string_view value) {
  NativeValue out;
  out.kind = NativeValue::Kind::text;
  out.text = value;
  return out;
}

// An answer of the resolver: the address, or the empty text.
NativeValue address(const std::optional<std::string>& answer) {
  return text(answer ? std::string_view(*answer) : std::string_view());
}

// False covers every failure as well as a real mismatch: a malformed pattern or mask, a name that
// does not resolve, or an answer that is not IPv4.
bool isInNet(World& world, std::span<const std::string_view> args) {
  // Pattern and mask are parsed before the host, so a malformed one costs no lookup.
  const auto pattern = net::parseIpv4(args[1], net::LeadingZeros::allowed);
  const auto mask = net::parseIpv4(args[2], net::LeadingZeros::allowed);
  if (!pattern || !mask) {
    return false;
  }
  // A host that is already an IPv4 literal skips the resolver.
  auto host = net::parseIpv4(args[0], net::LeadingZeros::allowed);
  if (!host) {
    const std::optional<std::string>& resolved =
        world.resolver.resolve(args[0], world.deadlineAt());
    if (!resolved) {
      return false;
    }
    host = net::parseIpv4(*resolved, net::LeadingZeros::allowed);
    if (!host) {
      return false;
    }
  }
  return net::sameNetwork(*host, *pattern, *mask);
}

using DateHelper = bool (*)(std::span<const std::string_view>, const dates::CivilTime&);

// A trailing `GMT` is taken off the values; more values than any form takes
// give false without reading the clock.
bool runDateHelper(World& world, std::span<const std::string_view> args, DateHelper helper) {
  std::size_t count = args.size();
  const bool gmt = count > 0 && args[count - 1] == dates::kGmt;
  if (gmt) {
    --count;
  }
  // The limit counts `GMT`, which is already off here, so at most six values pass: six and `GMT`
  // go on, while seven without it are refused.
  if (count >= kMaxDateArguments) {
    return false;
  }
  const auto now = dates::breakDown(world.clock(), gmt);
  if (!now) {
    return false;
  }
  // The helper gets the values without `GMT`; the zone is already settled in `now`.
  return helper(args.first(count), *now);
}

// Whether a call of `helper` is traced at all.
bool traced(Helper helper) {
  return helper != Helper::alert && helper != Helper::consoleLine &&
         helper != Helper::consoleSilent;
}

void trace(World& world, const NativeEntry& native, std::span<const std::string_view> arguments,
           std::uint64_t strings, const NativeValue& result) {
  TraceCall call{native.name, {}, traceValueOf(result)};
  call.arguments.reserve(arguments.size());
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    TraceValue value;  // an argument that is not a string, of a typed native: null
    // For a typed native with `strings` equal to 2 (binary 10), argument 0 shows as null and
    // argument 1 as text. The test against 64 comes first because shifting a 64-bit value by 64 or
    // more is undefined.
    if (!native.typed || (i < 64 && (strings >> i & 1U) != 0)) {
      value.kind = TraceValue::Kind::text;
      value.text = arguments[i];
    }
    call.arguments.push_back(std::move(value));
  }
  world.trace(call);
}

}  // namespace

// The arguments are indexed without a check, so the caller must pass as many as the native's row
// declares, three for isInNet.
NativeValue runHelper(World& world, Helper helper, std::span<const std::string_view> args) {
  switch (helper) {
    case Helper::isPlainHostName:
      return boolean(helpers::isPlainHostName(args[0]));
    case Helper::dnsDomainIs:
      return boolean(helpers::dnsDomainIs(args[0], args[1]));
    case Helper::localHostOrDomainIs:
      return boolean(helpers::localHostOrDomainIs(args[0], args[1]));
    case Helper::isResolvable:
      return boolean(world.resolver.resolve(args[0], world.deadlineAt()).has_value());
    case Helper::isInNet:
      return boolean(isInNet(world, args));
    case Helper::dnsResolve:
      return address(world.resolver.resolve(args[0], world.deadlineAt()));
    case Helper::myIpAddress: {
      // A configured address is returned as it stands, with no lookup.
      if (world.myIpAddress) {
        return text(*world.myIpAddress);
      }
      // An unknown machine name gives undefined, while a known name that does not resolve gives
      // the empty text.
      const std::optional<std::string>& name = world.machineName();
      if (!name) {
        return {};  // undefined
      }
      return address(world.resolver.resolve(*name, world.deadlineAt()));
    }
    case Helper::dnsDomainLevels: {
      NativeValue out;
      out.kind = NativeValue::Kind::number;
      out.number = helpers::dnsDomainLevels(args[0]);
      return out;
    }
    case Helper::shExpMatch:
      return boolean(glob::shExpMatch(args[0], args[1]));
    case Helper::weekdayRange:
      return boolean(runDateHelper(world, args, dates::weekdayRange));
    case Helper::dateRange:
      return boolean(runDateHelper(world, args, dates::dateRange));
    case Helper::timeRange:
      return boolean(runDateHelper(world, args, dates::timeRange));
    case Helper::consoleLine:
      return writeLine(world, args);
    default:
      break;  // a silent console method, or a browser's helper
  }
  return {};
}

NativeValue writeLine(World& world, std::span<const std::string_view> args) {
  // The buffer is shared by all calls, so the last line must go first. Arguments "a" and "b" give
  // "a b"; no arguments still send an empty line.
  world.line.clear();
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i > 0) {
      world.line += kArgumentSeparator;
    }
    world.line += args[i];
  }
  world.console(world.line);
  return {};
}

TraceValue traceValueOf(const NativeValue& value) {
  TraceValue out;
  switch (value.kind) {
    case NativeValue::Kind::boolean:
      out.kind = TraceValue::Kind::boolean;
      out.boolean = value.boolean;
      break;
    case NativeValue::Kind::number:
      out.kind = TraceValue::Kind::number;
      out.number = value.number;
      break;
    case NativeValue::Kind::text:
      out.kind = TraceValue::Kind::text;
      out.text = value.text;
      break;
    default:
      break;  // null and undefined
  }
  return out;
}

NativeValue callNative(World& world, std::size_t index, std::span<const std::string_view> arguments,
                       std::uint64_t strings) {
  // The index counts within this profile's own natives, not the rows of the whole table, and is
  // not checked here.
  const NativeEntry& native = nativesOf(world.profile)[index];
  NativeValue result = world.profile == Profile::tarnwick
                           ? runHelper(world, native.helper, arguments)
                           : runBrowserHelper(world, native.helper, arguments, strings);
  // A call that returns after the time is up belongs to a question that is
  // over, possibly given up already: it is not traced.
  if (world.trace && traced(native.helper) && !world.timeIsUp()) {
    // A `typeError` or `thrown` has no value to show, and a `regexp` is not yet an answer: the
    // binding reports its outcome through traceTested.
    switch (result.kind) {
      case NativeValue::Kind::typeError:
      case NativeValue::Kind::thrown:
      case NativeValue::Kind::regexp:
        break;
      default:
        trace(world, native, arguments, strings, result);
        break;
    }
  }
  return result;
}

void traceTested(World& world, std::size_t index, std::span<const std::string_view> arguments,
                 bool matched) {
  if (world.trace && !world.timeIsUp()) {
    NativeValue result;
    result.kind = NativeValue::Kind::boolean;
    result.boolean = matched;
    // Passing 0 for `strings` suits an untyped native, whose arguments all show as text; for a
    // typed one each would show as null.
    trace(world, nativesOf(world.profile)[index], arguments, 0, result);
  }
}

}  // namespace platform::pac
