// Where the engine runs: on a thread with a large stack, so that the engine's
// recursion limits (see duk_config_overrides.h) fit in it whatever stack the
// calling thread has.
//
// An EngineThread does not keep a thread of its own. The threads are shared by
// the whole process: each task borrows an idle one (or starts one) and hands it
// back once done, so a process that holds a thousand evaluators and asks them
// one at a time runs them all on one thread, and the stacks reserved follow
// the tasks running at once, not the evaluators held.
//
// The caller hands it one task at a time and waits for the task, at most
// until a time it chooses. A task that is still running then is given up:
// its thread is abandoned, finishes the task on its own and ends, and
// nothing is run for this EngineThread again. Whatever such a task uses must
// therefore be owned by the task itself (shared pointers), never borrowed from
// the caller. From then on the engine's stack check fails on that thread
// (bounds.h), so a built-in that would run on without checking the time (a
// regular expression that backtracks) stops at its next check.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>

#include "platform/error/error.h"

namespace platform::engine {

class EngineThread {
 public:
  using Task = std::function<void()>;
  using TimePoint = std::chrono::steady_clock::time_point;

  /// The stack each engine thread reserves. Only the pages the engine
  /// touches are ever backed by memory; the whole reservation counts towards
  /// a limit on the address space (RLIMIT_AS), once per task running at once.
  ///
  /// Measured in a release build (x86-64, GCC 12, the engine at -O3) as the
  /// resident pages of the thread's stack after the deepest call:
  ///   the corpus of real scripts            at most 8.2 MiB: jtechpro/phs.pac,
  ///       one condition of 49 000 terms, which the compiler follows 32 768
  ///       levels deep before the 65 535 temporaries stop it (1.2 MiB for
  ///       yoyo.pac's 4 800 terms; every other script under 110 KiB)
  ///   the syntax checker                    under 512 KiB (its nesting is
  ///       bounded at 256)
  ///   the compiler at its recursion limit   26 MiB for 100 000 parentheses,
  ///       44 MiB for 100 000 nested functions (the deepest construct)
  ///   native recursion at its limit         under 10 MiB (10 000 getters
  ///       or toString calls; JSON, regular expressions under 12 MiB)
  ///   both at once: a compile at the deepest native call   54 MiB
  /// The compiler never asks the stack check, so the stack must hold what the
  /// limits allow, not only what real scripts need: the deepest native call
  /// (10 MiB), a compile beneath it (44 MiB) and a finalizer compiling once
  /// more inside that compile (44 MiB) come to about 100 MiB. Reserved: that
  /// and a quarter more. Sanitized builds have frames two to six times as
  /// large (a compile at the deepest native call stays under 220 MiB with
  /// AddressSanitizer), and keep 256 MiB; their address space is not bounded.
  static constexpr std::size_t kStackBytes =
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
      std::size_t{256} << 20U;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
      std::size_t{256} << 20U;
#else
      std::size_t{128} << 20U;
#endif
#else
      std::size_t{128} << 20U;
#endif

  /// Tasks on threads of `stackBytes` of stack, borrowed for each task. Makes
  /// sure that one such thread is ready, and fails with the system's reason
  /// when it cannot be started.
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

  /// Tasks on a thread of this object's own, kept from now until the object
  /// is destroyed: for an engine whose heap belongs to the thread that made
  /// it (SpiderMonkey). Fails with the system's reason when the thread cannot
  /// be started.
  static Outcome<std::unique_ptr<EngineThread>> startDedicated(
      std::size_t stackBytes = kStackBytes);

  /// True when tasks run on the calling thread (`startOnCallingThread`).
  [[nodiscard]] bool onCallingThread() const;

  /// Waits for nothing: between tasks no thread is held, and a task given up
  /// is left to end on its own.
  ~EngineThread();
  EngineThread(const EngineThread&) = delete;
  EngineThread& operator=(const EngineThread&) = delete;

  /// Runs `task` on an engine thread and waits until it has returned, or
  /// until `giveUpAt` when given. False when the task was given up, when no
  /// thread could be started for it (see `notStarted`), when called from
  /// within a task of this object, and for every task after one was given up
  /// (which is not run). An exception the task throws is dropped; tasks are
  /// expected to catch their own.
  /// When `interrupt` is given, a task still running at `interruptAt` is
  /// first asked to stop through it (on the calling thread), and given up
  /// only at `giveUpAt`. A task given up is followed by `whenGivenUp`, when
  /// given, on the same thread, before `awaitAbandonedTask` hears that it
  /// is done: what must be undone where it was made (an engine whose heap
  /// belongs to its thread) is undone there.
  [[nodiscard]] bool run(Task task, std::optional<TimePoint> giveUpAt = std::nullopt,
                         const std::function<void()>* interrupt = nullptr,
                         TimePoint interruptAt = {}, Task whenGivenUp = nullptr);

  /// True once a task was given up.
  [[nodiscard]] bool abandoned() const;

  /// Why the last `run` found no thread to run its task on; nothing when it
  /// did.
  [[nodiscard]] const std::optional<Error>& notStarted() const;

  /// Waits until the task given up has returned, and with it let go of what
  /// it held, at most until `until`. True when no task of this object is
  /// running any more (also when none was given up).
  [[nodiscard]] bool awaitAbandonedTask(TimePoint until) const;

  /// True when called from within a task of this object.
  [[nodiscard]] bool isCurrent() const;

  struct Channel;
  struct State;

 private:
  explicit EngineThread(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

}  // namespace platform::engine
