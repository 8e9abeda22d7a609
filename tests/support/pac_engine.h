// The engine the evaluator's tests run their scripts on: Duktape, or
// SpiderMonkey when the environment says TARNWICK_TEST_ENGINE=spidermonkey
// (each such test program is registered once for each engine the build has).
// With TARNWICK_TEST_COMPILED=1 as well, the scripts' compiled forms are kept
// in a directory of the test program's own; run with --gtest_repeat=2, the
// second pass then loads every script that loaded in the first from its
// compiled form, and must see all that the first saw.
#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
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

/// The directory that keeps this program's compiled scripts, removed when it
/// ends; empty unless TARNWICK_TEST_COMPILED=1.
inline const std::string& compiledCacheDirectory() {
  struct Kept {
    std::string path;
    Kept() {
      const char* asked = std::getenv("TARNWICK_TEST_COMPILED");
      if (asked == nullptr || std::string_view(asked) != "1") {
        return;
      }
      std::string pattern =
          (std::filesystem::temp_directory_path() / "tarnwick_compiled_XXXXXX").string();
      if (mkdtemp(pattern.data()) != nullptr) {
        path = pattern;
      }
    }
    ~Kept() {
      std::error_code ignored;
      if (!path.empty()) {
        std::filesystem::remove_all(path, ignored);
      }
    }
    Kept(const Kept&) = delete;
    Kept& operator=(const Kept&) = delete;
  };
  static const Kept kept;
  return kept.path;
}

/// An evaluator on the test's engine (keeping compiled scripts, when asked).
inline platform::Outcome<std::unique_ptr<platform::pac::Evaluator>, platform::pac::Failure>
createEvaluator(platform::pac::Options options = {}) {
  options.engine = testEngine();
  if (options.compiledCache.directory.empty()) {
    options.compiledCache.directory = compiledCacheDirectory();
  }
  return platform::pac::Evaluator::create(std::move(options));
}

}  // namespace testing_support
