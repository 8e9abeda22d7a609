// The thread the engine runs on: one per evaluator, with a large stack, so
// that the engine's recursion limits (see duk_config_overrides.h) fit in it
// whatever stack the calling thread has.
//
// The caller hands it one task at a time and waits for the task, at most
// until a time it chooses. A task that is still running then is given up:
// the thread is abandoned, finishes the task on its own and ends, and
// nothing is run on it again. Whatever such a task uses must therefore be
// owned by the task itself (shared pointers), never borrowed from the caller.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>

#include "platform/error/error.h"

namespace platform::pac::engine {

class EngineThread {
 public:
  using Task = std::function<void()>;
  using TimePoint = std::chrono::steady_clock::time_point;

  /// The stack each engine thread reserves. Only the pages the engine
  /// touches are ever backed by memory.
  static constexpr std::size_t kStackBytes = std::size_t{256} << 20U;

  /// Starts a thread with `stackBytes` of stack. Fails with the system's
  /// reason when the thread cannot be created.
  static Outcome<std::unique_ptr<EngineThread>> start(std::size_t stackBytes = kStackBytes);

  /// For a process that makes one lookup and ends: no thread is started;
  /// each task runs on the calling thread, switched to a stack of
  /// `stackBytes` of this object's own, which spares the process a thread's
  /// start and each task two hand-overs. Such a task is never given up (`run`
  /// ignores `giveUpAt`): the caller must bound it some other way. Where the
  /// system offers no switch of stacks (not Linux with glibc), and under the
  /// address and thread sanitizers (which cannot follow one), this is
  /// `start`: see `onCallingThread`.
  static Outcome<std::unique_ptr<EngineThread>> startOnCallingThread(
      std::size_t stackBytes = kStackBytes);

  /// True when tasks run on the calling thread (`startOnCallingThread`).
  [[nodiscard]] bool onCallingThread() const;

  /// Asks the thread to end and waits for it; an abandoned thread is left
  /// to end on its own.
  ~EngineThread();
  EngineThread(const EngineThread&) = delete;
  EngineThread& operator=(const EngineThread&) = delete;

  /// Runs `task` on the thread and waits until it has returned, or until
  /// `giveUpAt` when given. False when the task was given up, and for every
  /// task after that (which is not run). An exception the task throws is
  /// dropped; tasks are expected to catch their own.
  [[nodiscard]] bool run(Task task, std::optional<TimePoint> giveUpAt = std::nullopt);

  /// True once a task was given up.
  [[nodiscard]] bool abandoned() const;

  /// True when called from the thread itself (from within a task).
  [[nodiscard]] bool isCurrent() const;

  struct Channel;

 private:
  explicit EngineThread(std::shared_ptr<Channel> channel);
  std::shared_ptr<Channel> channel_;
};

}  // namespace platform::pac::engine
