// The reason given when a script does not compile.
#pragma once

#include <string>
#include <string_view>

namespace platform::pac {

/// "(anonymous): Line L:C message" for a script the engine refused with
/// `engineMessage` at `engineLine`: the first error our ES5 syntax checker
/// finds in `source`, with its exact position. When the checker finds none,
/// the engine's message at its line and column 1, without the engine's own
/// " (line N)" suffix.
[[nodiscard]] std::string describeSyntaxError(std::string_view source,
                                              std::string_view engineMessage, long engineLine);

}  // namespace platform::pac
