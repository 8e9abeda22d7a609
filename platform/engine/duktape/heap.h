// One heap of the JavaScript engine with what it takes from us: its memory,
// the guard against its fatal errors and the deadline its time check reads.
// It knows nothing of the scripts run on it: `host` is whatever the creator
// wants the native functions it installs to reach (`Heap::of(ctx).host()`),
// and the deadline is the creator's, which outlives the engine.
#pragma once

#include <cstdint>
#include <functional>

#include "duktape.h"
#include "guard.h"
#include "platform/engine/duktape/heap_memory.h"
#include "platform/engine/thread/bounds.h"

namespace platform::engine {

class Heap {
 public:
  Heap(void* host, Deadline& deadline) noexcept : deadline_(deadline), host_(host) {}
  /// A heap still here (poisoned, or never destroyed) goes with the memory,
  /// block by block, without walking its own structures.
  ~Heap() = default;
  Heap(const Heap&) = delete;
  Heap& operator=(const Heap&) = delete;
  Heap(Heap&&) = delete;
  Heap& operator=(Heap&&) = delete;

  /// Creates the heap. Call it from within a body that `guard().run` runs:
  /// the engine may raise a fatal error while it builds the heap. False when
  /// the heap cannot be created.
  [[nodiscard]] bool createHeap() noexcept;

  /// Destroys the heap, guarded, unless a fault left it unfit for that or a
  /// guarded body is running. Finalizers of the script run inside: expire
  /// the deadline first to give them no time.
  void destroyHeap() noexcept;

  /// The heap; null until `createHeap` succeeded and after `destroyHeap`.
  [[nodiscard]] duk_context* context() const noexcept { return ctx_; }
  [[nodiscard]] void* host() const noexcept { return host_; }

  [[nodiscard]] HeapMemory& memory() noexcept { return memory_; }
  [[nodiscard]] const HeapMemory& memory() const noexcept { return memory_; }
  [[nodiscard]] Guard& guard() noexcept { return guard_; }
  [[nodiscard]] const Guard& guard() const noexcept { return guard_; }
  [[nodiscard]] Deadline& deadline() noexcept { return deadline_; }
  [[nodiscard]] const Deadline& deadline() const noexcept { return deadline_; }

  /// Seconds since the Unix epoch, as a script's clock reads them.
  using Clock = std::function<std::int64_t()>;
  /// From now on the heap's `Date` reads `clock` (which must outlive the
  /// engine) as the time now; null: the system's time.
  void setClock(const Clock* clock) noexcept { clock_ = clock; }
  [[nodiscard]] const Clock* clock() const noexcept { return clock_; }

  /// The engine that the heap `ctx` belongs to.
  [[nodiscard]] static Heap& of(duk_context* ctx) noexcept;

 private:
  // Declared first: the heap lives in it.
  HeapMemory memory_;
  Guard guard_;
  Deadline& deadline_;
  duk_context* ctx_ = nullptr;
  void* host_;
  const Clock* clock_ = nullptr;
};

}  // namespace platform::engine
