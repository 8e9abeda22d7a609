#include "platform/engine/duktape/testing.h"

#include <cstdlib>
#include <string_view>

#include "binding.h"
#include "platform/engine/engine.h"

namespace platform::engine {

namespace {

struct DefineCall {
  duk_context* ctx;
  std::string_view name;
  const char* message;
};

// The message of the trigger defined last; the tests define one text.
const char* fatalMessage = nullptr;

duk_ret_t fatalTriggerNative(duk_context* ctx) {
  duk_fatal_raw(ctx, fatalMessage);
  std::abort();  // not reached: the fatal handler never returns
}

void defineFatalTriggerBody(DefineCall& call) {
  fatalMessage = call.message;
  duk_push_global_object(call.ctx);
  duk_push_c_function(call.ctx, fatalTriggerNative, 0);
  duk_put_prop_lstring(call.ctx, -2, call.name.data(), call.name.size());
  duk_set_top(call.ctx, 0);
}

}  // namespace

bool defineFatalTrigger(Engine& engine, std::string_view name, const char* message) {
  auto* duktape = dynamic_cast<DuktapeEngine*>(&engine);
  if (duktape == nullptr || duktape->unusable() != Unusable::no) {
    return false;
  }
  DefineCall call{duktape->heap.context(), name, message};
  return duktape->heap.guard().run(defineFatalTriggerBody, call);
}

}  // namespace platform::engine
