// One JavaScript engine as its host sees it, whichever engine it is: natives
// defined from a table, a script compiled and run, a global function called
// by name with text arguments, an interrupt, compiled forms and an identity.
// It knows nothing of what the scripts are for: the host names the natives
// and the functions it calls, and makes of each outcome what it means.
//
// Threads: `start` and every later call on one engine (run, callGlobal,
// destroy) come from one thread at a time, the engine's (see
// thread/engine_thread.h); `interrupt` and `holdNoMore` may come from any
// thread. The host's callbacks run on the engine's thread, inside a run or
// a call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/engine/thread/bounds.h"

namespace platform::engine {

/// A native's `length` that takes every argument given.
inline constexpr int kVariadic = -1;

/// One native function the engine defines before any script runs: a plain
/// writable, configurable global `name`, or, when `object` is not empty, a
/// property `name` of the global plain object `object` (made once, itself a
/// plain writable global). The texts live as long as the engine.
struct Native {
  std::string_view object;
  std::string_view name;
  /// From 0 on: the function takes exactly that many arguments (those given
  /// beyond it are neither converted nor passed on; each one missing is the
  /// text "undefined"), and its `length` property is `length`. kVariadic:
  /// every argument given is converted and passed on; its `length` is 0.
  int length;
  /// The native reads only arguments that are string primitives: those that
  /// are not are not converted (the host gets the empty text for each) and
  /// `Host::call` is told which are.
  bool typed;
  /// The native does nothing: an engine that can skips even converting its
  /// arguments, and the host is not called.
  bool inert;
  /// How a fault of the host in this native is named: "<faultName> threw:
  /// <what the exception says>".
  const char* faultName;
  /// The native may give a `regexp` (see NativeValue): an engine that must
  /// keep its own RegExp constructor from before any script for that keeps
  /// it only when a native asks.
  bool givesRegExp = false;
};

/// What a native gives back to the script.
struct NativeValue {
  enum class Kind {
    undefined,
    boolean,
    number,
    text,
    null,
    /// The engine throws a TypeError of its own whose message is `text`.
    typeError,
    /// The engine throws `text` as a string value.
    thrown,
    /// The engine builds a RegExp from the source `text` with its own RegExp
    /// constructor as it was before any script ran (a SyntaxError of the
    /// engine for an invalid one), tests the text of the first argument with
    /// it, gives the script the truth value and tells `Host::regexpTested`.
    regexp,
  };
  Kind kind = Kind::undefined;
  bool boolean = false;
  double number = 0;
  /// The host's memory, valid until its next callback.
  std::string_view text;
};

/// What the engine calls back.
class Host {
 public:
  /// Native `index` (into the table given to `start`) was called, with its
  /// arguments as UTF-8 texts (see Native::length); bit i of `strings` is
  /// set when argument i (below 64) is a string primitive (told only for a
  /// typed native). An exception is a fault of the host: the engine stops
  /// the script at once, uncatchably, and the run or call ends in
  /// Status::fault naming the native.
  virtual NativeValue call(std::size_t index, std::span<const std::string_view> arguments,
                           std::uint64_t strings) = 0;
  /// After native `index` gave a `regexp` and the test ran: `arguments` are
  /// those it was given, `matched` the test's truth value. An exception is
  /// a fault, as for `call`.
  virtual void regexpTested(std::size_t index, std::span<const std::string_view> arguments,
                            bool matched) = 0;

