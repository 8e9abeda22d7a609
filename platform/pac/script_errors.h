// The reason given for a value a script threw and nobody caught, and for a
// script the engine cannot hold.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform::pac {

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

}  // namespace platform::pac
