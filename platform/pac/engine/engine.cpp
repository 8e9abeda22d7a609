/*
 * Binds a Duktape heap to its Engine by passing the Engine as the heap's user data. Allocation and
 * fatal errors thereby reach its memory and guard, and a bare context leads back to it. The date
 * hook takes that path to find the Engine's clock.
 */
#include "platform/pac/engine/engine.h"

#include "platform/pac/engine/date_hook.h"

#include <sys/time.h>

#include <cstdlib>

namespace platform::pac::engine {

namespace {

// The heap's allocation functions and fatal handler; their user data is the Engine.
void* allocate(void* udata, duk_size_t size) {
  return static_cast<Engine*>(udata)->memory().allocate(size);
}

void* reallocate(void* udata, void* block, duk_size_t size) {
  return static_cast<Engine*>(udata)->memory().reallocate(block, size);
}

void release(void* udata, void* block) { static_cast<Engine*>(udata)->memory().release(block); }

void onFatal(void* udata, const char* message) {
  // Without an Engine there is no guard to take the error, and Duktape forbids a fatal handler to
  // return.
  if (udata == nullptr) {
    std::abort();
  }
  static_cast<Engine*>(udata)->guard().onFatal(message);
}

}  // namespace

bool Engine::createHeap() noexcept {
  ctx_ = duk_create_heap(allocate, reallocate, release, this, onFatal);
  return ctx_ != nullptr;
}

void Engine::destroyHeap() noexcept {
  // While the guard is armed, engine frames may still be using this heap.
  if (ctx_ == nullptr || guard_.poisoned() || guard_.armed()) {
    return;
  }
  static_cast<void>(guard_.run(
      +[](Engine& engine) {
        duk_destroy_heap(engine.ctx_);
        // Cleared only once destruction returns; a repeated call then does nothing.
        engine.ctx_ = nullptr;
      },
      *this));
}

Engine& Engine::of(duk_context* ctx) noexcept {
  duk_memory_functions functions{};
  duk_get_memory_functions(ctx, &functions);
  return *static_cast<Engine*>(functions.udata);
}

}  // namespace platform::pac::engine

extern "C" double tarnwick_pac_date_now(void* ctx) {
  const platform::pac::engine::Engine& engine =
      platform::pac::engine::Engine::of(static_cast<duk_context*>(ctx));
  if (const platform::pac::engine::Engine::Clock* clock = engine.clock()) {
    try {
      // Seconds to milliseconds: 12 becomes 12000.0.
      return static_cast<double>((*clock)()) * 1000.0;
    } catch (...) {
      // A clock that fails reads as the system's.
    }
  }
  // As the engine's own: whole milliseconds of the system's time.
  timeval now{};
  gettimeofday(&now, nullptr);
  // Integer division drops the fraction: 1999 microseconds give 1.
  const long milliseconds = static_cast<long>(now.tv_usec) / 1000;
  return static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(milliseconds);
}
