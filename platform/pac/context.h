// The script context on Duktape: one engine heap holding the PAC
// environment. Its entry points run on the engine's thread (`start` on the
// thread that creates the evaluator); each one keeps the inputs and results
// of its call in a call record of its own, below the guard (see
// engine/guard.h).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "duktape.h"
#include "platform/pac/engine/engine.h"
#include "platform/pac/pac.h"
#include "runtime.h"

namespace platform::pac {

class ScriptContext final : public Runtime {
 public:
  explicit ScriptContext(std::shared_ptr<World> shared);

  [[nodiscard]] MaybeFailure start() override;
  // Called through Runtime, whose declaration holds the default argument.
  [[nodiscard]] MaybeFailure loadScript(std::string_view source, Compiled* compiled) override;
  [[nodiscard]] std::string compiledIdentity() const override;
  [[nodiscard]] Outcome<std::string, Failure> query(std::string_view url,
                                                    std::string_view host) override;
  void destroy() noexcept override;
  [[nodiscard]] bool broken() const noexcept override {
    return engine.guard().poisoned() || engine.memory().budgetReached();
  }
  std::size_t holdNoMore() noexcept override { return engine.memory().holdNoMore(); }
  [[nodiscard]] std::string_view name() const noexcept override { return "duktape"; }

  /// The failure of a call that cannot run now: after a fault, or from
  /// within one of the context's own callbacks. Nothing when it can run.
  [[nodiscard]] MaybeFailure unusable() const;

  /// The context of the heap `ctx`, for a native function that was just
  /// called: when the script's time is up, raises the engine's RangeError
  /// instead of returning, so no helper runs (nor writes a line) after it.
  [[nodiscard]] static ScriptContext& enterNative(duk_context* ctx);

  /// The context of the heap `ctx`.
  [[nodiscard]] static ScriptContext& of(duk_context* ctx);

  // The heap, its memory, its guard; the deadline is the world's.
  engine::Engine engine{this, world.deadline};
  /// In a browser profile: how many RegExps of shExpMatch's patterns the
  /// heap keeps.
  std::size_t regexpsBuilt = 0;

 private:
  [[nodiscard]] Failure fault() const;
  [[nodiscard]] static Failure budgetReached(FailureKind kind, MaybeFailure& failed);
};

/// Duktape's version, for example "2.7.0".
[[nodiscard]] std::string duktapeVersion();

}  // namespace platform::pac
