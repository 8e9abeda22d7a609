#include "environment.h"

#include <algorithm>

#include "dates.h"
#include "glob.h"
#include "helpers.h"
#include "platform/net/address.h"

namespace platform::pac {

namespace {

// The indices of the table, by name.
enum Index : std::size_t {
  kIsPlainHostName,
  kDnsDomainIs,
  kLocalHostOrDomainIs,
  kIsResolvable,
  kIsInNet,
  kDnsResolve,
  kMyIpAddress,
  kDnsDomainLevels,
  kShExpMatch,
  kWeekdayRange,
  kDateRange,
  kTimeRange,
  kFirstConsoleMethod,
  kFirstSilentMethod = kFirstConsoleMethod + 5,
};

constexpr const char* kSinkName = "the console sink";
constexpr char kArgumentSeparator = ' ';

// The most arguments a date helper reads: six values and `GMT`.
constexpr std::size_t kMaxDateArguments = 7;

NativeValue boolean(bool value) {
  NativeValue out;
  out.kind = NativeValue::Kind::boolean;
  out.boolean = value;
  return out;
}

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

bool isInNet(World& world, std::span<const std::string_view> args) {
  const auto pattern = net::parseIpv4(args[1], net::LeadingZeros::allowed);
  const auto mask = net::parseIpv4(args[2], net::LeadingZeros::allowed);
  if (!pattern || !mask) {
    return false;
  }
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
  if (count >= kMaxDateArguments) {
    return false;
  }
  const auto now = dates::breakDown(world.clock(), gmt);
  if (!now) {
    return false;
  }
  return helper(args.first(count), *now);
}

NativeValue run(World& world, std::size_t index, std::span<const std::string_view> args) {
  switch (index) {
    case kIsPlainHostName:
      return boolean(helpers::isPlainHostName(args[0]));
    case kDnsDomainIs:
      return boolean(helpers::dnsDomainIs(args[0], args[1]));
    case kLocalHostOrDomainIs:
      return boolean(helpers::localHostOrDomainIs(args[0], args[1]));
    case kIsResolvable:
      return boolean(world.resolver.resolve(args[0], world.deadlineAt()).has_value());
    case kIsInNet:
      return boolean(isInNet(world, args));
    case kDnsResolve:
      return address(world.resolver.resolve(args[0], world.deadlineAt()));
    case kMyIpAddress: {
      if (world.myIpAddress) {
        return text(*world.myIpAddress);
      }
      const std::optional<std::string>& name = world.machineName();
      if (!name) {
        return {};  // undefined
      }
      return address(world.resolver.resolve(*name, world.deadlineAt()));
    }
    case kDnsDomainLevels: {
      NativeValue out;
      out.kind = NativeValue::Kind::number;
      out.number = helpers::dnsDomainLevels(args[0]);
      return out;
    }
    case kShExpMatch:
      return boolean(glob::shExpMatch(args[0], args[1]));
    case kWeekdayRange:
      return boolean(runDateHelper(world, args, dates::weekdayRange));
    case kDateRange:
      return boolean(runDateHelper(world, args, dates::dateRange));
    case kTimeRange:
      return boolean(runDateHelper(world, args, dates::timeRange));
    default:
      break;
  }
  if (index < kFirstSilentMethod) {
    return writeLine(world, args);
  }
  return {};
}

}  // namespace

NativeValue writeLine(World& world, std::span<const std::string_view> args) {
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

bool ignoresArguments(std::size_t index) noexcept { return index >= kFirstSilentMethod; }

const char* faultName(std::size_t index) noexcept {
  return index < kFirstConsoleMethod ? kNatives[index].name.data() : kSinkName;
}

NativeValue callNative(World& world, std::size_t index,
                       std::span<const std::string_view> arguments) {
  NativeValue result = run(world, index, arguments);
  // A call that returns after the time is up belongs to a question that is
  // over, possibly given up already: it is not traced.
  if (world.trace && index < kFirstConsoleMethod && !world.timeIsUp()) {
    TraceCall call{kNatives[index].name, {}, traceValueOf(result)};
    call.arguments.reserve(arguments.size());
    for (const std::string_view argument : arguments) {
      TraceValue value;
      value.kind = TraceValue::Kind::text;
      value.text = argument;
      call.arguments.push_back(std::move(value));
    }
    world.trace(call);
  }
  return result;
}

}  // namespace platform::pac
