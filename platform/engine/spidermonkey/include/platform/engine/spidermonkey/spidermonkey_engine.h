// SpiderMonkey behind the engine interface (engine.h), through the module
// the loader maps (loader.h).
#pragma once

#include <memory>

#include "platform/engine/engine.h"
#include "platform/engine/spidermonkey/loader.h"

namespace platform::engine {

/// A SpiderMonkey engine of `module`, made with `options` (its deadline is
/// required). Every call, `start` included, comes from one thread: the
/// engine's own, whose stack `options.stackBytes` is.
[[nodiscard]] std::unique_ptr<Engine> createSpiderMonkey(const EngineModule& module,
                                                         const Options& options);

}  // namespace platform::engine
