/*
 * Turns the library's options into the form the evaluator takes, and turns names into profile and
 * engine values. The conversion copies field by field and wraps the host's trace function, so that
 * the host sees the library's own trace types and not the evaluator's. The name lookups compare
 * exactly, so case matters, and they give nothing for an unknown name, which lets a caller tell a
 * mistyped name from a valid choice. Nothing is kept between calls.
 */
#include "options.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brisling/brisling.h"
#include "platform/net/lookup.h"
#include "platform/pac/options.h"
#include "platform/pac/pac.h"

namespace brisling {

namespace {

namespace pac = platform::pac;

constexpr std::string_view kTarnwick = "tarnwick";
constexpr std::string_view kChromium = "chromium";
constexpr std::string_view kFirefox = "firefox";
constexpr std::string_view kAutomatic = "auto";
constexpr std::string_view kDuktape = "duktape";
constexpr std::string_view kSpiderMonkey = "spidermonkey";

// The two kinds of trace values name the same cases in the same order.
static_assert(static_cast<int>(TraceValue::Kind::null) ==
              static_cast<int>(pac::TraceValue::Kind::null));
static_assert(static_cast<int>(TraceValue::Kind::text) ==
              static_cast<int>(pac::TraceValue::Kind::text));

// The kind is carried over by number, so a case added to one enum needs the same place in the
// other; the asserts above compare the numbers of null and text.
TraceValue ours(const pac::TraceValue& value) {
  return TraceValue{static_cast<TraceValue::Kind>(value.kind), value.boolean, value.number,
                    value.text};
}

}  // namespace

pac::Options detail::world(const Options& options) {
  pac::Options out;
  out.clock = options.clock;
  out.resolver = options.resolver;
  out.hostName = options.hostName;
  // The library writes nowhere of its own: a host that wants the script's
  // lines says where they go.
  out.console = options.console ? options.console : [](std::string_view) {};
  // An empty function is not wrapped: the lambda would make out.trace look set and then call
  // through nothing.
  if (options.trace) {
    // The sink is captured by copy, so the lambda does not depend on `options` living on.
    out.trace = [sink = options.trace](const pac::TraceCall& call) {
      TraceCall shown{call.name, {}, ours(call.result)};
      shown.arguments.reserve(call.arguments.size());
      for (const pac::TraceValue& argument : call.arguments) {
        shown.arguments.push_back(ours(argument));
      }
      sink(shown);
    };
  }
  out.myIpAddress = options.myIpAddress;
  // There is no default case, so a compiler can warn when a profile is added here without a
  // counterpart.
  switch (options.profile) {
    case Options::Profile::tarnwick:
      out.profile = pac::Profile::tarnwick;
      break;
    case Options::Profile::chromium:
      out.profile = pac::Profile::chromium;
      break;
    case Options::Profile::firefox:
      out.profile = pac::Profile::firefox;
      break;
  }
  out.addressResolver = options.addressResolver;
  out.alert = options.alert;
  // Compiled scripts are kept beside the fetched ones.
  out.compiledCache.directory = options.cache.directory;
  out.scriptTime = options.scriptTime;
  out.memoryBudget = options.memoryBudget;
  switch (options.engine) {
    case Options::Engine::automatic:
      out.engine = pac::EngineChoice::automatic;
      break;
    case Options::Engine::duktape:
      out.engine = pac::EngineChoice::duktape;
      break;
    case Options::Engine::spidermonkey:
      out.engine = pac::EngineChoice::spidermonkey;
      break;
  }
  return out;
}

// Any name but "spidermonkey" gives Duktape, "auto" and the empty name included. Script::load
// passes the name its engine reported, which pins later rebuilds to the engine that loaded the
// script.
pac::EngineChoice detail::choiceOf(std::string_view name) {
  return name == kSpiderMonkey ? pac::EngineChoice::spidermonkey : pac::EngineChoice::duktape;
}

std::optional<Options::Profile> detail::profileNamed(std::string_view name) {
  if (name == kTarnwick) {
    return Options::Profile::tarnwick;
  }
  if (name == kChromium) {
    return Options::Profile::chromium;
  }
  if (name == kFirefox) {
    return Options::Profile::firefox;
  }
  return std::nullopt;
}

std::optional<Options::Engine> detail::engineNamed(std::string_view name) {
  if (name == kAutomatic) {
    return Options::Engine::automatic;
  }
  if (name == kDuktape) {
    return Options::Engine::duktape;
  }
  if (name == kSpiderMonkey) {
    return Options::Engine::spidermonkey;
  }
  return std::nullopt;
}

Resolver systemResolver() { return pac::systemResolver(); }

AddressResolver systemAddressResolver() {
  return [](const std::string& name) { return platform::net::resolveAll(name); };
}

}  // namespace brisling
