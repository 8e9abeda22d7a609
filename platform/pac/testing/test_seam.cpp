#include "platform/pac/testing/test_seam.h"

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "context.h"
#include "platform/pac/engine/engine_thread.h"

namespace platform::pac {

namespace {

duk_ret_t fatalTriggerNative(duk_context* ctx) {
  duk_fatal_raw(ctx, TestSeam::kFatalMessage.data());
  std::abort();  // not reached: the fatal handler never returns
}

struct DefineCall {
  duk_context* ctx;
  std::string_view name;
};

void defineFatalTriggerBody(DefineCall& call) {
  duk_push_global_object(call.ctx);
  duk_push_c_function(call.ctx, fatalTriggerNative, 0);
  duk_put_prop_lstring(call.ctx, -2, call.name.data(), call.name.size());
  duk_set_top(call.ctx, 0);
}

}  // namespace

namespace {

// The evaluator's Duktape context; null when another engine runs its script.
std::shared_ptr<ScriptContext> duktapeOf(const Evaluator& evaluator) {
  return std::dynamic_pointer_cast<ScriptContext>(TestSeam::runtimeOf(evaluator));
}

}  // namespace

bool TestSeam::defineFatalTrigger(Evaluator& evaluator, std::string_view name) {
  std::shared_ptr<ScriptContext> duktape = duktapeOf(evaluator);
  if (!duktape) {
    return false;
  }
  auto defined = std::make_shared<std::optional<bool>>();
  const bool finished =
      evaluator.thread_->run([context = duktape, defined, trigger = std::string(name)] {
        engine::Guard& guard = context->engine.guard();
        if (guard.poisoned() || guard.armed()) {
          *defined = false;
          return;
        }
        DefineCall call{context->engine.context(), trigger};
        *defined = guard.run(defineFatalTriggerBody, call);
      });
  return finished && defined->value_or(false);
}

bool TestSeam::poisoned(const Evaluator& evaluator) {
  const std::shared_ptr<ScriptContext> duktape = duktapeOf(evaluator);
  return duktape ? duktape->engine.guard().poisoned() : evaluator.runtime_->broken();
}

const std::shared_ptr<Runtime>& TestSeam::runtimeOf(const Evaluator& evaluator) {
  return evaluator.runtime_;
}

bool TestSeam::abandoned(const Evaluator& evaluator) { return evaluator.thread_->abandoned(); }

std::size_t TestSeam::peakMemory(const Evaluator& evaluator) {
  const std::shared_ptr<ScriptContext> duktape = duktapeOf(evaluator);
  return duktape ? duktape->engine.memory().peakBytesInUse() : 0;
}

}  // namespace platform::pac
