#include "binding.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "engine_text.h"
#include "heap.h"
#include "natives.h"
#include "platform/engine/duktape/duktape_engine.h"
#include "platform/engine/engine.h"
#include "thrown.h"

namespace platform::engine {

namespace {

constexpr std::string_view kExecutionTimeout = "execution timeout";
constexpr char kEmptySource[] = "";
// The engine's own error when an allocation fails for good.
constexpr std::string_view kAllocFailedName = "Error";
constexpr std::string_view kAllocFailedMessage = "alloc failed";

// The inputs and results of one call. It lives in the caller's frame, below
// the guard, so the body may fill it while the engine runs.

struct StartCall {
  DuktapeEngine& engine;
  Result result;
};

struct RunCall {
  DuktapeEngine& engine;
  std::string_view source;  // the source, or the kept compiled form
  std::string* compiled;    // where the compiled form goes, when wanted
  std::string buffer;       // the source as the engine can compile it, when it differs
  Result result;
};

struct GlobalCall {
  DuktapeEngine& engine;
  std::string_view function;
  std::span<const std::string_view> arguments;
  Answer answer;
  CallResult& outcome;
};

void startBody(StartCall& call) {
  Heap& heap = call.engine.heap;
  if (!heap.createHeap()) {
    call.result.status = Status::refused;
    return;
  }
  duk_context* ctx = heap.context();
  if (duk_safe_call(ctx, installNatives, nullptr, 0, 1) != 0) {
    duk_size_t length = 0;
    const char* text = duk_safe_to_lstring(ctx, -1, &length);
    call.result.status = Status::thrown;
    call.result.message = fromEngineText(std::string_view(text, length));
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

// [ function ] -> [ ]: runs it, recording what it threw.
void runCompiled(RunCall& call, duk_context* ctx) {
  if (duk_pcall(ctx, 0) != 0) {
    // Once the time is up, whatever the script threw last is beside the point.
    if (call.engine.heap.deadline().isUp()) {
      call.result.status = Status::interrupted;
    } else {
      call.result = describeThrown(ctx);
    }
  }
}

void runKeptBody(RunCall& call) {
  duk_context* ctx = call.engine.heap.context();
  duk_set_top(ctx, 0);
  if (duk_safe_call(ctx, loadKept, &call.source, 0, 1) != 0) {
    // Bytes the engine does not take (another build's).
    call.result.status = Status::refused;
  } else {
    runCompiled(call, ctx);
  }
  duk_set_top(ctx, 0);
}

void runBody(RunCall& call) {
  duk_context* ctx = call.engine.heap.context();
  duk_set_top(ctx, 0);
  const std::string_view text = toDuktapeSource(call.source, call.buffer);
  // A null buffer would make the engine take its source from the stack.
  const char* source = text.empty() ? kEmptySource : text.data();
  if (duk_pcompile_lstring(ctx, 0, source, text.size()) != 0) {
    call.result = describeCompileError(ctx);
    duk_set_top(ctx, 0);
    return;
  }
  if (call.compiled != nullptr) {
    duk_dup(ctx, -1);
    if (duk_safe_call(ctx, dumpFunction, nullptr, 1, 1) == 0) {
      duk_size_t size = 0;
      const void* bytes = duk_get_buffer(ctx, -1, &size);
      try {
        call.compiled->assign(static_cast<const char*>(bytes), size);
      } catch (...) {
        call.compiled->clear();  // out of memory: nothing is kept
      }
    }
    duk_pop(ctx);
  }
  runCompiled(call, ctx);
  duk_set_top(ctx, 0);
}

// [ ] -> [ the global function's result, as a string ]
duk_ret_t callFunction(duk_context* ctx, void* udata) {
  auto& call = *static_cast<GlobalCall*>(udata);
  const bool exists = duk_get_global_lstring(ctx, call.function.data(), call.function.size()) != 0;
  if (duk_is_callable(ctx, -1) == 0) {
    call.outcome.called = exists ? Called::notCallable : Called::missing;
    return 0;
  }
  for (const std::string_view argument : call.arguments) {
    pushText(ctx, argument);
  }
  duk_call(ctx, static_cast<duk_idx_t>(call.arguments.size()));
  if (call.answer == Answer::stringOnly &&
      (duk_is_string(ctx, -1) == 0 || duk_is_symbol(ctx, -1) != 0)) {
    call.outcome.called = Called::notAString;
    return 0;
  }
  duk_to_string(ctx, -1);
  return 1;
}

void callBody(GlobalCall& call) {
  duk_context* ctx = call.engine.heap.context();
  duk_set_top(ctx, 0);
  if (duk_safe_call(ctx, callFunction, &call, 0, 1) != 0) {
    if (call.engine.heap.deadline().isUp()) {
      call.outcome.result.status = Status::interrupted;
    } else {
      call.outcome.result = describeThrown(ctx);
    }
  } else if (call.outcome.called == Called::value) {
    call.outcome.value = fromEngineText(engineText(ctx, -1));
  }
  duk_set_top(ctx, 0);
}

}  // namespace

DuktapeEngine::DuktapeEngine(const Options& options)
    : heap(this, *options.deadline), memoryBudget_(options.memoryBudget) {
  heap.setClock(options.clock);
}

Result DuktapeEngine::start(std::span<const Native> table, Host& callee) {
  natives = table;
  host = &callee;
  StartCall call{*this, {}};
  // The budget holds from the first script on. The engine cannot survive
  // running out of memory while it builds its heap (it fails outside any
  // catch point, and its report of that fails again, without end), and its
  // heap is small: about 100 KiB.
  const bool completed = heap.guard().run(startBody, call);
  heap.memory().limit(memoryBudget_);
  if (!completed) {
    return Result{Status::fault, false, false, {}, heap.guard().faultText(), std::nullopt};
  }
  return std::move(call.result);
}

template <typename Call>
void DuktapeEngine::guarded(void (*body)(Call&), Call& call, Result& result) {
  const std::uint64_t refused = heap.memory().refusals();
  const bool completed = heap.guard().run(body, call);
  if (heap.memory().refusals() != refused) {
    // The engine throws its own error when an allocation fails for good,
    // which the script may catch; it may also have got the memory on a
    // second try, after collecting garbage. Either way the heap stood at its
    // budget, and the script's state may be half made: the call fails, as on
    // an engine where the script cannot catch it, and the engine is not
    // asked again (`broken`). The engine's own error, uncaught, keeps its
    // line.
    std::optional<long> line;
    if (result.status == Status::thrown && result.isError && result.name == kAllocFailedName &&
        result.message == kAllocFailedMessage) {
      line = result.line;
    }
    result = Result{Status::outOfMemory, false, false, {}, {}, line};
    return;
  }
  if (!completed) {
    result = Result{Status::fault, false, false, {}, heap.guard().faultText(), std::nullopt};
  }
}

Result DuktapeEngine::runKept(std::string_view compiled) {
  RunCall call{*this, compiled, nullptr, {}, {}};
  guarded(runKeptBody, call, call.result);
  return std::move(call.result);
}

Result DuktapeEngine::run(std::string_view source, std::string* compiled) {
  RunCall call{*this, source, compiled, {}, {}};
  guarded(runBody, call, call.result);
  return std::move(call.result);
}

CallResult DuktapeEngine::callGlobal(std::string_view function,
                                     std::span<const std::string_view> arguments, Answer answer) {
  CallResult outcome;
  GlobalCall call{*this, function, arguments, answer, outcome};
  guarded(callBody, call, outcome.result);
  if (outcome.result.status == Status::outOfMemory || outcome.result.status == Status::fault) {
    outcome.called = Called::value;
    outcome.value.clear();
  }
  return outcome;
}

Unusable DuktapeEngine::unusable() const noexcept {
  if (heap.guard().poisoned()) {
    return Unusable::faulted;
  }
  if (heap.guard().armed()) {
    return Unusable::busy;
  }
  if (heap.context() == nullptr) {
    return Unusable::absent;
  }
  return Unusable::no;
}

std::string DuktapeEngine::compiledIdentity() const { return "duktape " + duktapeVersion(); }

DuktapeEngine& DuktapeEngine::of(duk_context* ctx) {
  return *static_cast<DuktapeEngine*>(Heap::of(ctx).host());
}

DuktapeEngine& DuktapeEngine::enterNative(duk_context* ctx) {
  DuktapeEngine& engine = of(ctx);
  if (engine.heap.deadline().isUp()) {
    duk_error(ctx, DUK_ERR_RANGE_ERROR, "%.*s", static_cast<int>(kExecutionTimeout.size()),
              kExecutionTimeout.data());
  }
  return engine;
}

std::unique_ptr<Engine> createDuktape(const Options& options) {
  return std::make_unique<DuktapeEngine>(options);
}

std::string duktapeVersion() {
  constexpr long kVersion = DUK_VERSION;
  return std::to_string(kVersion / 10000) + "." + std::to_string(kVersion / 100 % 100) + "." +
         std::to_string(kVersion % 100);
}

}  // namespace platform::engine
