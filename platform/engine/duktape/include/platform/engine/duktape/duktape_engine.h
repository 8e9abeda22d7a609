// Duktape behind the engine interface (engine.h): the engine compiled into
// the program.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/engine/engine.h"

namespace platform::engine {

/// A Duktape engine made with `options` (its deadline is required); its
/// heap is built by `start`, on whichever thread calls it, and every later
/// call comes from one thread at a time.
[[nodiscard]] std::unique_ptr<Engine> createDuktape(const Options& options);

/// Duktape's version, for example "2.7.0".
[[nodiscard]] std::string duktapeVersion();

}  // namespace platform::engine
