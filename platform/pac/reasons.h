// The reasons the evaluator gives: for a value a script threw and nobody
// caught, for a script that does not compile or that the engine cannot hold,
// for the bounds on a script, and for the evaluator's own failures.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace platform::pac {

/// FindProxyForURL is not a global of the script.
inline constexpr std::string_view kNotDefined = "FindProxyForURL is not defined";
/// FindProxyForURL is a global of the script but cannot be called.
inline constexpr std::string_view kNotCallable = "FindProxyForURL is not a function";
/// In a browser profile: FindProxyForURL gave something other than a string.
inline constexpr std::string_view kNotAString = "FindProxyForURL did not return a string";
/// The engine could not create its heap.
inline constexpr std::string_view kNoHeap = "the engine heap could not be created";
/// Defining the helpers failed; the engine's text follows.
inline constexpr std::string_view kNoEnvironment = "the script environment could not be set up: ";
/// A call after a fault; the fault's text follows.
inline constexpr std::string_view kPoisoned = "the evaluator is unusable after an earlier fault: ";
/// Short enough to need no allocation, for when memory ran out.
inline constexpr std::string_view kOutOfMemory = "out of memory";
/// A call of the evaluator from within one of its own callbacks.
inline constexpr std::string_view kReentered = "evaluator re-entered";
/// The memory budget was reached during the call, on either engine (as
/// Duktape words its own error there): whatever the script made of it, the
/// call fails.
inline constexpr std::string_view kAllocFailed = "Error: alloc failed";
/// A call given up at the time bound went on running past the wait for it.
inline constexpr std::string_view kStillRunning =
    "the engine given up at the time bound is still running";

/// The beginning of every reason for a script beyond what the engine can hold.
inline constexpr std::string_view kTooLargeForTheEngine =
    "the script is too large for the engine: ";

/// "name: message" for an error object, the name alone when the message is
/// empty and the message alone when the name is empty. The engine's wording
/// for an undefined identifier ("identifier 'x' undefined") is given the
/// usual one: "'x' is not defined".
[[nodiscard]] std::string describeError(std::string_view name, std::string_view message);

/// For the message of a compile error that says a function ran into one of
/// the engine's hard limits ("temp limit (line 9)" and the like: at most
/// 65 535 temporaries, registers, constants and inner functions per
/// function, and a bound on its bytecode), the reason that says so, the
/// engine's " (line N)" kept: "the script is too large for the engine: more
/// than 65535 temporaries in one function (line 9)". Nothing for any other
/// message.
[[nodiscard]] std::optional<std::string> describeEngineLimit(std::string_view message);

/// "(anonymous): Line L:C message" for a script the engine refused with
/// `engineMessage` at `engineLine`: the first error our ES5 syntax checker
/// finds in `source`, with its exact position. When the checker finds none,
/// the engine's message at its line and column 1, without the engine's own
/// " (line N)" suffix.
[[nodiscard]] std::string describeSyntaxError(std::string_view source,
                                              std::string_view engineMessage, long engineLine);

/// The reason of a script stopped by the time bound, for example
/// "the script ran out of time (30s)".
[[nodiscard]] std::string outOfTimeText(std::chrono::milliseconds scriptTime);

/// The reason of a script text larger than the memory budget, for example
/// "the script is too large for the engine: larger than its memory budget of
/// 256 MiB".
[[nodiscard]] std::string scriptTooLargeText(std::size_t memoryBudget);

}  // namespace platform::pac
