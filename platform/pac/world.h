// What a script's environment reads from the world and the script's time:
// the part of an evaluator that is the same whichever engine runs the script.
// Made once per evaluator and shared by the engines it uses.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/engine/thread/bounds.h"
#include "platform/pac/pac.h"
#include "resolver.h"

namespace platform::pac {

class World {
 public:
  explicit World(Options options);
  World(const World&) = delete;
  World& operator=(const World&) = delete;
  World(World&&) = delete;
  World& operator=(World&&) = delete;
  ~World() = default;

  // The script's time: loading and the query share one bound, started by
  // whichever comes first.

  /// Starts the script's time now, unless it was started before.
  void startTime();
  /// Starts the script's time afresh now: the next call gets the whole bound.
  void restartTime() noexcept;
  /// Makes the time up now, for good: nothing runs any more.
  void expire() noexcept;
  [[nodiscard]] bool timeIsUp() const noexcept { return deadline.isUp(); }
  [[nodiscard]] std::chrono::steady_clock::time_point deadlineAt() const noexcept {
    return deadline.at();
  }
  /// The failure that reports the time bound.
  [[nodiscard]] Failure outOfTime(FailureKind kind) const;

  /// From the next query on, names are resolved afresh.
  void forgetNames() noexcept { forgetNames_ = true; }
  /// Before a query: forgets the names when asked to.
  void beforeQuery() noexcept;

  /// The machine's host name, read once.
  [[nodiscard]] const std::optional<std::string>& machineName();

  const std::chrono::milliseconds scriptTime;
  const std::size_t memoryBudget;
  const EngineChoice engineChoice;
  const std::size_t largeScript;
  const CompiledCache compiledCache;
  /// Set by each load: it ran a compiled form kept from an earlier one.
  std::atomic<bool> ranCompiled{false};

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

  // The browser profiles.
  const Profile profile;
  const AlertSink alert;
  /// Where myIpAddress probes: the options' targets, or the browser's own.
  const AddressProbe probe;

  /// The deadline the engines check.
  engine::Deadline deadline;

  // Scratch space of the natives, kept here so that their calls need no
  // allocation once warm (and, on an engine that unwinds with longjmp, so
  // that no object with a destructor lives in their frames): the line a
  // console method writes.
  std::string line;
  // A browser native's text result (a list of addresses, a pattern's
  // regular expression, a text it throws).
  std::string result;
  // The last text shExpMatch found to be ASCII without a line terminator.
  std::string plainSubject;

 private:
  std::optional<std::optional<std::string>> machineName_;
  bool timeStarted_ = false;
  bool forgetNames_ = false;
};

}  // namespace platform::pac