 protected:
  Host() = default;
  Host(const Host&) = default;
  Host& operator=(const Host&) = default;
  Host(Host&&) = default;
  Host& operator=(Host&&) = default;
  ~Host() = default;
};

/// Seconds since the Unix epoch, as a script's clock reads them.
using Clock = std::function<std::int64_t()>;

/// What an engine is made with. The pointers outlive the engine.
struct Options {
  /// The most bytes the engine may hold at once (from the first script on).
  std::size_t memoryBudget = 0;
  /// The stack of the engine's thread, for an engine that sizes its own
  /// recursion limit from it.
  std::size_t stackBytes = 0;
  /// The deadline of every run and call: once it has passed, the script
  /// stops (no native runs after it).
  Deadline* deadline = nullptr;
  /// What `Date` reads as now; null: the system's clock.
  const Clock* clock = nullptr;
};

enum class Status {
  ok,
  /// The script threw a value nobody caught (see Result).
  thrown,
  /// The source does not compile: `message` the engine's, `line` from 1.
  syntax,
  /// Stopped by the deadline or the interrupt.
  interrupted,
  /// The memory budget was reached during the call, whatever the script
  /// made of it; `line` the line of the engine's own error, when it threw
  /// one that went uncaught.
  outOfMemory,
  /// The engine failed in itself or a native's host call failed: `message`.
  /// The engine must not be asked again (see `unusable`).
  fault,
  /// `runKept`: the engine does not take the compiled form (nothing ran).
  /// `start`: the engine could not be created.
  refused,
};

/// The outcome of a run or a call.
struct Result {
  Status status = Status::ok;
  /// Status::thrown: true for an error object, with `name` and `message` as
  /// Error.prototype.toString reads them (a missing name "Error", a missing
  /// message empty) and its line when that is a whole number from 1 on;
  /// false for any other value, whose ToString `message` is. Status::thrown
  /// from `start`: the engine's text of what failed as it defined the
  /// natives.
  bool isError = false;
  /// Status::thrown: thrown while compiling (one of the engine's limits).
  bool compiling = false;
  std::string name;
  std::string message;
  std::optional<long> line;
};

/// What `callGlobal` found and did.
enum class Called {
  /// The function ran; `value` is its result as text.
  value,
  /// There is no such global.
  missing,
  /// The global is there but cannot be called (nothing was called).
  notCallable,
  /// Answer::stringOnly: the result is not a string primitive (it was not
  /// converted).
  notAString,
};

/// What `callGlobal` makes of the function's result.
enum class Answer {
  /// Converted with ToString, whatever it is.
  anyValue,
  /// Taken only when it is a string primitive.
  stringOnly,
};

struct CallResult {
  Result result;
  Called called = Called::value;
  std::string value;
};

/// Why an engine cannot take a call now.
enum class Unusable {
  no,
  /// A fault left it unfit: `faultText` says what.
  faulted,
  /// A call of its own is running below (a callback calling back).
  busy,
  /// It was never created, or was destroyed.
  absent,
};

class Engine {
 public:
  Engine() = default;
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;
  Engine(Engine&&) = delete;
  Engine& operator=(Engine&&) = delete;
  virtual ~Engine() = default;

  /// The engine's short name ("duktape").
  [[nodiscard]] virtual std::string_view name() const noexcept = 0;
  /// What the engine's compiled forms depend on besides this build: its name
  /// and version, and for an engine in a library of its own, that library.
  [[nodiscard]] virtual std::string compiledIdentity() const = 0;
  /// True when the engine takes later editions of the language than
  /// ECMAScript 5 (with `const`): a host that wants one language on every
  /// engine checks the syntax first.
  [[nodiscard]] virtual bool takesLaterEditions() const noexcept = 0;

  /// Creates the engine and defines `natives` (which, like `host`, must
  /// outlive it) with the standard built-ins. Status::refused: it could not
  /// be created; Status::thrown: defining the natives failed (`message`);
  /// Status::fault: the engine failed in itself.
  [[nodiscard]] virtual Result start(std::span<const Native> natives, Host& host) = 0;

  /// Runs, once, the script whose compiled form `compiled` is, as this
  /// engine's `run` made it in this build; Status::refused when the engine
  /// does not take it.
  [[nodiscard]] virtual Result runKept(std::string_view compiled) = 0;
  /// Compiles `source` (UTF-8; a byte that does not begin a valid sequence
  /// reads as U+FFFD) as a global script and runs it once. When `compiled`
  /// is not null and the source compiled, it receives the compiled form
  /// (empty when none could be made), whatever the run does.
  [[nodiscard]] virtual Result run(std::string_view source, std::string* compiled) = 0;
  /// Calls the global function `function` with `arguments` as strings.
  [[nodiscard]] virtual CallResult callGlobal(std::string_view function,
                                              std::span<const std::string_view> arguments,
                                              Answer answer) = 0;

  /// Whether a call can run now.
  [[nodiscard]] virtual Unusable unusable() const noexcept = 0;
  /// What the fault that left the engine unfit says.
  [[nodiscard]] virtual std::string faultText() const = 0;
  /// True when the engine must not answer again (a fault, or memory that ran
  /// into the budget).
  [[nodiscard]] virtual bool broken() const noexcept = 0;

  /// From any thread: the running call should stop now.
  virtual void interrupt() noexcept = 0;
  /// True when the engine stops its script by itself only through
  /// `interrupt` (it reads the deadline only at its own checks otherwise).
  [[nodiscard]] virtual bool needsInterrupt() const noexcept = 0;
  /// From any thread, for an engine whose call was given up and may still be
  /// running: from now on it takes no more memory than it holds now. Gives
  /// what it holds now, in bytes (0 once it was destroyed).
  virtual std::size_t holdNoMore() noexcept = 0;
  /// The most bytes the engine held at any time so far, when it counts them.
  [[nodiscard]] virtual std::size_t peakBytes() const noexcept { return 0; }

  /// Destroys the engine, the script's finalizers given no time (expire the
  /// deadline first).
  virtual void destroy() noexcept = 0;
};

/// `source` as an engine can compile it: each byte that does not begin a
/// valid UTF-8 sequence (surrogates included) is replaced by U+FFFD, as a
/// UTF-8 decoder reads it. Views `source` itself when it is valid, else
/// `buffer`, which it overwrites.
[[nodiscard]] std::string_view toEngineSource(std::string_view source, std::string& buffer);

}  // namespace platform::engine
