// For tests that must reach what no script can, in a library that only the
// tests link.
#pragma once

#include <string_view>

#include "platform/engine/engine.h"

namespace platform::engine {

/// Defines the global function `name` on a started Duktape `engine`: a
/// script that calls it makes the engine raise its fatal error with
/// `message`, as an internal failure of the engine would. False for another
/// engine, or when the engine cannot be changed now.
[[nodiscard]] bool defineFatalTrigger(Engine& engine, std::string_view name, const char* message);

}  // namespace platform::engine
