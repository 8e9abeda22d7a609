// The engine the evaluator's tests run their scripts on: Duktape, or
// SpiderMonkey when the environment says TARNWICK_TEST_ENGINE=spidermonkey
// (each such test program is registered once for each engine the build has).
#pragma once

#include <cstdlib>
#include <memory>
#include <string_view>
#include <utility>

#include "platform/pac/pac.h"

namespace testing_support {

inline platform::pac::EngineChoice testEngine() {
  const char* named = std::getenv("TARNWICK_TEST_ENGINE");
  return named != nullptr && std::string_view(named) == "spidermonkey"
             ? platform::pac::EngineChoice::spidermonkey
             : platform::pac::EngineChoice::duktape;
}

inline bool onSpiderMonkey() { return testEngine() == platform::pac::EngineChoice::spidermonkey; }

/// An evaluator on the test's engine.
inline platform::Outcome<std::unique_ptr<platform::pac::Evaluator>, platform::pac::Failure>
createEvaluator(platform::pac::Options options = {}) {
  options.engine = testEngine();
  return platform::pac::Evaluator::create(std::move(options));
}

}  // namespace testing_support
