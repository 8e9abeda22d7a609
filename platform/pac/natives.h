// The script environment on Duktape: the natives of the environment's table
// (environment.h), or a browser profile's, as plain writable globals and
// `console`'s methods.
#pragma once

#include "duktape.h"

namespace platform::pac {

/// Defines the natives. A safe-call function; it uses no user data and
/// returns nothing.
duk_ret_t installEnvironment(duk_context* ctx, void* udata);

/// Defines the natives of the context's browser profile, and keeps the
/// engine's own RegExp constructor and its `test` where no script reaches
/// them. A safe-call function, as `installEnvironment`.
duk_ret_t installBrowserEnvironment(duk_context* ctx, void* udata);

}  // namespace platform::pac
