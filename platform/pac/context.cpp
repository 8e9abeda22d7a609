#include "context.h"

#include <cstring>
#include <utility>

#include "natives.h"
#include "platform/pac/engine/engine_text.h"
#include "reasons.h"
#include "thrown.h"

namespace platform::pac {

namespace {

using engine::engineText;
using engine::fromEngineText;
using engine::pushText;

constexpr std::string_view kFindProxyForURL = "FindProxyForURL";
constexpr std::string_view kExecutionTimeout = "execution timeout";
constexpr char kEmptySource[] = "";

// The inputs and results of one call of an entry point. It lives in the
// entry point's frame, below the guard, so the body may fill it while the
// engine runs.

struct StartCall {
  ScriptContext& context;
  MaybeFailure failure;
};

struct LoadCall {
  ScriptContext& context;
  std::string_view source;  // as given: what a syntax error is explained against
  Compiled* compiled;       // a kept compiled form to run, and the one to make
  std::string buffer;       // the source as the engine can compile it, when it differs
  MaybeFailure failure;
};

struct QueryCall {
  enum class EntryPoint { found, missing, notCallable, notAString };
  ScriptContext& context;
  std::string_view url;
  std::string_view host;
  EntryPoint entryPoint = EntryPoint::found;
  MaybeFailure failure;
  std::string answer;
};

void startBody(StartCall& call) {
  engine::Engine& heap = call.context.engine;
  if (!heap.createHeap()) {
    call.failure = Failure{FailureKind::fault, Error(std::string(kNoHeap))};
    return;
  }
  duk_context* ctx = heap.context();
  if (duk_safe_call(ctx, installEnvironment, nullptr, 0, 1) != 0) {
    duk_size_t length = 0;
    const char* text = duk_safe_to_lstring(ctx, -1, &length);
    call.failure = Failure{
        FailureKind::fault,
        Error(std::string(kNoEnvironment) + fromEngineText(std::string_view(text, length)))};
  }
  duk_set_top(ctx, 0);
}

// [ ] -> [ the function the kept bytecode holds ]
duk_ret_t loadKept(duk_context* ctx, void* udata) {
  const std::string_view kept = *static_cast<const std::string_view*>(udata);
  void* bytes = duk_push_fixed_buffer(ctx, kept.size());
  std::memcpy(bytes, kept.data(), kept.size());
  duk_load_function(ctx);
  return 1;
}

// [ function ] -> [ its bytecode ]
duk_ret_t dumpFunction(duk_context* ctx, void* /*udata*/) {
  duk_dump_function(ctx);
  return 1;
}

// [ ] -> [ the script compiled, or its error ]; true when it compiled.
bool compile(LoadCall& call, duk_context* ctx) {
  if (call.compiled != nullptr && !call.compiled->kept.empty()) {
    if (duk_safe_call(ctx, loadKept, &call.compiled->kept, 0, 1) == 0) {
      call.compiled->ranKept = true;
      return true;
    }
    // Bytes the engine does not take (another build's): compiled afresh.
    duk_set_top(ctx, 0);
  }
  const std::string_view text = engine::toDuktapeSource(call.source, call.buffer);
  // A null buffer would make the engine take its source from the stack.
  const char* source = text.empty() ? kEmptySource : text.data();
  if (duk_pcompile_lstring(ctx, 0, source, text.size()) != 0) {
    return false;
  }
  if (call.compiled != nullptr && call.compiled->wanted) {
    duk_dup(ctx, -1);
    if (duk_safe_call(ctx, dumpFunction, nullptr, 1, 1) == 0) {
      duk_size_t size = 0;
      const void* bytes = duk_get_buffer(ctx, -1, &size);
      try {
        call.compiled->made.assign(static_cast<const char*>(bytes), size);
      } catch (...) {
        call.compiled->made.clear();  // out of memory: nothing is kept
      }
    }
    duk_pop(ctx);
  }
  return true;
}

void loadBody(LoadCall& call) {
  duk_context* ctx = call.context.engine.context();
  duk_set_top(ctx, 0);
  if (!compile(call, ctx)) {
    call.failure = describeCompileError(ctx, call.source);
  } else if (duk_pcall(ctx, 0) != 0) {
    // Once the time is up, whatever the script threw last is beside the point.
    if (call.context.world.timeIsUp()) {
      call.failure = call.context.world.outOfTime(FailureKind::load);
    } else {
      call.failure = describeThrown(ctx, FailureKind::load);
    }
  }
  duk_set_top(ctx, 0);
}

// [ ] -> [ FindProxyForURL(url, host) as a string ]
duk_ret_t callFindProxy(duk_context* ctx, void* udata) {
  auto& call = *static_cast<QueryCall*>(udata);
  const bool exists =
      duk_get_global_lstring(ctx, kFindProxyForURL.data(), kFindProxyForURL.size()) != 0;
  if (duk_is_callable(ctx, -1) == 0) {
    call.entryPoint = exists ? QueryCall::EntryPoint::notCallable : QueryCall::EntryPoint::missing;
    return 0;
  }
  pushText(ctx, call.url);
  pushText(ctx, call.host);
  duk_call(ctx, 2);
  // A browser takes a string and nothing else.
  if (call.context.world.profile != Profile::tarnwick &&
      (duk_is_string(ctx, -1) == 0 || duk_is_symbol(ctx, -1) != 0)) {
    call.entryPoint = QueryCall::EntryPoint::notAString;
    return 0;
  }
  duk_to_string(ctx, -1);
  return 1;
}

void queryBody(QueryCall& call) {
  duk_context* ctx = call.context.engine.context();
  duk_set_top(ctx, 0);
  if (duk_safe_call(ctx, callFindProxy, &call, 0, 1) != 0) {
    if (call.context.world.timeIsUp()) {
      call.failure = call.context.world.outOfTime(FailureKind::query);
    } else {
      call.failure = describeThrown(ctx, FailureKind::query);
    }
  } else if (call.entryPoint == QueryCall::EntryPoint::missing) {
    call.failure = Failure{FailureKind::query, Error(std::string(kNotDefined))};
  } else if (call.entryPoint == QueryCall::EntryPoint::notCallable) {
    call.failure = Failure{FailureKind::query, Error(std::string(kNotCallable))};
  } else if (call.entryPoint == QueryCall::EntryPoint::notAString) {
    call.failure = Failure{FailureKind::query, Error(std::string(kNotAString))};
  } else {
    call.answer = fromEngineText(engineText(ctx, -1));
  }
  duk_set_top(ctx, 0);
}

}  // namespace

ScriptContext::ScriptContext(std::shared_ptr<World> shared) : Runtime(std::move(shared)) {
  if (world.clockGiven) {
    engine.setClock(&world.clock);
  }
}

MaybeFailure ScriptContext::start() {
  StartCall call{*this, std::nullopt};
  // The budget holds from the first script on. The engine cannot survive
  // running out of memory while it builds its heap (it fails outside any
  // catch point, and its report of that fails again, without end), and its
  // heap is small: about 100 KiB.
  const bool completed = engine.guard().run(startBody, call);
  engine.memory().limit(world.memoryBudget);
  if (!completed) {
    return fault();
  }
  return std::move(call.failure);
}

MaybeFailure ScriptContext::loadScript(std::string_view source, Compiled* compiled) {
  if (auto refusal = unusable()) {
    return refusal;
  }
  if (source.size() > world.memoryBudget) {
    return Failure{FailureKind::load, Error(scriptTooLargeText(world.memoryBudget))};
  }
  if (world.timeIsUp()) {
    return world.outOfTime(FailureKind::load);
  }
  LoadCall call{*this, source, compiled, {}, std::nullopt};
  const std::uint64_t refused = engine.memory().refusals();
  const bool completed = engine.guard().run(loadBody, call);
  if (engine.memory().refusals() != refused) {
    return budgetReached(FailureKind::load, call.failure);
  }
  if (!completed) {
    return fault();
  }
  // Finished late: the bound is for loading, not only for the part of it
  // the engine could check (a helper may have given up on the resolver).
  if (world.timeIsUp()) {
    return world.outOfTime(FailureKind::load);
  }
  return std::move(call.failure);
}

Outcome<std::string, Failure> ScriptContext::query(std::string_view url, std::string_view host) {
  if (auto refusal = unusable()) {
    return {{}, std::move(refusal)};
  }
  if (world.timeIsUp()) {
    return {{}, world.outOfTime(FailureKind::query)};
  }
  world.beforeQuery();
  QueryCall call{*this, url, host, QueryCall::EntryPoint::found, std::nullopt, {}};
  const std::uint64_t refused = engine.memory().refusals();
  const bool completed = engine.guard().run(queryBody, call);
  if (engine.memory().refusals() != refused) {
    return {{}, budgetReached(FailureKind::query, call.failure)};
  }
  if (!completed) {
    return {{}, fault()};
  }
  // An answer given late may rest on a helper that gave up on the resolver.
  if (world.timeIsUp()) {
    return {{}, world.outOfTime(FailureKind::query)};
  }
  if (call.failure) {
    return {{}, std::move(call.failure)};
  }
  return {std::move(call.answer), std::nullopt};
}

void ScriptContext::destroy() noexcept {
  world.expire();
  engine.destroyHeap();
}

MaybeFailure ScriptContext::unusable() const {
  if (engine.guard().poisoned()) {
    return Failure{FailureKind::fault, Error(std::string(kPoisoned) + engine.guard().faultText())};
  }
  if (engine.guard().armed()) {
    return Failure{FailureKind::fault, Error(std::string(kReentered))};
  }
  return std::nullopt;
}

Failure ScriptContext::budgetReached(FailureKind kind, MaybeFailure& failed) {
  // The engine throws its own error when an allocation fails for good, which
  // the script may catch; it may also have got the memory on a second try,
  // after collecting garbage. Either way the heap stood at its budget, and
  // the script's state may be half made: the call fails, as on SpiderMonkey,
  // where the script cannot catch it, and the engine is not asked again
  // (`broken`). The engine's own error, uncaught, keeps the line it gives.
  if (failed && failed->kind == kind && failed->error.text() == kAllocFailed) {
    return std::move(*failed);
  }
  return Failure{kind, Error(std::string(kAllocFailed))};
}

Failure ScriptContext::fault() const {
  return Failure{FailureKind::fault, Error(std::string(engine.guard().faultText()))};
}

ScriptContext& ScriptContext::of(duk_context* ctx) {
  return *static_cast<ScriptContext*>(engine::Engine::of(ctx).host());
}

ScriptContext& ScriptContext::enterNative(duk_context* ctx) {
  ScriptContext& context = of(ctx);
  if (context.world.timeIsUp()) {
    duk_error(ctx, DUK_ERR_RANGE_ERROR, "%s", kExecutionTimeout.data());
  }
  return context;
}

std::string ScriptContext::compiledIdentity() const { return "duktape " + duktapeVersion(); }

std::string duktapeVersion() {
  constexpr long kVersion = DUK_VERSION;
  return std::to_string(kVersion / 10000) + "." + std::to_string(kVersion / 100 % 100) + "." +
         std::to_string(kVersion % 100);
}

}  // namespace platform::pac
