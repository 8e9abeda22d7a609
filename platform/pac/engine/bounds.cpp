#include "platform/pac/engine/bounds.h"

#include "platform/pac/engine/engine.h"

namespace platform::pac::engine {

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

}  // namespace platform::pac::engine

extern "C" int tarnwick_pac_time_is_up(void* udata) {
  return static_cast<const platform::pac::engine::Engine*>(udata)->deadline().isUp() ? 1 : 0;
}

extern "C" int tarnwick_pac_stack_is_low(void) {
  const std::atomic<bool>* givenUp = platform::pac::engine::givenUp;
  if (givenUp != nullptr && givenUp->load(std::memory_order_relaxed)) {
    return 1;
  }
  const char* floor = platform::pac::engine::stackFloor;
  return floor != nullptr && static_cast<const char*>(__builtin_frame_address(0)) < floor ? 1 : 0;
}
