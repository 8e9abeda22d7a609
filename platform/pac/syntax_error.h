// The reason given when a script does not compile.
#pragma once

#include <string>
#include <string_view>

namespace platform::pac {

/// "(anonymous): Line L:C message" for a script the engine refused with
/// `engineMessage` at `engineLine`. The engine reports no column, so C is 1,
/// and the engine's own " (line N)" suffix is dropped from its message.
/// `source` is the refused text, for a diagnosis finer than the engine's.
[[nodiscard]] std::string describeSyntaxError(std::string_view source,
                                              std::string_view engineMessage, long engineLine);

}  // namespace platform::pac
