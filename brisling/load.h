// Loading a script into an evaluator: from a file, or fetched from an address
// (through the cache of fetched scripts), within the bounds of a lookup or of
// a `Script`. Internal to the library.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "brisling/brisling.h"
#include "platform/pac/pac.h"

namespace brisling::detail {

/// The reason of a load, or of a look at the cache, that ran out of memory.
inline constexpr std::string_view kOutOfMemory = "out of memory";

/// True when `pacFile` names an address to fetch rather than a file.
[[nodiscard]] bool isAddress(const std::string& pacFile);

/// What bounds a load in time.
enum class Bound : std::uint8_t {
  script,          // the script time bounds the script; the fetch has its own bound
  scriptAndFetch,  // the script time bounds fetching and running the script together
};

/// Loads `pacFile` into `evaluator`; the text loaded goes to `text`, and how
/// it went to `report`, when given (its engine and compiled form aside,
/// which the evaluator tells).
platform::pac::MaybeFailure loadInto(platform::pac::Evaluator& evaluator,
                                     const std::string& pacFile, const Options& options,
                                     Bound bound, std::string* text, LoadReport* report);

/// The kind of a load's failure: the engine's own (`engine`), or the
/// script's (`script`: it could not be read, fetched, compiled or run).
[[nodiscard]] LoadReport::Failure failureKind(const platform::pac::Failure& failed);

}  // namespace brisling::detail
