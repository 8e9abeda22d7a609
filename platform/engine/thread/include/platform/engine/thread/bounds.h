/*
 * What keeps an engine from running away, whichever it is: the deadline its
 * time check reads, and the native stack check that an engine asks before
 * each native call and in its recursive built-ins (Duktape's configuration,
 * duk_config_overrides.h, names the C hook; this C part is what it
 * includes). The engine thread (engine_thread.h) sets the stack floor.
 */
#ifndef TARNWICK_ENGINE_THREAD_BOUNDS_H
#define TARNWICK_ENGINE_THREAD_BOUNDS_H

#if defined(__cplusplus)
extern "C" {
#endif
/* C names, as the engine's configuration spells them. */
/* NOLINTBEGIN(readability-identifier-naming) */
/* Non-zero when the calling thread is close to the end of its stack, and on
 * an engine thread whose task was given up (see setGivenUpFlag). */
int tarnwick_stack_is_low(void);
/* NOLINTEND(readability-identifier-naming) */
#if defined(__cplusplus)
}
#endif

#if defined(__cplusplus)

#include <atomic>
#include <chrono>

namespace platform::engine {

/// A point in time after which the engine stops the script running on it.
/// Kept in ticks of the steady clock in an atomic, so the engine's check can
/// read it on the engine's thread while another thread sets it.
class Deadline {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  /// The far future: no bound.
  Deadline() noexcept : ticks_(TimePoint::max().time_since_epoch().count()) {}

  /// Sets the deadline to `at`.
  void set(TimePoint at) noexcept {
    ticks_.store(at.time_since_epoch().count(), std::memory_order_relaxed);
  }

  /// Sets the deadline `bound` from now; a bound too far off to be written
  /// as a time point is no bound.
  void setFromNow(std::chrono::milliseconds bound) noexcept;

  /// Makes the time up now.
  void expire() noexcept { set(TimePoint::min()); }

  [[nodiscard]] TimePoint at() const noexcept {
    return TimePoint(TimePoint::duration(ticks_.load(std::memory_order_relaxed)));
  }

  [[nodiscard]] bool isUp() const noexcept {
    return std::chrono::steady_clock::now().time_since_epoch().count() >=
           ticks_.load(std::memory_order_relaxed);
  }

 private:
  std::atomic<TimePoint::rep> ticks_;
};

/// From now on the stack check of the calling thread fails once the stack
/// reaches below `floor` (it grows down); null switches the check off.
void setStackFloor(const char* floor) noexcept;

/// From now on the stack check of the calling thread also fails once `flag`
/// is true: set when the thread's task is given up, so that a built-in that
/// does not check the time but does check the stack (a regular expression,
/// at each step of its backtracking; every native call) stops there, and the
/// task ends and lets go of its heap. Null switches it off.
void setGivenUpFlag(const std::atomic<bool>* flag) noexcept;

}  // namespace platform::engine

#endif /* __cplusplus */

#endif /* TARNWICK_ENGINE_THREAD_BOUNDS_H */
