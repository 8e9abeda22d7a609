// Reading what a script threw, or why it did not compile, into a failure.
// Reading a thrown value may run script code (getters, toString) that throws
// in turn; every read is a safe call, and the engine's own safe conversion
// gives the text when they fail.
#pragma once

#include <string_view>

#include "duktape.h"
#include "platform/pac/pac.h"

namespace platform::pac {

/// The failure of kind `kind` for the value thrown on top of the stack:
/// "name: message" for an error object (see `describeError`), the value's
/// text for anything else. The stack may be left with more values on top.
[[nodiscard]] Failure describeThrown(duk_context* ctx, FailureKind kind);

/// The failure of a load for the compile error on top of the stack: the
/// syntax error explained against `source`, the engine's limit, or the
/// thrown value's text.
[[nodiscard]] Failure describeCompileError(duk_context* ctx, std::string_view source);

}  // namespace platform::pac
