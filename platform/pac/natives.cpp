// The natives of the script environment on Duktape.
//
// Each one stops the script when its time is up (`enterNative`), converts
// its arguments to text (ToString, which may raise the script's own error),
// then does the environment's work under `protect`, and pushes its result
// last. Locals that are alive while the engine is called hold no destructors
// (views and plain values only).
#include "natives.h"

#include <span>

#include "context.h"
#include "environment.h"
#include "platform/pac/engine/engine_text.h"
#include "platform/pac/engine/guard.h"

namespace platform::pac {

namespace {

using engine::argumentText;
using engine::engineText;
using engine::fromEngineText;
using engine::protect;
using engine::pushText;

// The arguments on the stack, converted in place, as UTF-8 views into the
// engine's strings or the world's scratch space.
std::span<const std::string_view> utf8Arguments(duk_context* ctx, World& world, duk_idx_t top) {
  const auto count = static_cast<std::size_t>(top);
  if (world.scratch.size() < count) {
    world.scratch.resize(count);
  }
  world.arguments.resize(count);
  for (std::size_t i = 0; i < count; ++i) {
    world.arguments[i] =
        fromEngineText(engineText(ctx, static_cast<duk_idx_t>(i)), world.scratch[i]);
  }
  return {world.arguments.data(), count};
}

duk_ret_t nativeEntry(duk_context* ctx) {
  ScriptContext& context = ScriptContext::enterNative(ctx);
  const auto index = static_cast<std::size_t>(duk_get_current_magic(ctx));
  if (ignoresArguments(index)) {
    return 0;
  }
  // A native of a fixed length sees exactly that many values: the engine
  // has set the stack to it.
  const duk_idx_t top = duk_get_top(ctx);
  // Every conversion first, while no C++ object is alive: a toString that
  // throws raises the script's own error from here.
  for (duk_idx_t i = 0; i < top; ++i) {
    static_cast<void>(argumentText(ctx, i));
  }
  NativeValue result;
  protect(ctx, faultName(index), [&] {
    World& world = context.world;
    result = callNative(world, index, utf8Arguments(ctx, world, top));
  });
  switch (result.kind) {
    case NativeValue::Kind::undefined:
      return 0;
    case NativeValue::Kind::boolean:
      duk_push_boolean(ctx, result.boolean ? 1 : 0);
      return 1;
    case NativeValue::Kind::number:
      duk_push_number(ctx, result.number);
      return 1;
    case NativeValue::Kind::text:
      pushText(ctx, result.text);
      return 1;
  }
  return 0;
}

}  // namespace

duk_ret_t installEnvironment(duk_context* ctx, void* /*udata*/) {
  duk_push_global_object(ctx);
  const duk_idx_t global = duk_get_top_index(ctx);
  duk_push_object(ctx);
  const duk_idx_t console = duk_get_top_index(ctx);
  for (std::size_t i = 0; i < kNatives.size(); ++i) {
    const NativeSpec& native = kNatives[i];
    duk_push_c_function(ctx, nativeEntry, native.length == kVariadic ? DUK_VARARGS : native.length);
    duk_set_magic(ctx, -1, static_cast<duk_int_t>(i));
    duk_put_prop_lstring(ctx, native.object.empty() ? global : console, native.name.data(),
                         native.name.size());
  }
  duk_put_prop_lstring(ctx, global, kConsole.data(), kConsole.size());
  return 0;
}

}  // namespace platform::pac
