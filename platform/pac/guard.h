// The guard: keeps engine fatal errors and C++ exceptions from escaping.
//
// An entry point runs its body through `runGuarded`, which arms a jump buffer.
// The heap's fatal handler jumps back to it, so a fatal engine error ends the
// entry point with a fault instead of the process. Native functions run their
// C++ work through `protect`, which catches every exception before it could
// cross an engine frame and then raises a fatal error carrying its text; the
// fault thus takes the same road back.
#pragma once

#include <exception>

#include "platform/pac/impl.h"

namespace platform::pac {

/// Runs `body` guarded. False when the guard fired or `body` threw; the
/// evaluator is then poisoned and `impl.faultText` says why.
[[nodiscard]] bool runGuarded(Evaluator::Impl& impl, void (*body)(Evaluator::Impl& impl));

/// The fatal handler given to duk_create_heap (its user data is the Impl).
void onFatal(void* udata, const char* message);

/// Records "`what` threw: `detail`" as the fault text.
void recordException(Evaluator::Impl& impl, const char* what, const char* detail) noexcept;

/// Ends the running entry point with the recorded fault. Never returns.
[[noreturn]] void raiseFault(duk_context* ctx, Evaluator::Impl& impl);

/// Runs `work` (C++ code that never calls into the engine); an exception it
/// throws becomes a fault naming `what`.
template <typename Work>
void protect(duk_context* ctx, Evaluator::Impl& impl, const char* what, Work&& work) {
  bool threw = false;
  try {
    work();
  } catch (const std::exception& e) {
    recordException(impl, what, e.what());
    threw = true;
  } catch (...) {
    recordException(impl, what, "an exception of unknown type");
    threw = true;
  }
  // Raised only here, with the exception and everything else of the try
  // block already destroyed.
  if (threw) {
    raiseFault(ctx, impl);
  }
}

}  // namespace platform::pac
