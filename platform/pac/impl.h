// The evaluator's state, shared by the files that bind the engine. Only the
// files of this folder include it; nothing of the engine leaves them.
#pragma once

#include <setjmp.h>

#include <array>
#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "duktape.h"
#include "platform/pac/heap_memory.h"
#include "platform/pac/pac.h"
#include "platform/pac/resolver.h"

namespace platform::pac {

// The engine unwinds its errors with longjmp, which skips C++ destructors.
// Hence the rule for every function that calls into the engine: while a call
// that can raise an engine error (or a fatal one) is in progress, no object
// with a destructor may be alive in that function or in any C++ frame between
// it and the guard. State that must outlive such calls lives here instead.
class Evaluator::Impl {
 public:
  explicit Impl(Options options);
  ~Impl();
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  // The entry points.

  /// Creates the heap and fills the global scope; a failure has kind `fault`.
  /// Runs on the thread that creates the evaluator, the others on the engine's.
  [[nodiscard]] MaybeFailure start();
  /// Reads the file and runs it (see Evaluator::loadFile).
  [[nodiscard]] MaybeFailure loadFile(const std::string& path);
  [[nodiscard]] MaybeFailure loadScript(std::string_view source);
  [[nodiscard]] Outcome<std::string, Failure> query(std::string_view url, std::string_view host);
  /// Destroys the heap, unless a fault left it unfit for that (its memory is
  /// then freed block by block with this object). Finalizers of the script
  /// get no time: call `endTime` first.
  void destroy();

  // The time bound. The deadline is kept in ticks of the steady clock so the
  // engine's check can read it from any thread; it is the far future until
  // the clock is started.

  /// Starts the script's time now, unless it was started before.
  void startTime();
  /// Ends the script's time now.
  void endTime() noexcept;
  [[nodiscard]] bool timeIsUp() const noexcept;
  [[nodiscard]] std::chrono::steady_clock::time_point deadline() const noexcept;
  /// The failure that reports the time bound.
  [[nodiscard]] Failure outOfTime(FailureKind kind) const;
  /// The failure for a script text larger than the memory budget.
  [[nodiscard]] Failure tooLarge() const;

  /// A fault when the evaluator cannot run anything now: poisoned by an
  /// earlier fault, or called again from within one of its own callbacks.
  [[nodiscard]] MaybeFailure unusable() const;

  /// The failure that reports the last fault (see `faultText`).
  [[nodiscard]] Failure fault() const;

  /// The machine's host name, read once.
  [[nodiscard]] const std::optional<std::string>& machineName();

  // The engine's memory, and the engine; null until `start` succeeded. A
  // poisoned heap is not destroyed; its memory is freed block by block.
  HeapMemory memory;
  duk_context* ctx = nullptr;

  const std::chrono::milliseconds scriptTime;
  const std::size_t memoryBudget;

  // What the script environment reads from the world.
  Clock clock;
  HostNameSource hostName;
  ConsoleSink console;
  ResolverCache resolver;

  // The guard (see guard.h). After a fault the heap may be broken: `poisoned`
  // makes every later call fail without touching it.
  sigjmp_buf guard{};
  bool armed = false;
  bool poisoned = false;
  bool faultRaised = false;  // set when our own code, not the engine, raised the fault
  static constexpr std::size_t kFaultTextCapacity = 256;
  std::array<char, kFaultTextCapacity> faultText{};

  // The inputs and results of the entry point that is running: the script
  // as given (which a syntax error is explained against) and as compiled.
  std::string_view source;
  std::string_view compiledSource;
  std::string sourceBuffer;
  std::string_view url;
  std::string_view host;
  MaybeFailure failure;
  std::string answer;
  enum class EntryPoint { found, missing, notCallable };
  EntryPoint entryPoint = EntryPoint::found;
  duk_idx_t thrownIndex = 0;

  // Scratch space of the native functions: text converted to UTF-8 and the
  // line a console method writes.
  std::array<std::string, 2> scratch;
  std::string line;

 private:
  std::optional<std::optional<std::string>> machineName_;
  std::atomic<std::chrono::steady_clock::rep> deadline_;
  bool timeStarted_ = false;
};

/// The evaluator a heap belongs to.
[[nodiscard]] Evaluator::Impl& implOf(duk_context* ctx);

/// The evaluator a heap belongs to, for a native function that was just
/// called: when the script's time is up, raises the engine's RangeError
/// instead of returning, so no helper runs (nor writes a line) after it.
[[nodiscard]] Evaluator::Impl& enterNative(duk_context* ctx);

/// The text of the value at `index`, converted in place with ToString; raises
/// the script's error when the conversion throws. The view lives as long as
/// the value stays on the stack.
[[nodiscard]] std::string_view argumentText(duk_context* ctx, duk_idx_t index);

/// Pushes `text` as a string, every byte kept. The engine takes a string whose
/// first byte is 0x80, 0x81, 0x82 or 0xFF for a symbol; such a first byte,
/// which is no UTF-8 anyway and which the engine would read as U+FFFD, is
/// written as U+FFFD so the value stays a string of the same length.
void pushText(duk_context* ctx, std::string_view text);

/// The engine's own bytes of the string at `index` (empty for another value).
[[nodiscard]] std::string_view engineText(duk_context* ctx, duk_idx_t index);

}  // namespace platform::pac
