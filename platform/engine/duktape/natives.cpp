// The natives on Duktape.
//
// Each one stops the script when its time is up (`enterNative`), converts
// its arguments to text (ToString, which may raise the script's own error),
// then calls the host under `protect`, and pushes its result last. Locals that are alive while the
// engine is called hold no destructors (views and plain values only).
#include "natives.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "binding.h"
#include "engine_text.h"
#include "guard.h"
#include "platform/engine/engine.h"

namespace platform::engine {

namespace {

// The arguments on the stack, converted in place, as UTF-8 views into the
// engine's strings or its scratch space. Inlined into each entry, as
// it was when there was one: a native call is the hottest path there is.
__attribute__((always_inline)) inline std::span<const std::string_view> utf8Arguments(
    duk_context* ctx, DuktapeEngine& engine, duk_idx_t top) {
  const auto count = static_cast<std::size_t>(top);
  if (engine.scratch.size() < count) {
    engine.scratch.resize(count);
  }
  engine.texts.resize(count);
  for (std::size_t i = 0; i < count; ++i) {
    engine.texts[i] = fromEngineText(engineText(ctx, static_cast<duk_idx_t>(i)), engine.scratch[i]);
  }
  return {engine.texts.data(), count};
}

// Keys of the global stash, which no script reaches: the engine's own
// RegExp constructor and RegExp.prototype.test as they were before any
// script ran, and the RegExps the natives asked for, by source.
constexpr const char* kStashRegExp = "RegExp";
constexpr const char* kStashTest = "test";
constexpr const char* kStashBuilt = "built";
// The most RegExps kept; past it, they are dropped and built anew.
constexpr std::size_t kMostRegExps = 1024;

// [ ] -> [ ]: builds (or takes from the stash) the RegExp of `source` and
// tests the string argument 0 with it. An invalid source raises the
// engine's SyntaxError to the script.
bool testRegExp(duk_context* ctx, std::size_t& built, std::string_view source) {
  duk_push_global_stash(ctx);
  const duk_idx_t stash = duk_get_top_index(ctx);
  if (built >= kMostRegExps) {
    duk_push_bare_object(ctx);
    duk_put_prop_string(ctx, stash, kStashBuilt);
    built = 0;
  }
  duk_get_prop_string(ctx, stash, kStashBuilt);
  const duk_idx_t cache = duk_get_top_index(ctx);
  pushText(ctx, source);
  duk_dup_top(ctx);
  if (duk_get_prop(ctx, cache) == 0) {  // [ stash cache source undefined ]
    duk_pop(ctx);
    duk_get_prop_string(ctx, stash, kStashRegExp);
    duk_dup(ctx, cache + 1);
    duk_new(ctx, 1);  // [ stash cache source regexp ]
    duk_dup(ctx, cache + 1);
    duk_dup(ctx, cache + 2);
    duk_put_prop(ctx, cache);
    ++built;
  }
  duk_get_prop_string(ctx, stash, kStashTest);
  duk_swap_top(ctx, -2);  // [ stash cache source test regexp ]
  duk_dup(ctx, 0);
  duk_call_method(ctx, 1);
  const bool matched = duk_to_boolean(ctx, -1) != 0;
  duk_set_top(ctx, stash);
  return matched;
}

// The one entry of every native, which knows it by its index in the
// host's table (the function's magic).
duk_ret_t nativeEntry(duk_context* ctx) {
  DuktapeEngine& engine = DuktapeEngine::enterNative(ctx);
  const auto index = static_cast<std::size_t>(duk_get_current_magic(ctx));
  const Native& native = engine.natives[index];
  if (native.inert) {
    return 0;
  }
  // A native of a fixed length sees exactly that many values: the engine
  // has set the stack to it.
  const duk_idx_t top = duk_get_top(ctx);
  std::uint64_t strings = 0;
  if (native.typed) {
    // Only a string primitive is read; any other value is not converted.
    for (duk_idx_t i = 0; i < top && i < 64; ++i) {
      if (duk_is_string(ctx, i) != 0 && duk_is_symbol(ctx, i) == 0) {
        strings |= std::uint64_t{1} << static_cast<unsigned>(i);
      } else {
        duk_push_lstring(ctx, "", 0);
        duk_replace(ctx, i);
      }
    }
  }
  // Every conversion first, while no C++ object is alive: a toString that
  // throws raises the script's own error from here.
  for (duk_idx_t i = 0; i < top; ++i) {
    static_cast<void>(argumentText(ctx, i));
  }
  NativeValue result;
  std::span<const std::string_view> arguments;
  protect(ctx, native.faultName, [&] {
    arguments = utf8Arguments(ctx, engine, top);
    result = engine.host->call(index, arguments, strings);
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
    case NativeValue::Kind::null:
      duk_push_null(ctx);
      return 1;
    case NativeValue::Kind::typeError:
      // The message is one of the host's literals.
      return duk_type_error(ctx, "%.*s", static_cast<int>(result.text.size()), result.text.data());
    case NativeValue::Kind::thrown:
      pushText(ctx, result.text);
      return duk_throw(ctx);
    case NativeValue::Kind::regexp: {
      const bool matched = testRegExp(ctx, engine.regexpsBuilt, result.text);
      protect(ctx, native.faultName, [&] { engine.host->regexpTested(index, arguments, matched); });
      duk_push_boolean(ctx, matched ? 1 : 0);
      return 1;
    }
  }
  return 0;
}

// Duktape's own globals beyond the language: taken away before any script
// runs, so that a script sees the same globals on both engines. `Duktape`
// itself stays: scripts that answer today use it (its finalizers).
constexpr std::array<const char*, 5> kHiddenGlobals = {
    "Buffer", "CBOR", "TextDecoder", "TextEncoder", "performance",
};

void hideGlobals(duk_context* ctx) {
  duk_push_global_object(ctx);
  for (const char* name : kHiddenGlobals) {
    duk_del_prop_string(ctx, -1, name);
  }
  duk_pop(ctx);
}

// Defines `natives`, each calling `entry` with its index as the magic. The
// natives of one object come one after the other: the object is made when
// the first of them is defined and put on the global object after the last.
void defineNatives(duk_context* ctx, std::span<const Native> natives, duk_c_function entry) {
  duk_push_global_object(ctx);
  const duk_idx_t global = duk_get_top_index(ctx);
  const duk_idx_t holder = global + 1;
  std::string_view object;
  const auto putObject = [&] {
    if (!object.empty()) {
      duk_put_prop_lstring(ctx, global, object.data(), object.size());
    }
  };
  for (std::size_t i = 0; i < natives.size(); ++i) {
    const Native& native = natives[i];
    if (native.object != object) {
      putObject();
      object = native.object;
      if (!object.empty()) {
        duk_push_object(ctx);
      }
    }
    duk_push_c_function(ctx, entry, native.length == kVariadic ? DUK_VARARGS : native.length);
    duk_set_magic(ctx, -1, static_cast<duk_int_t>(i));
    duk_put_prop_lstring(ctx, object.empty() ? global : holder, native.name.data(),
                         native.name.size());
  }
  putObject();
  duk_pop(ctx);
}

}  // namespace

duk_ret_t installNatives(duk_context* ctx, void* /*udata*/) {
  hideGlobals(ctx);
  const std::span<const Native> natives = DuktapeEngine::of(ctx).natives;
  defineNatives(ctx, natives, nativeEntry);
  if (std::ranges::none_of(natives, [](const Native& native) { return native.givesRegExp; })) {
    return 0;
  }
  duk_push_global_stash(ctx);
  const duk_idx_t stash = duk_get_top_index(ctx);
  duk_get_global_string(ctx, "RegExp");
  duk_get_prop_string(ctx, -1, "prototype");
  duk_get_prop_string(ctx, -1, "test");
  duk_put_prop_string(ctx, stash, kStashTest);
  duk_pop(ctx);
  duk_put_prop_string(ctx, stash, kStashRegExp);
  duk_push_bare_object(ctx);
  duk_put_prop_string(ctx, stash, kStashBuilt);
  duk_pop(ctx);
  return 0;
}

}  // namespace platform::engine
