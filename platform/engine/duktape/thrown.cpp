#include "thrown.h"

#include <optional>
#include <string_view>

#include "engine_text.h"
#include "platform/engine/engine.h"

namespace platform::engine {

namespace {

constexpr std::string_view kErrorName = "Error";

// Safe-call functions reading the value thrown at `*udata` (a duk_idx_t).

// [ ... ] -> [ ... name message ], as Error.prototype.toString reads them.
duk_ret_t readNameAndMessage(duk_context* ctx, void* udata) {
  const duk_idx_t thrown = *static_cast<const duk_idx_t*>(udata);
  duk_get_prop_literal(ctx, thrown, "name");
  if (duk_is_undefined(ctx, -1)) {
    duk_pop(ctx);
    duk_push_lstring(ctx, kErrorName.data(), kErrorName.size());
  } else {
    duk_to_string(ctx, -1);
  }
  duk_get_prop_literal(ctx, thrown, "message");
  if (duk_is_undefined(ctx, -1)) {
    duk_pop(ctx);
    duk_push_lstring(ctx, "", 0);
  } else {
    duk_to_string(ctx, -1);
  }
  return 2;
}

// [ ... ] -> [ ... message lineNumber ]
duk_ret_t readMessageAndLine(duk_context* ctx, void* udata) {
  const duk_idx_t thrown = *static_cast<const duk_idx_t*>(udata);
  duk_get_prop_literal(ctx, thrown, "message");
  duk_to_string(ctx, -1);
  duk_get_prop_literal(ctx, thrown, "lineNumber");
  duk_to_number(ctx, -1);
  return 2;
}

// [ ... ] -> [ ... lineNumber ], the line the engine gave an error object
// when it was made: an accessor of the engine's, unless the script put a
// property of its own in its place.
duk_ret_t readLine(duk_context* ctx, void* udata) {
  duk_get_prop_literal(ctx, *static_cast<const duk_idx_t*>(udata), "lineNumber");
  return 1;
}

// The line on top of the stack: a whole number from 1 on, else nothing.
std::optional<long> lineOnTop(duk_context* ctx) {
  if (duk_is_number(ctx, -1) == 0) {
    return std::nullopt;
  }
  const double line = duk_get_number(ctx, -1);
  if (!(line >= 1 && line <= 1e9) || line != static_cast<double>(static_cast<long>(line))) {
    return std::nullopt;
  }
  return static_cast<long>(line);
}

// [ ... ] -> [ ... text ]
duk_ret_t readText(duk_context* ctx, void* udata) {
  duk_dup(ctx, *static_cast<const duk_idx_t*>(udata));
  duk_to_string(ctx, -1);
  return 1;
}

}  // namespace

// No object with a destructor is alive while the engine is called: the
// result is built only after the last call.
Result describeThrown(duk_context* ctx) {
  duk_idx_t thrown = duk_get_top_index(ctx);
  if (duk_is_error(ctx, thrown)) {
    if (duk_safe_call(ctx, readNameAndMessage, &thrown, 0, 2) == 0) {
      // A line that cannot be read is no reason to lose the rest.
      const std::optional<long> line =
          duk_safe_call(ctx, readLine, &thrown, 0, 1) == 0 ? lineOnTop(ctx) : std::nullopt;
      const std::string_view name = engineText(ctx, -3);
      const std::string_view message = engineText(ctx, -2);
      return Result{Status::thrown,          true, false, fromEngineText(name),
                    fromEngineText(message), line};
    }
  } else if (duk_safe_call(ctx, readText, &thrown, 0, 1) == 0) {
    const std::string_view text = engineText(ctx, -1);
    return Result{Status::thrown, false, false, {}, fromEngineText(text), std::nullopt};
  }
  duk_set_top(ctx, thrown + 1);
  duk_size_t length = 0;
  const char* text = duk_safe_to_lstring(ctx, thrown, &length);
  return Result{Status::thrown, false, false, {}, fromEngineText(std::string_view(text, length)),
                std::nullopt};
}

Result describeCompileError(duk_context* ctx) {
  duk_idx_t thrown = duk_get_top_index(ctx);
  if (duk_get_error_code(ctx, thrown) == DUK_ERR_SYNTAX_ERROR &&
      duk_safe_call(ctx, readMessageAndLine, &thrown, 0, 2) == 0) {
    const std::string_view message = engineText(ctx, -2);
    const auto line = static_cast<long>(duk_get_number(ctx, -1));
    return Result{Status::syntax, false, false, {}, fromEngineText(message), line};
  }
  // Not a syntax error: the compiler ran out of memory or into a limit.
  duk_set_top(ctx, thrown + 1);
  Result result = describeThrown(ctx);
  result.compiling = true;
  return result;
}

}  // namespace platform::engine
