// SpiderMonkey behind the engine interface: the module's C functions on one
// side (engine_module.h), the host's natives and callbacks on the other.
// Every call, `start` included, runs on the engine's own thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/engine/engine.h"
#include "platform/engine/spidermonkey/loader.h"

namespace platform::engine {

class SpiderMonkeyEngine final : public Engine {
 public:
  SpiderMonkeyEngine(const EngineModule& module, const Options& options);
  ~SpiderMonkeyEngine() override;
  SpiderMonkeyEngine(const SpiderMonkeyEngine&) = delete;
  SpiderMonkeyEngine& operator=(const SpiderMonkeyEngine&) = delete;
  SpiderMonkeyEngine(SpiderMonkeyEngine&&) = delete;
  SpiderMonkeyEngine& operator=(SpiderMonkeyEngine&&) = delete;

  [[nodiscard]] std::string_view name() const noexcept override { return "spidermonkey"; }
  [[nodiscard]] std::string compiledIdentity() const override;
  [[nodiscard]] bool takesLaterEditions() const noexcept override { return true; }
  [[nodiscard]] Result start(std::span<const Native> natives, Host& host) override;
  [[nodiscard]] Result runKept(std::string_view compiled) override;
  [[nodiscard]] Result run(std::string_view source, std::string* compiled) override;
  [[nodiscard]] CallResult callGlobal(std::string_view function,
                                      std::span<const std::string_view> arguments,
                                      Answer answer) override;
  [[nodiscard]] Unusable unusable() const noexcept override;
  [[nodiscard]] std::string faultText() const override { return faultText_; }
  [[nodiscard]] bool broken() const noexcept override { return faulted_ || outOfMemory_; }
  void interrupt() noexcept override;
  [[nodiscard]] bool needsInterrupt() const noexcept override { return true; }
  std::size_t holdNoMore() noexcept override;
  void destroy() noexcept override;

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

  [[nodiscard]] Result resultOf(const tarnwick_outcome& outcome, int status);

  const EngineModule& module_;
  const Options options_;
  std::span<const Native> natives_;
  Host* host_ = nullptr;
  tarnwick_host callbacks_{};
  std::vector<tarnwick_native> table_;  // the natives as the module takes them
  std::string prelude_;
  std::atomic<tarnwick_engine*> engine_{nullptr};
  // Held while the engine is destroyed, and while another thread reads what
  // an engine given up holds.
  std::mutex destroying_;
  std::thread::id owner_;                    // the engine's thread
  std::vector<std::string_view> arguments_;  // a native's arguments
  std::vector<tarnwick_text> texts_;         // a call's arguments as the module takes them
  std::string text_;                         // a native's text result, valid until the next call
  std::string fault_;                        // what a native's fault says
  std::string faultText_;                    // the fault that left the engine unusable
  std::string utf8_;                         // the script or a call's texts as valid UTF-8
  std::vector<std::string> buffers_;         // a call's arguments as valid UTF-8
  bool faulted_ = false;
  bool outOfMemory_ = false;
};

}  // namespace platform::engine
