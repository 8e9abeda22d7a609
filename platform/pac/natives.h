// The script environment: the globals that exist before a script runs.
#pragma once

#include "duktape.h"

namespace platform::pac {

/// Defines the PAC helpers and `console` as plain writable globals. A safe-call
/// function; it uses no user data and returns nothing.
duk_ret_t installEnvironment(duk_context* ctx, void* udata);

/// Defines `console` and its methods on the object at `global`.
void installConsole(duk_context* ctx, duk_idx_t global);

}  // namespace platform::pac
