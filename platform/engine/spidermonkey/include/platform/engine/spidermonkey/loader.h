// The engines that live in a module of their own (SpiderMonkey), loaded on
// first use: a program that never needs one never maps it.
#pragma once

#include <string>

#include "platform/engine/spidermonkey/engine_module.h"
#include "platform/error/error.h"

namespace platform::engine {

/// The module's functions.
struct EngineModule {
  const char* (*name)();
  const char* (*version)();
  tarnwick_engine* (*create)(const tarnwick_host*, const tarnwick_native*, size_t,
                             const tarnwick_engine_options*, tarnwick_outcome*);
  const char* (*compiledIdentity)();
  int (*load)(tarnwick_engine*, tarnwick_text, tarnwick_outcome*);
  int (*loadKeeping)(tarnwick_engine*, tarnwick_text, tarnwick_outcome*, tarnwick_text*);
  int (*loadCompiled)(tarnwick_engine*, tarnwick_text, tarnwick_outcome*);
  int (*callGlobal)(tarnwick_engine*, tarnwick_text, const tarnwick_text*, size_t, int,
                    tarnwick_outcome*);
  void (*interrupt)(tarnwick_engine*);
  size_t (*holdNoMore)(tarnwick_engine*);
  void (*destroy)(tarnwick_engine*);
};

/// True when this build has the SpiderMonkey module.
[[nodiscard]] bool spiderMonkeyBuilt() noexcept;

/// True once the SpiderMonkey module was mapped into this process.
[[nodiscard]] bool spiderMonkeyMapped() noexcept;

/// The SpiderMonkey module, loaded by the first call (once for the process,
/// whatever the thread); the reason when this build has none or it cannot
/// be loaded. It is the file TARNWICK_SPIDERMONKEY_MODULE names when that is
/// set; else it is looked for where the installed package says (a program
/// linked with libbrisling.a links the package's object that names it),
/// beside the program or library holding this code (`tarnwick/`,
/// `lib/tarnwick/`, `../lib/tarnwick/`), then in the directory this build
/// installs it to. Not found, the reason names every place looked at.
[[nodiscard]] const Outcome<const EngineModule*>& spiderMonkey();

}  // namespace platform::engine
