// A PAC script run on one engine, whichever it is: the protocol of loading
// and asking written once over the engine interface (engine.h). Its calls
// run on the engine's thread (`start` on the thread that creates the
// evaluator for Duktape, on the engine's own for SpiderMonkey), one at a
// time.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "platform/engine/engine.h"
#include "platform/pac/pac.h"
#include "world.h"

namespace platform::pac {

/// A compiled form of a script kept from an earlier load, and what a load
/// makes of it.
struct Compiled {
  /// Run in place of compiling, when the engine takes it: bytes that this
  /// build's same engine made and that passed their checks. Empty: compile.
  std::string_view kept;
  /// When compiling: the compiled form goes to `made` (empty when the engine
  /// could not make one).
  bool wanted = false;
  std::string made;
  /// True when `kept` ran; false when the engine refused it and compiled.
  bool ranKept = false;
};

class Runner final : private engine::Host {
 public:
  Runner(std::shared_ptr<World> shared, std::unique_ptr<engine::Engine> engine);
  Runner(const Runner&) = delete;
  Runner& operator=(const Runner&) = delete;
  Runner(Runner&&) = delete;
  Runner& operator=(Runner&&) = delete;
  ~Runner() = default;

  /// The engine's options for `world`: its budget, deadline and clock.
  [[nodiscard]] static engine::Options optionsFor(World& world, std::size_t stackBytes = 0);

  /// Creates the engine and fills the global scope; a failure has kind `fault`.
  [[nodiscard]] MaybeFailure start();
  /// Runs `source` once as a script (see Evaluator::loadScript), from its
  /// kept compiled form when `compiled` holds one the engine takes.
  [[nodiscard]] MaybeFailure loadScript(std::string_view source, Compiled* compiled = nullptr);
  /// What the engine's compiled forms depend on besides this build.
  [[nodiscard]] std::string compiledIdentity() const { return engine_->compiledIdentity(); }
  /// Calls FindProxyForURL (see Evaluator::query).
  [[nodiscard]] Outcome<std::string, Failure> query(std::string_view url, std::string_view host);
  /// Destroys the engine, giving the script's finalizers no time.
  void destroy() noexcept;
  /// True when the engine must not answer again.
  [[nodiscard]] bool broken() const noexcept { return engine_->broken(); }
  /// From any thread: the running call should stop now (the time is up).
  void interrupt() noexcept { engine_->interrupt(); }
  /// See engine::Engine::holdNoMore.
  std::size_t holdNoMore() noexcept { return engine_->holdNoMore(); }
  /// True when the engine stops its script by itself only through `interrupt`.
  [[nodiscard]] bool needsInterrupt() const noexcept { return engine_->needsInterrupt(); }
  /// The engine's short name, as a trace shows it.
  [[nodiscard]] std::string_view name() const noexcept { return engine_->name(); }
  [[nodiscard]] engine::Engine& engine() noexcept { return *engine_; }
  [[nodiscard]] const engine::Engine& engine() const noexcept { return *engine_; }

  World& world;

 private:
  engine::NativeValue call(std::size_t index, std::span<const std::string_view> arguments,
                           std::uint64_t strings) override;
  void regexpTested(std::size_t index, std::span<const std::string_view> arguments,
                    bool matched) override;

  /// The failure of a call that cannot run now; nothing when it can.
  [[nodiscard]] MaybeFailure unusable() const;
  /// The failure an engine's result stands for, in a call of kind `kind`.
  [[nodiscard]] MaybeFailure failureOf(const engine::Result& result, FailureKind kind,
                                       std::string_view source) const;

  std::shared_ptr<World> world_;
  std::unique_ptr<engine::Engine> engine_;
};

}  // namespace platform::pac
