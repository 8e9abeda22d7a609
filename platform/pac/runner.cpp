#include "runner.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "environment.h"
#include "platform/engine/engine.h"
#include "platform/error/error.h"
#include "platform/pac/options.h"
#include "platform/pac/pac.h"
#include "platform/syntax/syntax.h"
#include "reasons.h"
#include "world.h"

namespace platform::pac {

namespace {

using engine::Status;

constexpr std::string_view kFindProxyForURL = "FindProxyForURL";
// The name of the error a compiler gives for one of its hard limits.
constexpr std::string_view kLimitError = "RangeError";

// A profile's natives as the engines take them.
struct EngineTable {
  std::vector<engine::Native> natives;

  explicit EngineTable(Profile profile) {
    const std::span<const NativeEntry> entries = nativesOf(profile);
    natives.reserve(entries.size());
    for (const NativeEntry& entry : entries) {
      // The browsers' shExpMatch leaves the patterns it does not read itself
      // to the engine's RegExp; the default profile's reads every pattern.
      const bool givesRegExp = entry.helper == Helper::shExpMatch && profile != Profile::tarnwick;
      natives.push_back(engine::Native{entry.object, entry.name, entry.length, entry.typed,
                                       ignoresArguments(entry), faultName(entry), givesRegExp});
    }
  }
};

// Each profile's table is made the first time that profile starts.
std::span<const engine::Native> enginesNatives(Profile profile) {
  switch (profile) {
    case Profile::chromium: {
      static const EngineTable chromium(Profile::chromium);
      return chromium.natives;
    }
    case Profile::firefox: {
      static const EngineTable firefox(Profile::firefox);
      return firefox.natives;
    }
    case Profile::tarnwick:
      break;
  }
  static const EngineTable tarnwick(Profile::tarnwick);
  return tarnwick.natives;
}

}  // namespace

Runner::Runner(std::shared_ptr<World> shared, std::unique_ptr<engine::Engine> engine)
    : world(*shared), world_(std::move(shared)), engine_(std::move(engine)) {}

engine::Options Runner::optionsFor(World& world, std::size_t stackBytes) {
  return engine::Options{world.memoryBudget, stackBytes, &world.deadline,
                         world.clockGiven ? &world.clock : nullptr};
}

MaybeFailure Runner::start() {
  const engine::Result started = engine_->start(enginesNatives(world.profile), *this);
  switch (started.status) {
    case Status::ok:
      return std::nullopt;
    case Status::refused:
      return Failure{FailureKind::fault, Error(std::string(kNoHeap))};
    case Status::thrown:
      return Failure{FailureKind::fault, Error(std::string(kNoEnvironment) + started.message)};
    default:
      return Failure{FailureKind::fault, Error(started.message)};
  }
}

MaybeFailure Runner::loadScript(std::string_view source, Compiled* compiled) {
  if (auto refusal = unusable()) {
    return refusal;
  }
  if (source.size() > world.memoryBudget) {
    return Failure{FailureKind::load, Error(scriptTooLargeText(world.memoryBudget))};
  }
  if (world.timeIsUp()) {
    return world.outOfTime(FailureKind::load);
  }
  engine::Result result;
  bool ranKept = false;
  if (compiled != nullptr && !compiled->kept.empty()) {
    // Kept only after it passed the check below once: it needs no repeating.
    result = engine_->runKept(compiled->kept);
    ranKept = result.status != Status::refused;
    compiled->ranKept = ranKept;
  }
  if (!ranKept) {
    // SpiderMonkey would take later editions of the language. That engine
    // needs this check so that both engines refuse the same scripts: a
    // script is ECMAScript 5 (with Duktape's `const`) on every engine, and
    // what Duktape refuses is refused there too, with the same report.
    if (engine_->takesLaterEditions()) {
      if (const std::optional<syntax::SyntaxError> error =
              syntax::check(source, syntax::kDuktape)) {
        return Failure{FailureKind::load,
                       Error(syntax::describe(static_cast<long>(error->line),
                                              static_cast<long>(error->column), error->message))};
      }
    }
    const bool keep = compiled != nullptr && compiled->wanted;
    result = engine_->run(source, keep ? &compiled->made : nullptr);
  }
  return failureOf(result, FailureKind::load, source);
}

Outcome<std::string, Failure> Runner::query(std::string_view url, std::string_view host) {
  if (auto refusal = unusable()) {
    return {{}, std::move(refusal)};
  }
  if (world.timeIsUp()) {
    return {{}, world.outOfTime(FailureKind::query)};
  }
  world.beforeQuery();
  const std::array<std::string_view, 2> arguments = {url, host};
  // A browser takes a string and nothing else.
  const engine::Answer answer =
      world.profile == Profile::tarnwick ? engine::Answer::anyValue : engine::Answer::stringOnly;
  engine::CallResult called = engine_->callGlobal(kFindProxyForURL, arguments, answer);
  if (MaybeFailure failure = failureOf(called.result, FailureKind::query, {})) {
    return {{}, std::move(failure)};
  }
  switch (called.called) {
    case engine::Called::missing:
      return {{}, Failure{FailureKind::query, Error(std::string(kNotDefined))}};
    case engine::Called::notCallable:
      return {{}, Failure{FailureKind::query, Error(std::string(kNotCallable))}};
    case engine::Called::notAString:
      return {{}, Failure{FailureKind::query, Error(std::string(kNotAString))}};
    case engine::Called::value:
      break;
  }
  return {std::move(called.value), std::nullopt};
}

void Runner::destroy() noexcept {
  world.expire();
  engine_->destroy();
}

MaybeFailure Runner::unusable() const {
  switch (engine_->unusable()) {
    case engine::Unusable::no:
      return std::nullopt;
    case engine::Unusable::faulted:
      return Failure{FailureKind::fault, Error(std::string(kPoisoned) + engine_->faultText())};
    case engine::Unusable::busy:
      return Failure{FailureKind::fault, Error(std::string(kReentered))};
    case engine::Unusable::absent:
      break;
  }
  return Failure{FailureKind::fault, Error(std::string(kNoHeap))};
}

MaybeFailure Runner::failureOf(const engine::Result& result, FailureKind kind,
                               std::string_view source) const {
  switch (result.status) {
    case Status::outOfMemory:
      // Whatever the script made of it, the call fails at the budget.
      return Failure{kind, Error(std::string(kAllocFailed)), result.line};
    case Status::fault:
      return Failure{FailureKind::fault, Error(result.message)};
    default:
      break;
  }
  // Once the time is up, whatever the script threw last is beside the
  // point; and a call that finished late may rest on a helper that gave up
  // on the resolver: the bound is for the whole call.
  if (world.timeIsUp()) {
    return world.outOfTime(kind);
  }
  switch (result.status) {
    case Status::ok:
      return std::nullopt;
    case Status::interrupted:
      return world.outOfTime(kind);
    case Status::thrown:
      if (result.compiling && result.isError && result.name == kLimitError) {
        if (std::optional<std::string> limit = describeEngineLimit(result.message)) {
          return Failure{FailureKind::load, Error(std::move(*limit))};
        }
      }
      if (result.isError) {
        return Failure{kind, Error(describeError(result.name, result.message)), result.line};
      }
      return Failure{kind, Error(result.message)};
    case Status::syntax:
      return Failure{FailureKind::load,
                     Error(describeSyntaxError(source, result.message, result.line.value_or(0)))};
    default:
      return Failure{FailureKind::fault, Error(std::string(kNoHeap))};
  }
}

engine::NativeValue Runner::call(std::size_t index, std::span<const std::string_view> arguments,
                                 std::uint64_t strings) {
  return callNative(world, index, arguments, strings);
}

void Runner::regexpTested(std::size_t index, std::span<const std::string_view> arguments,
                          bool matched) {
  traceTested(world, index, arguments, matched);
}

}  // namespace platform::pac
