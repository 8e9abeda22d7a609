// The script context: one engine heap holding the PAC environment, what the
// environment reads from the world, and the script's time. Its entry points
// run on the engine's thread (`start` on the thread that creates the
// evaluator); each one keeps the inputs and results of its call in a call
// record of its own, below the guard (see engine/guard.h).
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "duktape.h"
#include "platform/pac/engine/engine.h"
#include "platform/pac/pac.h"
#include "resolver.h"

namespace platform::pac {

class ScriptContext {
 public:
  explicit ScriptContext(Options options);
  ScriptContext(const ScriptContext&) = delete;
  ScriptContext& operator=(const ScriptContext&) = delete;
  ScriptContext(ScriptContext&&) = delete;
  ScriptContext& operator=(ScriptContext&&) = delete;
  ~ScriptContext() = default;

  // The entry points.

  /// Creates the heap and fills the global scope; a failure has kind `fault`.
  [[nodiscard]] MaybeFailure start();
  /// Reads the file and runs it (see Evaluator::loadFile); the text read
  /// goes to `text` when given.
  [[nodiscard]] MaybeFailure loadFile(const std::string& path, std::string* text);
  /// Runs `source` once as a script (see Evaluator::loadScript).
  [[nodiscard]] MaybeFailure loadScript(std::string_view source);
  /// Calls FindProxyForURL (see Evaluator::query).
  [[nodiscard]] Outcome<std::string, Failure> query(std::string_view url, std::string_view host);
  /// From the next query on, names are resolved afresh.
  void forgetNames() noexcept { forgetNames_ = true; }
  /// Destroys the heap, giving the script's finalizers no time.
  void destroy() noexcept;

  // The script's time: loading and the query share one bound, started by
  // whichever comes first.

  /// Starts the script's time now, unless it was started before.
  void startTime();
  /// Starts the script's time afresh now: the next call gets the whole bound.
  void restartTime() noexcept;
  [[nodiscard]] bool timeIsUp() const noexcept { return engine.deadline().isUp(); }
  [[nodiscard]] std::chrono::steady_clock::time_point deadline() const noexcept {
    return engine.deadline().at();
  }
  /// The failure that reports the time bound.
  [[nodiscard]] Failure outOfTime(FailureKind kind) const;

  /// The failure of a call that cannot run now: after a fault, or from
  /// within one of the context's own callbacks. Nothing when it can run.
  [[nodiscard]] MaybeFailure unusable() const;

  /// True when the heap must not answer again: a fault left it broken, or
  /// its memory ran into the budget, which may have left the script's own
  /// state half made.
  [[nodiscard]] bool broken() const noexcept {
    return engine.guard().poisoned() || engine.memory().budgetReached();
  }

  /// The context of the heap `ctx`, for a native function that was just
  /// called: when the script's time is up, raises the engine's RangeError
  /// instead of returning, so no helper runs (nor writes a line) after it.
  [[nodiscard]] static ScriptContext& enterNative(duk_context* ctx);

  /// The context of the heap `ctx`.
  [[nodiscard]] static ScriptContext& of(duk_context* ctx);

  /// The machine's host name, read once.
  [[nodiscard]] const std::optional<std::string>& machineName();

  const std::chrono::milliseconds scriptTime;
  const std::size_t memoryBudget;

  // What the script environment reads from the world. A clock of its own
  // is read by `Date` too; the system's leaves `Date` its own milliseconds.
  const bool clockGiven;
  const Clock clock;
  const HostNameSource hostName;
  const ConsoleSink console;
  const TraceSink trace;
  const OverrunSink overrun;
  const std::optional<std::string> myIpAddress;
  ResolverCache resolver;

  // Scratch space of the native functions, kept here because no object with
  // a destructor may live in their frames: text converted to UTF-8 and the
  // line a console method writes.
  std::array<std::string, 2> scratch;
  std::string line;

  // The heap, its memory, its guard and its deadline.
  engine::Engine engine{this};

 private:
  [[nodiscard]] Failure fault() const;

  std::optional<std::optional<std::string>> machineName_;
  bool timeStarted_ = false;
  bool forgetNames_ = false;
};

}  // namespace platform::pac
