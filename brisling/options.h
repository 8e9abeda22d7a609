// The library's options in the evaluator's form, and the names by which the
// programs and the Python module choose a profile and an engine. Internal to
// the library and the programs and modules of this tree.
#pragma once

#include <optional>
#include <string_view>

#include "brisling/brisling.h"

namespace platform::pac {
struct Options;
enum class EngineChoice;
}  // namespace platform::pac

namespace brisling::detail {

/// What the evaluator reads from the world, from the library's options.
[[nodiscard]] platform::pac::Options world(const Options& options);

/// The choice that gives the engine named `name` ("duktape",
/// "spidermonkey", as `LoadReport::engine` names it) again.
[[nodiscard]] platform::pac::EngineChoice choiceOf(std::string_view name);

/// The profile named `name`: "tarnwick", "chromium" or "firefox"; nothing
/// for any other name.
[[nodiscard]] std::optional<Options::Profile> profileNamed(std::string_view name);

/// The engine choice named `name`: "auto", "duktape" or "spidermonkey";
/// nothing for any other name.
[[nodiscard]] std::optional<Options::Engine> engineNamed(std::string_view name);

}  // namespace brisling::detail
