/*
 * Ties the engine's C callbacks to the Heap object behind them. Creation hands the object's own
 * address to the engine as user data; the allocators, the fatal handler, the time check and the
 * `Date` hook all find their way back through that pointer, so a Heap must stay at one address.
 */
#include "heap.h"

#include "platform/engine/duktape/hooks.h"

#include <sys/time.h>

#include <cstdlib>

namespace platform::engine {

namespace {

// The heap's allocation functions and fatal handler; their user data is the Heap.
void* allocate(void* udata, duk_size_t size) {
  return static_cast<Heap*>(udata)->memory().allocate(size);
}

void* reallocate(void* udata, void* block, duk_size_t size) {
  return static_cast<Heap*>(udata)->memory().reallocate(block, size);
}

void release(void* udata, void* block) { static_cast<Heap*>(udata)->memory().release(block); }

void onFatal(void* udata, const char* message) {
  if (udata == nullptr) {
    std::abort();
  }
  static_cast<Heap*>(udata)->guard().onFatal(message);
}

}  // namespace

bool Heap::createHeap() noexcept {
  ctx_ = duk_create_heap(allocate, reallocate, release, this, onFatal);
  return ctx_ != nullptr;
}

void Heap::destroyHeap() noexcept {
  // An armed guard means a body is already running: a nested `run` would overwrite its jump buffer
  // and leave it disarmed.
  if (ctx_ == nullptr || guard_.poisoned() || guard_.armed()) {
    return;
  }
  static_cast<void>(guard_.run(
      +[](Heap& engine) {
        duk_destroy_heap(engine.ctx_);
        // Reached only when destruction finished; after a fault the pointer stays set and the
        // poisoned guard turns later calls away.
        engine.ctx_ = nullptr;
      },
      *this));
}

Heap& Heap::of(duk_context* ctx) noexcept {
  duk_memory_functions functions{};
  duk_get_memory_functions(ctx, &functions);
  return *static_cast<Heap*>(functions.udata);
}

}  // namespace platform::engine

extern "C" double tarnwick_duktape_date_now(void* ctx) {
  const platform::engine::Heap& engine = platform::engine::Heap::of(static_cast<duk_context*>(ctx));
  if (const platform::engine::Heap::Clock* clock = engine.clock()) {
    try {
      return static_cast<double>((*clock)()) * 1000.0;
    } catch (...) {
      // A clock that fails reads as the system's.
    }
  }
  // As the engine's own: whole milliseconds of the system's time.
  timeval now{};
  gettimeofday(&now, nullptr);
  // Integer division drops the rest: 123999 microseconds give 123.
  const long milliseconds = static_cast<long>(now.tv_usec) / 1000;
  return static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(milliseconds);
}

extern "C" int tarnwick_duktape_time_is_up(void* udata) {
  return static_cast<const platform::engine::Heap*>(udata)->deadline().isUp() ? 1 : 0;
}
