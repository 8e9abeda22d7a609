#include "platform/engine/thread/bounds.h"

#include <atomic>
#include <chrono>

namespace platform::engine {

namespace {

// The lowest stack address the engine may reach on this thread before its
// stack check fails; null on threads that did not set one.
thread_local const char* stackFloor = nullptr;

// True once the task running on this thread was given up; null on threads
// that did not set one.
thread_local const std::atomic<bool>* givenUp = nullptr;

}  // namespace

void Deadline::setFromNow(std::chrono::milliseconds bound) noexcept {
  const auto now = std::chrono::steady_clock::now();
  const auto room = std::chrono::duration_cast<std::chrono::milliseconds>(TimePoint::max() - now);
  if (bound >= room / 2) {
    set(TimePoint::max());
    return;
  }
  set(now + bound);
}

void setStackFloor(const char* floor) noexcept { stackFloor = floor; }

void setGivenUpFlag(const std::atomic<bool>* flag) noexcept { givenUp = flag; }

}  // namespace platform::engine

extern "C" int tarnwick_stack_is_low(void) {
  const std::atomic<bool>* givenUp = platform::engine::givenUp;
  if (givenUp != nullptr && givenUp->load(std::memory_order_relaxed)) {
    return 1;
  }
  const char* floor = platform::engine::stackFloor;
  return floor != nullptr && static_cast<const char*>(__builtin_frame_address(0)) < floor ? 1 : 0;
}
