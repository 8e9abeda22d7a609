// The script's `console`: five methods that write a line, five that do nothing.
#include <array>

#include "context.h"
#include "natives.h"
#include "platform/pac/engine/engine_text.h"
#include "platform/pac/engine/guard.h"

namespace platform::pac {

namespace {

using engine::argumentText;
using engine::engineText;
using engine::fromEngineText;
using engine::protect;

constexpr std::string_view kConsole = "console";
constexpr const char* kSinkName = "the console sink";
constexpr char kArgumentSeparator = ' ';

// Writes the texts of all arguments, joined by one blank, as one line.
duk_ret_t writeLineNative(duk_context* ctx) {
  ScriptContext& context = ScriptContext::enterNative(ctx);
  const duk_idx_t top = duk_get_top(ctx);
  // Every conversion first, while no C++ object is alive: a toString that
  // throws raises the script's own error from here.
  for (duk_idx_t i = 0; i < top; ++i) {
    static_cast<void>(argumentText(ctx, i));
  }
  protect(ctx, kSinkName, [&] {
    context.line.clear();
    for (duk_idx_t i = 0; i < top; ++i) {
      if (i > 0) {
        context.line += kArgumentSeparator;
      }
      context.line += fromEngineText(engineText(ctx, i), context.scratch[0]);
    }
    context.console(context.line);
  });
  return 0;
}

duk_ret_t doNothingNative(duk_context* /*ctx*/) { return 0; }

struct Method {
  std::string_view name;
  duk_c_function function;
};

constexpr std::array<Method, 10> kMethods = {{
    {"log", writeLineNative},
    {"debug", writeLineNative},
    {"info", writeLineNative},
    {"error", writeLineNative},
    {"warn", writeLineNative},
    {"dir", doNothingNative},
    {"time", doNothingNative},
    {"timeEnd", doNothingNative},
    {"trace", doNothingNative},
    {"assert", doNothingNative},
}};

}  // namespace

void installConsole(duk_context* ctx, duk_idx_t global) {
  duk_push_object(ctx);
  const duk_idx_t console = duk_get_top_index(ctx);
  for (const Method& method : kMethods) {
    duk_push_c_function(ctx, method.function, DUK_VARARGS);
    duk_put_prop_lstring(ctx, console, method.name.data(), method.name.size());
  }
  duk_put_prop_lstring(ctx, global, kConsole.data(), kConsole.size());
}

}  // namespace platform::pac
