#include "platform/pac/guard.h"

#include <cstdio>
#include <cstdlib>

namespace platform::pac {

namespace {

constexpr const char* kEngineFatal = "fatal engine error: %s";
constexpr const char* kNoMessage = "(no message)";
constexpr const char* kThrew = "%s threw: %s";
constexpr const char* kBodyThrew = "the evaluator";

}  // namespace

bool runGuarded(Evaluator::Impl& impl, void (*body)(Evaluator::Impl& impl)) {
  impl.faultRaised = false;
  impl.faultText[0] = '\0';
  impl.armed = true;
  // No signal mask is saved or restored: nothing here touches signals, and
  // saving it costs a system call on some systems.
  if (sigsetjmp(impl.guard, 0) != 0) {
    impl.armed = false;
    impl.poisoned = true;
    return false;
  }
  bool threw = false;
  try {
    body(impl);
  } catch (const std::exception& e) {
    recordException(impl, kBodyThrew, e.what());
    threw = true;
  } catch (...) {
    recordException(impl, kBodyThrew, "an exception of unknown type");
    threw = true;
  }
  impl.armed = false;
  if (threw) {
    impl.poisoned = true;
    return false;
  }
  return true;
}

void onFatal(void* udata, const char* message) {
  auto* impl = static_cast<Evaluator::Impl*>(udata);
  if (impl == nullptr || !impl->armed) {
    // No entry point is running to report to: nothing sane is left to do.
    std::abort();
  }
  if (!impl->faultRaised) {
    std::snprintf(impl->faultText.data(), impl->faultText.size(), kEngineFatal,
                  message != nullptr ? message : kNoMessage);
  }
  impl->armed = false;
  siglongjmp(impl->guard, 1);
}

void recordException(Evaluator::Impl& impl, const char* what, const char* detail) noexcept {
  std::snprintf(impl.faultText.data(), impl.faultText.size(), kThrew, what,
                detail != nullptr ? detail : kNoMessage);
}

void raiseFault(duk_context* ctx, Evaluator::Impl& impl) {
  impl.faultRaised = true;
  duk_fatal_raw(ctx, impl.faultText.data());
  // The fatal handler never returns; the engine's header does not say so to C++.
  std::abort();
}

}  // namespace platform::pac
