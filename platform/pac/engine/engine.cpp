#include "platform/pac/engine/engine.h"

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
  if (ctx_ == nullptr || guard_.poisoned() || guard_.armed()) {
    return;
  }
  static_cast<void>(guard_.run(
      +[](Engine& engine) {
        duk_destroy_heap(engine.ctx_);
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
