// The PAC evaluator: an ECMAScript 5 engine holding the PAC helper functions
// and a `console`, which runs a script and answers FindProxyForURL.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error/error.h"
#include "platform/pac/options.h"

namespace platform::engine {
class EngineThread;
}

namespace platform::pac {

struct TestSeam;
class World;
class Runner;

/// Where a failure arose.
enum class FailureKind {
  load,   // the script could not be read, did not compile or threw at its top level
  query,  // FindProxyForURL missing, not callable, threw, or its answer would not convert
  fault,  // the engine hit a fatal error or memory ran out outside the script's reach
};

/// A failure and the one line of text that explains it.
struct Failure {
  FailureKind kind;
  Error error;
  /// For an error object the script threw and nobody caught: the line of
  /// the script where it was made, as the engine tells it (which gives no
  /// column). Syntax errors carry their line and column in `error`.
  std::optional<long> line = std::nullopt;
};

using MaybeFailure = std::optional<Failure>;

/// The system's resolver, which an empty `Options::resolver` stands for: the
/// first IPv4 address getaddrinfo gives.
[[nodiscard]] Resolver systemResolver();

/// Ends the process with `status`, for a program whose output is written.
/// Once SpiderMonkey's module is in the process, its library's static
/// destructors must not run: they take down locks that its helper threads
/// may still hold (the process would abort, after its output, on "mutex
/// destroy failed"). The process then ends as `_exit` ends it, without them
/// (and without the other exit handlers; a build with AddressSanitizer runs
/// its leak check first); otherwise as `std::exit`. Not for a library in
/// someone else's process (the Python module).
[[noreturn]] void endProcess(int status);

/// The engines this build has, each with its version, for example
/// "duktape 2.7.0" and "spidermonkey JavaScript-C102.15.1"; SpiderMonkey's
/// says why it cannot be loaded when it cannot (which loads it).
[[nodiscard]] std::vector<std::string> engineVersions();

/// One script environment. Not copyable; one per lookup.
///
/// The engine runs on a thread with a large stack, borrowed for each call
/// from those the process shares; each call waits for it. Bounds, and what
/// they give:
///   time      a script still running when its time is up is stopped, and the
///             call fails with "the script ran out of time (30s)" (the bound
///             as configured) and kind `load` or `query`. The call returns
///             at most a fraction of a second after the time is up, even when
///             the engine is busy in a built-in function that does not stop.
///   memory    past the budget the engine throws (an uncaught error of the
///             script, so `load` or `query`); a script text larger than the
///             budget is refused with "the script is too large for the
///             engine: …".
///   recursion unbounded recursion ends in the engine's RangeError.
class Evaluator {
 public:
  /// A fresh evaluator whose global scope holds the PAC helpers and `console`.
  /// Fails with kind `fault` when the engine or its thread cannot be created
  /// (also when SpiderMonkey was chosen and cannot be loaded).
  static Outcome<std::unique_ptr<Evaluator>, Failure> create(Options options = {});

  /// The engine that runs the script: "duktape" or "spidermonkey". With the
  /// automatic choice it may change with the load.
  [[nodiscard]] std::string_view engine() const;

  ~Evaluator();
  Evaluator(const Evaluator&) = delete;
  Evaluator& operator=(const Evaluator&) = delete;

  /// Reads the file at `path` whole and runs it once; the reading counts
  /// towards the script's time. Reasons: "open %s: %s" and "read %s: %s" with
  /// the system's error text, or the script's own reason (see `loadScript`;
  /// a file longer than the memory budget is refused unread beyond it).
  /// The text read goes to `text` when given (also when the script then
  /// fails), unless the file could not be read.
  [[nodiscard]] MaybeFailure loadFile(const std::string& path, std::string* text = nullptr);

  /// Runs `source` once as a script. Reasons: "(anonymous): Line L:C message"
  /// for a syntax error; "Name: message" for an uncaught error; the value's text
  /// for another thrown value; "the script is too large for the engine: …"
  /// when it exceeds a hard limit of the engine (65 535 temporaries,
  /// registers, constants or inner functions in one function) or the memory
  /// budget; the time bound's reason (see above).
  [[nodiscard]] MaybeFailure loadScript(std::string source);

  /// Calls FindProxyForURL(url, host) and converts its result to a string with
  /// the language's own conversion; in a browser profile (Options::profile)
  /// the result must be a string already, and any other value fails with
  /// "FindProxyForURL did not return a string". Every failure has kind
  /// `query` (or `fault`).
  [[nodiscard]] Outcome<std::string, Failure> query(std::string_view url, std::string_view host);

  /// Starts the script's time now, unless a call started it before: what
  /// the caller does next (fetching the script, say) counts towards the
  /// bound that the load then gets the rest of.
  void startTime();

  /// Stops the call running now, from any thread, as the end of its time
  /// would (the script at the engine's next check, with the usual failure);
  /// the next question gets its whole time again. For a host's interrupt,
  /// such as a Ctrl-C.
  void interrupt() noexcept;

  /// Begins a new question: the script's time starts afresh, so the next
  /// call gets the whole bound, and names are resolved afresh, not from the
  /// answers of earlier questions. Without it, every call shares the one
  /// bound started by the first.
  void beginQuestion();

  /// True when the last load ran the script's compiled form kept from an
  /// earlier load (see Options::compiledCache), not a compilation of it.
  [[nodiscard]] bool ranCompiled() const;

  /// True when the evaluator must not answer again: a call was given up at
  /// the time bound, a fault left the engine broken, or the engine's memory
  /// ran into the budget (which may have left the script's state half made).
  [[nodiscard]] bool broken() const;

  /// For an evaluator whose call was given up at the time bound: waits
  /// until that call has stopped (a built-in that checks the stack stops at
  /// its next check, a script at the engine's next time check) and its
  /// engine, which destroys itself then, has given its memory back, at most
  /// until `until`. Nothing once nothing runs on the engine (also when no
  /// call was given up); else a failure of kind `fault`: "the engine given
  /// up at the time bound is still running".
  [[nodiscard]] MaybeFailure awaitAbandonedCall(std::chrono::steady_clock::time_point until) const;

  /// For an evaluator whose call was given up and is still running: the most
  /// memory its engine holds from now on, in bytes (from the give-up on, that
  /// engine takes no more than it held then; it destroys itself once it
  /// stops). 0 when nothing runs on the engine.
  [[nodiscard]] std::size_t heldByAbandonedCall() const;

  Evaluator(Evaluator&&) = delete;
  Evaluator& operator=(Evaluator&&) = delete;

 private:
  friend struct TestSeam;  // a test-only library; the program has none of it

  Evaluator(std::shared_ptr<World> world, std::shared_ptr<Runner> runtime,
            std::unique_ptr<engine::EngineThread> thread);
  // With the automatic choice: the script `text` runs on SpiderMonkey
  // instead, which takes Duktape's place when it loads.
  [[nodiscard]] MaybeFailure moveToSpiderMonkey(const std::shared_ptr<const std::string>& text);

  // Shared with the task running on the thread, which may outlive this
  // object when it had to be given up.
  std::shared_ptr<World> world_;
  std::shared_ptr<Runner> runtime_;
  std::unique_ptr<engine::EngineThread> thread_;
};

}  // namespace platform::pac
