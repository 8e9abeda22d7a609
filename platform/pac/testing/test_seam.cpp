/*
 * Reaches through an evaluator to its runtime and its engine thread. Defining the trigger is a job
 * handed to that thread, while the other hooks read the state directly from the caller's.
 */
#include "platform/pac/testing/test_seam.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/engine/duktape/testing.h"
#include "platform/engine/engine.h"
#include "platform/engine/thread/engine_thread.h"
#include "platform/pac/pac.h"
#include "runner.h"

namespace platform::pac {

namespace {

bool onDuktape(const Evaluator& evaluator) {
  return TestSeam::runtimeOf(evaluator)->name() == "duktape";
}

}  // namespace

bool TestSeam::defineFatalTrigger(Evaluator& evaluator, std::string_view name) {
  if (!onDuktape(evaluator)) {
    return false;
  }
  // The job shares ownership of the result and the runner and has its own copy of the name, so it
  // touches nothing of this frame if run returns before the job is over.
  auto defined = std::make_shared<std::optional<bool>>();
  const bool finished =
      evaluator.thread_->run([runner = evaluator.runtime_, defined, trigger = std::string(name)] {
        // The message is a literal, which ends with a NUL.
        // NOLINTNEXTLINE(bugprone-suspicious-stringview-data-usage)
        *defined = engine::defineFatalTrigger(runner->engine(), trigger, kFatalMessage.data());
      });
  // The result is read only after a finished run, when the job no longer writes it.
  return finished && defined->value_or(false);
}

bool TestSeam::poisoned(const Evaluator& evaluator) {
  const engine::Engine& engine = evaluator.runtime_->engine();
  // On duktape only a fault counts; an engine unusable for another reason is not poisoned.
  return onDuktape(evaluator) ? engine.unusable() == engine::Unusable::faulted : engine.broken();
}

const std::shared_ptr<Runner>& TestSeam::runtimeOf(const Evaluator& evaluator) {
  return evaluator.runtime_;
}

bool TestSeam::abandoned(const Evaluator& evaluator) { return evaluator.thread_->abandoned(); }

std::size_t TestSeam::peakMemory(const Evaluator& evaluator) {
  return evaluator.runtime_->engine().peakBytes();
}

}  // namespace platform::pac
