// The script context on an engine in a module of its own (SpiderMonkey):
// the same environment, bounds and reasons as on Duktape, through the
// module's C functions. Every call, `start` included, runs on the engine's
// own thread.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "engine_module.h"
#include "environment.h"
#include "runtime.h"

namespace platform::pac {

class ModuleContext final : public Runtime {
 public:
  ModuleContext(std::shared_ptr<World> shared, const EngineModule& module, std::size_t stackBytes);
  ~ModuleContext() override;
  ModuleContext(const ModuleContext&) = delete;
  ModuleContext& operator=(const ModuleContext&) = delete;
  ModuleContext(ModuleContext&&) = delete;
  ModuleContext& operator=(ModuleContext&&) = delete;

  [[nodiscard]] MaybeFailure start() override;
  // Called through Runtime, whose declaration holds the default argument.
  [[nodiscard]] MaybeFailure loadScript(std::string_view source, Compiled* compiled) override;
  [[nodiscard]] std::string compiledIdentity() const override;
  [[nodiscard]] Outcome<std::string, Failure> query(std::string_view url,
                                                    std::string_view host) override;
  void destroy() noexcept override;
  [[nodiscard]] bool broken() const noexcept override { return faulted_ || outOfMemory_; }
  void interrupt() noexcept override;
  std::size_t holdNoMore() noexcept override;
  [[nodiscard]] bool needsInterrupt() const noexcept override { return true; }
  [[nodiscard]] std::string_view name() const noexcept override { return "spidermonkey"; }

 private:
  // The module's calls back, on the engine's thread.
  // The one dispatch of every native; inlined into both entries below, as
  // a native's call is the hottest path there is.
  __attribute__((always_inline)) static int callOf(void* data, int index,
                                                   const tarnwick_text* arguments, size_t count,
                                                   uint64_t strings, tarnwick_value* result,
                                                   tarnwick_text* fault);
  static int call(void* data, int index, const tarnwick_text* arguments, size_t count,
                  tarnwick_value* result, tarnwick_text* fault);
  static int callTyped(void* data, int index, const tarnwick_text* arguments, size_t count,
                       uint64_t strings, tarnwick_value* result, tarnwick_text* fault);
  static int regexpTested(void* data, int index, int matched, tarnwick_text* fault);
  static int timeIsUp(void* data);
  static double now(void* data);

  // The failure of a call that cannot run: after a fault, or with no engine.
  [[nodiscard]] MaybeFailure unusable(const tarnwick_engine* engine) const;
  [[nodiscard]] Failure describe(const tarnwick_outcome& outcome, FailureKind kind,
                                 std::string_view source);

  const EngineModule& module_;
  const std::size_t stackBytes_;
  tarnwick_host host_{};
  std::atomic<tarnwick_engine*> engine_{nullptr};
  // Held while the engine is destroyed, and while another thread reads what
  // an engine given up holds.
  std::mutex destroying_;
  std::thread::id owner_;  // the engine's thread
  std::string text_;       // a native's text result, valid until the next call
  std::string fault_;      // what a native's fault says
  std::string faultText_;  // the fault that left the engine unusable
  std::string utf8_;       // the script or a query's texts as valid UTF-8
  bool faulted_ = false;
  bool outOfMemory_ = false;
};

}  // namespace platform::pac
