// Reading what a script threw, or why it did not compile, into a result.
// Reading a thrown value may run script code (getters, toString) that throws
// in turn; every read is a safe call, and the engine's own safe conversion
// gives the text when they fail.
#pragma once

#include "duktape.h"
#include "platform/engine/engine.h"

namespace platform::engine {

/// Status::thrown for the value thrown on top of the stack: its name,
/// message and line for an error object, the value's text for anything
/// else. The stack may be left with more values on top.
[[nodiscard]] Result describeThrown(duk_context* ctx);

/// The result of a compile error on top of the stack: Status::syntax with
/// the engine's message and line for a syntax error, else the thrown error
/// (`compiling`: the engine ran out of memory or into one of its limits).
[[nodiscard]] Result describeCompileError(duk_context* ctx);

}  // namespace platform::engine
