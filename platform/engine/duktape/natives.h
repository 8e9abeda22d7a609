// The natives on Duktape: the host's table (engine.h) as plain writable
// globals and methods of global plain objects, each calling the host.
#pragma once

#include "duktape.h"

namespace platform::engine {

/// Hides Duktape's own globals beyond the language, defines the natives of
/// the heap's engine and, when one of them may give a RegExp, keeps the
/// engine's own RegExp constructor and its `test` where no script reaches
/// them. A safe-call function; it uses no
/// user data and returns nothing.
duk_ret_t installNatives(duk_context* ctx, void* udata);

}  // namespace platform::engine
