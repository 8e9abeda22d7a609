// Hooks for tests that must reach paths no script can (a fatal engine error)
// or see what no result shows. A test-only library: the program links none
// of it.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

#include "platform/pac/pac.h"

namespace platform::pac {

struct TestSeam {
  /// The text the engine's fatal error carries when the trigger fires.
  static constexpr std::string_view kFatalMessage = "fatal error raised on request";

  /// Defines the global function `name`: a script that calls it makes the
  /// engine raise a fatal error, as an internal failure of the engine would.
  /// False when the evaluator could not be changed.
  static bool defineFatalTrigger(Evaluator& evaluator, std::string_view name);

  /// True once a fault made the evaluator unusable.
  static bool poisoned(const Evaluator& evaluator);

  /// True once a call gave up waiting for the engine, which did not stop by
  /// itself when the script's time was up.
  static bool abandoned(const Evaluator& evaluator);

  /// The most bytes the engine held at any time so far.
  static std::size_t peakMemory(const Evaluator& evaluator);

  /// The engine that runs the evaluator's script.
  static const std::shared_ptr<Runner>& runtimeOf(const Evaluator& evaluator);
};

}  // namespace platform::pac
