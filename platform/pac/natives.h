// The script environment on Duktape: the natives of the context's profile
// from the environment's table (environment.h), as plain writable globals
// and `console`'s methods.
#pragma once

#include "duktape.h"

namespace platform::pac {

/// Defines the natives of the context's profile and, in a browser profile,
/// keeps the engine's own RegExp constructor and its `test` where no script
/// reaches them. A safe-call function; it uses no user data and returns
/// nothing.
duk_ret_t installEnvironment(duk_context* ctx, void* udata);

}  // namespace platform::pac
