// The script environment: the globals that exist before a script runs.
#pragma once

#include "platform/pac/impl.h"

namespace platform::pac {

/// Defines the PAC helpers and `console` as plain writable globals. A safe-call
/// function: its user data is the Impl; it returns nothing.
duk_ret_t installEnvironment(duk_context* ctx, void* udata);

/// Defines `console` and its methods on the object at `global`.
void installConsole(duk_context* ctx, duk_idx_t global);

}  // namespace platform::pac
