#include "guard.h"

#include <setjmp.h>

#include <cstdio>
#include <cstdlib>
#include <exception>

#include "heap.h"

namespace platform::engine {

namespace {

constexpr const char* kEngineFatal = "fatal engine error: %s";
constexpr const char* kNoMessage = "(no message)";
constexpr const char* kThrew = "%s threw: %s";
constexpr const char* kBodyThrew = "the evaluator";

}  // namespace

bool Guard::runErased(Trampoline trampoline, void* bound) {
  faultRaised_ = false;
  faultText_[0] = '\0';
  armed_ = true;
  // No signal mask is saved or restored: nothing here touches signals, and
  // saving it costs a system call on some systems.
  if (sigsetjmp(jump_, 0) != 0) {
    armed_ = false;
    poisoned_ = true;
    return false;
  }
  bool threw = false;
  try {
    trampoline(bound);
  } catch (const std::exception& e) {
    recordException(kBodyThrew, e.what());
    threw = true;
  } catch (...) {
    recordException(kBodyThrew, "an exception of unknown type");
    threw = true;
  }
  armed_ = false;
  if (threw) {
    poisoned_ = true;
    return false;
  }
  return true;
}

void Guard::onFatal(const char* message) noexcept {
  if (!armed_) {
    // No entry point is running to report to: nothing sane is left to do.
    std::abort();
  }
  if (!faultRaised_) {
    static_cast<void>(std::snprintf(faultText_.data(), faultText_.size(), kEngineFatal,
                                    message != nullptr ? message : kNoMessage));
  }
  armed_ = false;
  siglongjmp(jump_, 1);
}

void Guard::recordException(const char* what, const char* detail) noexcept {
  static_cast<void>(std::snprintf(faultText_.data(), faultText_.size(), kThrew, what,
                                  detail != nullptr ? detail : kNoMessage));
}

void Guard::raiseFault(duk_context* ctx) noexcept {
  faultRaised_ = true;
  duk_fatal_raw(ctx, faultText_.data());
  // The fatal handler never returns; the engine's header does not say so to C++.
  std::abort();
}

Guard& guardOf(duk_context* ctx) { return Heap::of(ctx).guard(); }

}  // namespace platform::engine
