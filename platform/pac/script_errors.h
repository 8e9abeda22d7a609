// The reason given for a value a script threw and nobody caught.
#pragma once

#include <string>
#include <string_view>

namespace platform::pac {

/// "name: message" for an error object, the name alone when the message is
/// empty and the message alone when the name is empty. The engine's wording
/// for an undefined identifier ("identifier 'x' undefined") is given the
/// usual one: "'x' is not defined".
[[nodiscard]] std::string describeError(std::string_view name, std::string_view message);

}  // namespace platform::pac
