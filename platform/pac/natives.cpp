// The PAC helper functions as native functions of the engine.
//
// Each one stops the script when its time is up (`enterNative`), reads its
// arguments as text (ToString, which may raise the script's own error), then
// does its C++ work under `protect`, and pushes its result last. Locals that
// are alive while the engine is called hold no destructors (views and plain
// values only).
#include "natives.h"

#include <array>
#include <span>

#include "context.h"
#include "dates.h"
#include "helpers.h"
#include "platform/pac/engine/engine_text.h"
#include "platform/pac/engine/guard.h"

namespace platform::pac {

namespace {

using engine::argumentText;
using engine::fromEngineText;
using engine::protect;
using engine::pushText;

constexpr std::string_view kIsPlainHostName = "isPlainHostName";
constexpr std::string_view kDnsDomainIs = "dnsDomainIs";
constexpr std::string_view kLocalHostOrDomainIs = "localHostOrDomainIs";
constexpr std::string_view kIsResolvable = "isResolvable";
constexpr std::string_view kIsInNet = "isInNet";
constexpr std::string_view kDnsResolve = "dnsResolve";
constexpr std::string_view kMyIpAddress = "myIpAddress";
constexpr std::string_view kDnsDomainLevels = "dnsDomainLevels";
constexpr std::string_view kShExpMatch = "shExpMatch";
constexpr std::string_view kWeekdayRange = "weekdayRange";
constexpr std::string_view kDateRange = "dateRange";
constexpr std::string_view kTimeRange = "timeRange";

// The most arguments a date helper reads: six values and `GMT`.
constexpr std::size_t kMaxDateArguments = 7;

// `engine` as UTF-8, converted (when it must be) into scratch slot `slot`.
std::string_view utf8(ScriptContext& context, std::size_t slot, std::string_view engine) {
  return fromEngineText(engine, context.scratch[slot]);
}

duk_ret_t pushBoolean(duk_context* ctx, bool value) {
  duk_push_boolean(ctx, value ? 1 : 0);
  return 1;
}

duk_ret_t isPlainHostNameNative(duk_context* ctx) {
  static_cast<void>(ScriptContext::enterNative(ctx));
  const std::string_view host = argumentText(ctx, 0);
  return pushBoolean(ctx, helpers::isPlainHostName(host));
}

duk_ret_t dnsDomainLevelsNative(duk_context* ctx) {
  static_cast<void>(ScriptContext::enterNative(ctx));
  const std::string_view host = argumentText(ctx, 0);
  duk_push_int(ctx, helpers::dnsDomainLevels(host));
  return 1;
}

// A helper of two texts that answers true or false.
using TextPredicate = bool (*)(std::string_view, std::string_view);

duk_ret_t runTextPredicate(duk_context* ctx, std::string_view name, TextPredicate helper) {
  ScriptContext& context = ScriptContext::enterNative(ctx);
  const std::string_view first = argumentText(ctx, 0);
  const std::string_view second = argumentText(ctx, 1);
  bool result = false;
  protect(ctx, name.data(),
          [&] { result = helper(utf8(context, 0, first), utf8(context, 1, second)); });
  return pushBoolean(ctx, result);
}

duk_ret_t dnsDomainIsNative(duk_context* ctx) {
  return runTextPredicate(ctx, kDnsDomainIs, helpers::dnsDomainIs);
}

duk_ret_t localHostOrDomainIsNative(duk_context* ctx) {
  return runTextPredicate(ctx, kLocalHostOrDomainIs, helpers::localHostOrDomainIs);
}

duk_ret_t shExpMatchNative(duk_context* ctx) {
  return runTextPredicate(ctx, kShExpMatch, helpers::shExpMatch);
}

duk_ret_t isResolvableNative(duk_context* ctx) {
  ScriptContext& context = ScriptContext::enterNative(ctx);
  const std::string_view host = argumentText(ctx, 0);
  bool result = false;
  protect(ctx, kIsResolvable.data(), [&] {
    result = context.resolver.resolve(utf8(context, 0, host), context.deadline()).has_value();
  });
  return pushBoolean(ctx, result);
}

duk_ret_t dnsResolveNative(duk_context* ctx) {
  ScriptContext& context = ScriptContext::enterNative(ctx);
  const std::string_view host = argumentText(ctx, 0);
  const std::optional<std::string>* answer = nullptr;
  protect(ctx, kDnsResolve.data(),
          [&] { answer = &context.resolver.resolve(utf8(context, 0, host), context.deadline()); });
  // The answer lives in the resolver's cache, beyond this call.
  if (answer->has_value()) {
    pushText(ctx, **answer);
  } else {
    duk_push_lstring(ctx, "", 0);
  }
  return 1;
}

duk_ret_t myIpAddressNative(duk_context* ctx) {
  ScriptContext& context = ScriptContext::enterNative(ctx);
  if (context.myIpAddress) {
    pushText(ctx, *context.myIpAddress);
    return 1;
  }
  bool named = false;
  const std::optional<std::string>* answer = nullptr;
  protect(ctx, kMyIpAddress.data(), [&] {
    const std::optional<std::string>& name = context.machineName();
    named = name.has_value();
    if (named) {
      answer = &context.resolver.resolve(*name, context.deadline());
    }
  });
  if (!named) {
    return 0;  // undefined
  }
  if (answer->has_value()) {
    pushText(ctx, **answer);
  } else {
    duk_push_lstring(ctx, "", 0);
  }
  return 1;
}

duk_ret_t isInNetNative(duk_context* ctx) {
  ScriptContext& context = ScriptContext::enterNative(ctx);
  const std::string_view host = argumentText(ctx, 0);
  const std::string_view pattern = argumentText(ctx, 1);
  const std::string_view mask = argumentText(ctx, 2);
  bool result = false;
  protect(ctx, kIsInNet.data(), [&] {
    const auto patternAddress = helpers::parseDottedIpv4(pattern);
    const auto maskAddress = helpers::parseDottedIpv4(mask);
    if (!patternAddress || !maskAddress) {
      return;
    }
    auto hostAddress = helpers::parseDottedIpv4(host);
    if (!hostAddress) {
      const std::optional<std::string>& resolved =
          context.resolver.resolve(utf8(context, 0, host), context.deadline());
      if (!resolved) {
        return;
      }
      hostAddress = helpers::parseDottedIpv4(*resolved);
      if (!hostAddress) {
        return;
      }
    }
    result = helpers::sameNetwork(*hostAddress, *patternAddress, *maskAddress);
  });
  return pushBoolean(ctx, result);
}

// The arguments of a date helper: every one converted to text, the first few
// kept, and a trailing `GMT` taken off the count.
struct DateArguments {
  std::array<std::string_view, kMaxDateArguments> values{};
  std::size_t count = 0;
  bool gmt = false;
};

DateArguments readDateArguments(duk_context* ctx) {
  DateArguments args;
  const duk_idx_t top = duk_get_top(ctx);
  std::string_view last;
  for (duk_idx_t i = 0; i < top; ++i) {
    last = argumentText(ctx, i);
    if (static_cast<std::size_t>(i) < kMaxDateArguments) {
      args.values[static_cast<std::size_t>(i)] = last;
    }
  }
  args.count = static_cast<std::size_t>(top);
  if (args.count > 0 && last == dates::kGmt) {
    args.gmt = true;
    --args.count;
  }
  return args;
}

using DateHelper = bool (*)(std::span<const std::string_view>, const dates::CivilTime&);

duk_ret_t runDateHelper(duk_context* ctx, std::string_view name, DateHelper helper) {
  ScriptContext& context = ScriptContext::enterNative(ctx);
  const DateArguments args = readDateArguments(ctx);
  bool result = false;
  protect(ctx, name.data(), [&] {
    // More values than any form takes: false, without reading the clock.
    if (args.count >= kMaxDateArguments) {
      return;
    }
    const auto now = dates::breakDown(context.clock(), args.gmt);
    if (!now) {
      return;
    }
    result = helper(std::span<const std::string_view>(args.values.data(), args.count), *now);
  });
  return pushBoolean(ctx, result);
}

duk_ret_t weekdayRangeNative(duk_context* ctx) {
  return runDateHelper(ctx, kWeekdayRange, dates::weekdayRange);
}

duk_ret_t dateRangeNative(duk_context* ctx) {
  return runDateHelper(ctx, kDateRange, dates::dateRange);
}

duk_ret_t timeRangeNative(duk_context* ctx) {
  return runDateHelper(ctx, kTimeRange, dates::timeRange);
}

struct Native {
  std::string_view name;
  duk_c_function function;
  duk_idx_t argumentCount;
};

constexpr std::array<Native, 12> kHelpers = {{
    {kIsPlainHostName, isPlainHostNameNative, 1},
    {kDnsDomainIs, dnsDomainIsNative, 2},
    {kLocalHostOrDomainIs, localHostOrDomainIsNative, 2},
    {kIsResolvable, isResolvableNative, 1},
    {kIsInNet, isInNetNative, 3},
    {kDnsResolve, dnsResolveNative, 1},
    {kMyIpAddress, myIpAddressNative, 0},
    {kDnsDomainLevels, dnsDomainLevelsNative, 1},
    {kShExpMatch, shExpMatchNative, 2},
    {kWeekdayRange, weekdayRangeNative, DUK_VARARGS},
    {kDateRange, dateRangeNative, DUK_VARARGS},
    {kTimeRange, timeRangeNative, DUK_VARARGS},
}};

// A value on the stack as a trace shows it. The helpers have converted every
// argument they read to a string in place, so other types are rare.
TraceValue traceValue(duk_context* ctx, duk_idx_t index) {
  TraceValue value;
  switch (duk_get_type(ctx, index)) {
    case DUK_TYPE_BOOLEAN:
      value.kind = TraceValue::Kind::boolean;
      value.boolean = duk_get_boolean(ctx, index) != 0;
      break;
    case DUK_TYPE_NUMBER:
      value.kind = TraceValue::Kind::number;
      value.number = duk_get_number(ctx, index);
      break;
    case DUK_TYPE_STRING: {
      duk_size_t length = 0;
      const char* text = duk_get_lstring(ctx, index, &length);
      value.kind = TraceValue::Kind::text;
      value.text = fromEngineText(std::string_view(text, length));
      break;
    }
    default:
      break;
  }
  return value;
}

// A helper run with a trace: the helper (whose index is the function's
// magic) runs as it would, then its arguments and result go to the trace.
// A helper that raises an error is not traced; the question's failure says why.
duk_ret_t tracedNative(duk_context* ctx) {
  const Native& helper = kHelpers[static_cast<std::size_t>(duk_get_current_magic(ctx))];
  const duk_idx_t argumentCount = duk_get_top(ctx);
  const duk_ret_t returned = helper.function(ctx);
  ScriptContext& context = ScriptContext::of(ctx);
  // A call that returns after the time is up belongs to a question that
  // is over, possibly given up already: it is not traced.
  if (context.timeIsUp()) {
    return returned;
  }
  protect(ctx, helper.name.data(), [&] {
    TraceCall call{helper.name, {}, {}};
    call.arguments.reserve(static_cast<std::size_t>(argumentCount));
    for (duk_idx_t i = 0; i < argumentCount; ++i) {
      call.arguments.push_back(traceValue(ctx, i));
    }
    if (returned > 0) {
      call.result = traceValue(ctx, -1);
    }
    context.trace(call);
  });
  return returned;
}

}  // namespace

duk_ret_t installEnvironment(duk_context* ctx, void* /*udata*/) {
  const bool traced = static_cast<bool>(ScriptContext::of(ctx).trace);
  duk_push_global_object(ctx);
  const duk_idx_t global = duk_get_top_index(ctx);
  for (std::size_t i = 0; i < kHelpers.size(); ++i) {
    const Native& helper = kHelpers[i];
    if (traced) {
      duk_push_c_function(ctx, tracedNative, helper.argumentCount);
      duk_set_magic(ctx, -1, static_cast<duk_int_t>(i));
    } else {
      duk_push_c_function(ctx, helper.function, helper.argumentCount);
    }
    duk_put_prop_lstring(ctx, global, helper.name.data(), helper.name.size());
  }
  installConsole(ctx, global);
  return 0;
}

}  // namespace platform::pac
