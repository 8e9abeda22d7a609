// The guard: keeps engine fatal errors and C++ exceptions from escaping.
//
// An entry point runs its body through `Guard::run`, which arms a jump
// buffer. The heap's fatal handler jumps back to it, so a fatal engine error
// ends the entry point with a fault instead of the process. Native functions
// run their C++ work through `protect`, which catches every exception before
// it could cross an engine frame and then raises a fatal error carrying its
// text; the fault thus takes the same road back.
//
// The engine unwinds its errors with longjmp, which skips C++ destructors.
// Hence the rule for every function that calls into the engine: while a call
// that can raise an engine error (or a fatal one) is in progress, no object
// with a destructor may be alive in that function or in any C++ frame between
// it and the guard. State that must outlive such calls lives below the guard,
// in the caller of `run`.
#pragma once

#include <setjmp.h>

#include <array>
#include <cstddef>
#include <exception>

#include "duktape.h"

namespace platform::engine {

class Guard {
 public:
  /// Runs `body(context)` guarded. False when the guard fired or `body`
  /// threw; the guard is then poisoned and `faultText` says why.
  template <typename Context>
  [[nodiscard]] bool run(void (*body)(Context&), Context& context) {
    struct Bound {
      void (*body)(Context&);
      Context* context;
    } bound{body, &context};
    return runErased(
        [](void* erased) {
          const auto* call = static_cast<const Bound*>(erased);
          call->body(*call->context);
        },
        &bound);
  }

  /// Called by the heap's fatal handler: jumps back into the running `run`.
  /// Without one (no entry point to report to) the process aborts.
  [[noreturn]] void onFatal(const char* message) noexcept;

  /// Records "`what` threw: `detail`" as the fault text.
  void recordException(const char* what, const char* detail) noexcept;

  /// Ends the running entry point with the recorded fault. Never returns.
  [[noreturn]] void raiseFault(duk_context* ctx) noexcept;

  /// True once a fault may have left the heap broken: nothing may touch it.
  [[nodiscard]] bool poisoned() const noexcept { return poisoned_; }
  /// True while a guarded body runs.
  [[nodiscard]] bool armed() const noexcept { return armed_; }
  /// Why the last guarded body failed.
  [[nodiscard]] const char* faultText() const noexcept { return faultText_.data(); }

 private:
  using Trampoline = void (*)(void* bound);
  [[nodiscard]] bool runErased(Trampoline trampoline, void* bound);

  sigjmp_buf jump_{};
  bool armed_ = false;
  bool poisoned_ = false;
  bool faultRaised_ = false;  // set when our own code, not the engine, raised the fault
  static constexpr std::size_t kFaultTextCapacity = 256;
  std::array<char, kFaultTextCapacity> faultText_{};
};

/// The guard of the heap that `ctx` belongs to.
[[nodiscard]] Guard& guardOf(duk_context* ctx);

/// Runs `work` (C++ code that never calls into the engine); an exception it
/// throws becomes a fault naming `what`.
template <typename Work>
void protect(duk_context* ctx, const char* what, Work&& work) {
  bool threw = false;
  try {
    work();
  } catch (const std::exception& e) {
    guardOf(ctx).recordException(what, e.what());
    threw = true;
  } catch (...) {
    guardOf(ctx).recordException(what, "an exception of unknown type");
    threw = true;
  }
  // Raised only here, with the exception and everything else of the try
  // block already destroyed.
  if (threw) {
    guardOf(ctx).raiseFault(ctx);
  }
}

}  // namespace platform::engine
