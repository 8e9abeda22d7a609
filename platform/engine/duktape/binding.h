// Duktape behind the engine interface: one heap (heap.h) with the natives
// of its host. Its calls run on the engine's thread; each one keeps the
// inputs and results of its call in a call record of its own, below the
// guard (see guard.h).
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "duktape.h"
#include "heap.h"
#include "platform/engine/engine.h"

namespace platform::engine {

class DuktapeEngine final : public Engine {
 public:
  explicit DuktapeEngine(const Options& options);

  [[nodiscard]] std::string_view name() const noexcept override { return "duktape"; }
  [[nodiscard]] std::string compiledIdentity() const override;
  [[nodiscard]] bool takesLaterEditions() const noexcept override { return false; }
  [[nodiscard]] Result start(std::span<const Native> natives, Host& host) override;
  [[nodiscard]] Result runKept(std::string_view compiled) override;
  [[nodiscard]] Result run(std::string_view source, std::string* compiled) override;
  [[nodiscard]] CallResult callGlobal(std::string_view function,
                                      std::span<const std::string_view> arguments,
                                      Answer answer) override;
  [[nodiscard]] Unusable unusable() const noexcept override;
  [[nodiscard]] std::string faultText() const override { return heap.guard().faultText(); }
  [[nodiscard]] bool broken() const noexcept override {
    return heap.guard().poisoned() || heap.memory().budgetReached();
  }
  // The engine reads the deadline at its own checks and before each native.
  void interrupt() noexcept override {}
  [[nodiscard]] bool needsInterrupt() const noexcept override { return false; }
  std::size_t holdNoMore() noexcept override { return heap.memory().holdNoMore(); }
  [[nodiscard]] std::size_t peakBytes() const noexcept override {
    return heap.memory().peakBytesInUse();
  }
  void destroy() noexcept override { heap.destroyHeap(); }

  /// The engine of the heap `ctx`, for a native function that was just
  /// called: when the time is up, raises the engine's RangeError instead of
  /// returning, so no native runs (nor writes a line) after it.
  [[nodiscard]] static DuktapeEngine& enterNative(duk_context* ctx);

  /// The engine of the heap `ctx`.
  [[nodiscard]] static DuktapeEngine& of(duk_context* ctx);

  // The heap, its memory, its guard; the deadline is the creator's.
  Heap heap;
  std::span<const Native> natives;
  Host* host = nullptr;
  /// How many RegExps of the natives' patterns the heap keeps.
  std::size_t regexpsBuilt = 0;
  // Scratch space of the natives, kept here so that their calls need no
  // allocation once warm and no object with a destructor lives in their
  // frames: their arguments converted to UTF-8, and the views of them.
  std::vector<std::string> scratch;
  std::vector<std::string_view> texts;

 private:
  // Runs `body(call)` guarded; `result`, which the body fills, becomes the
  // failure when the memory ran into the budget or the guard fired.
  template <typename Call>
  void guarded(void (*body)(Call&), Call& call, Result& result);

  std::size_t memoryBudget_;
};

}  // namespace platform::engine
