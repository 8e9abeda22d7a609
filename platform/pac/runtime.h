// One engine holding the script environment: what the evaluator asks of
// Duktape and of SpiderMonkey alike. Its calls run on the engine's thread
// (`start` on the thread that creates the evaluator for Duktape, on the
// engine's own for SpiderMonkey), one at a time.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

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

class Runtime {
 public:
  explicit Runtime(std::shared_ptr<World> shared) : world(*shared), world_(std::move(shared)) {}
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;
  Runtime(Runtime&&) = delete;
  Runtime& operator=(Runtime&&) = delete;
  virtual ~Runtime() = default;

  /// Creates the engine and fills the global scope; a failure has kind `fault`.
  [[nodiscard]] virtual MaybeFailure start() = 0;
  /// Runs `source` once as a script (see Evaluator::loadScript), from its
  /// kept compiled form when `compiled` holds one the engine takes.
  [[nodiscard]] virtual MaybeFailure loadScript(std::string_view source,
                                                Compiled* compiled = nullptr) = 0;
  /// What the engine's compiled forms depend on besides this build: its
  /// version, and for an engine in a library of its own, that library.
  [[nodiscard]] virtual std::string compiledIdentity() const = 0;
  /// Calls FindProxyForURL (see Evaluator::query).
  [[nodiscard]] virtual Outcome<std::string, Failure> query(std::string_view url,
                                                            std::string_view host) = 0;
  /// Destroys the engine, giving the script's finalizers no time.
  virtual void destroy() noexcept = 0;
  /// True when the engine must not answer again (a fault, or memory that ran
  /// into the budget).
  [[nodiscard]] virtual bool broken() const noexcept = 0;
  /// From any thread: the running call should stop now (the time is up).
  virtual void interrupt() noexcept {}
  /// From any thread, for an engine whose call was given up and may still be
  /// running: from now on it takes no more memory than it holds now. Gives
  /// what it holds now, in bytes (0 once it was destroyed).
  virtual std::size_t holdNoMore() noexcept = 0;
  /// True when the engine stops its script by itself only through `interrupt`.
  [[nodiscard]] virtual bool needsInterrupt() const noexcept { return false; }
  /// The engine's short name, as a trace shows it.
  [[nodiscard]] virtual std::string_view name() const noexcept = 0;

  World& world;

 private:
  std::shared_ptr<World> world_;
};

}  // namespace platform::pac
