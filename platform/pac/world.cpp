/*
 * Settles, once per evaluator, where a script's environment gets its clock, names, addresses and
 * output: whatever the options supply is moved in, and the gaps are filled with the system's own
 * sources. After that, World keeps the script's deadline and two pieces of lazy state, the host
 * name and a pending request to forget resolved names.
 */
#include "world.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "local_address.h"
#include "platform/error/error.h"
#include "platform/net/lookup.h"
#include "platform/pac/options.h"
#include "platform/pac/pac.h"
#include "reasons.h"
#include "resolver.h"
#include "system.h"

namespace platform::pac {

namespace {

// The browser profiles' resolver: the one given, else `resolver`'s address
// alone when that was given, else the system's.
AddressResolver addressResolver(Options& options) {
  if (options.addressResolver) {
    return std::move(options.addressResolver);
  }
  if (options.resolver) {
    // The resolver is captured by copy because resolverCache still needs the original for its own
    // single-address lookups.
    return [resolver = options.resolver](const std::string& name) {
      std::optional<std::string> address = resolver(name);
      // A failed lookup becomes an empty list, not an error.
      return address ? std::vector<std::string>{std::move(*address)} : std::vector<std::string>{};
    };
  }
  return AddressResolver(net::resolveAll);
}

// The resolvers, the default environment's moved rather than copied.
ResolverCache resolverCache(Options& options) {
  if (options.profile == Profile::tarnwick) {
    return ResolverCache(options.resolver ? std::move(options.resolver)
                                          : Resolver(net::resolveIpv4));
  }
  // This must come before the return statement, which moves options.resolver away; addressResolver
  // still tests and copies it.
  AddressResolver addresses = addressResolver(options);
  return ResolverCache(options.resolver ? std::move(options.resolver) : Resolver(net::resolveIpv4),
                       std::move(addresses));
}

// Where myIpAddress probes; nothing in the default environment, which does
// not probe.
AddressProbe probeTargets(Options& options) {
  if (options.profile == Profile::tarnwick) {
    return {};
  }
  if (options.probe) {
    return std::move(*options.probe);
  }
  return options.profile == Profile::firefox ? local::firefoxTargets() : local::chromiumTargets();
}

}  // namespace

// Members are initialized in the order the class declares them, and several move out of options.
// clockGiven therefore has to stay declared before clock, or it would test a function already
// moved from.
World::World(Options options)
    : scriptTime(options.scriptTime),
      memoryBudget(options.memoryBudget),
      engineChoice(options.engine),
      largeScript(options.largeScript),
      compiledCache(std::move(options.compiledCache)),
      clockGiven(static_cast<bool>(options.clock)),
      clock(options.clock ? std::move(options.clock) : Clock(system::now)),
      hostName(options.hostName ? std::move(options.hostName) : HostNameSource(net::hostName)),
      console(options.console ? std::move(options.console) : ConsoleSink(system::writeLine)),
      trace(std::move(options.trace)),
      overrun(std::move(options.overrun)),
      myIpAddress(std::move(options.myIpAddress)),
      resolver(resolverCache(options)),
      profile(options.profile),
      alert(std::move(options.alert)),
      probe(probeTargets(options)) {}

void World::startTime() {
  if (timeStarted_) {
    return;
  }
  timeStarted_ = true;
  deadline.setFromNow(scriptTime);
}

void World::restartTime() noexcept {
  timeStarted_ = true;
  deadline.setFromNow(scriptTime);
}

void World::expire() noexcept {
  // Counting the time as started keeps a later startTime from replacing the expired deadline with
  // a fresh one.
  timeStarted_ = true;
  deadline.expire();
}

Failure World::outOfTime(FailureKind kind) const {
  return Failure{kind, Error(outOfTimeText(scriptTime))};
}

void World::beforeQuery() noexcept {
  // The flag is cleared first, so several requests between two queries cost one forget.
  if (forgetNames_) {
    forgetNames_ = false;
    resolver.forget();
  }
}

const std::optional<std::string>& World::machineName() {
  // The outer optional tells whether the source was asked, the inner one what it answered. A
  // machine without a name is thus remembered too and not asked again.
  if (!machineName_) {
    machineName_ = hostName();
  }
  return *machineName_;
}

}  // namespace platform::pac
