// The texts that report the bounds on a script, and the engine's time check
// (tarnwick_pac_time_is_up, declared in duk_config_overrides.h).
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

namespace platform::pac {

/// The reason of a script stopped by the time bound, for example
/// "the script ran out of time (30s)".
[[nodiscard]] std::string outOfTimeText(std::chrono::milliseconds scriptTime);

/// The reason of a script text larger than the memory budget, for example
/// "the script is too large for the engine: larger than its memory budget of
/// 256 MiB".
[[nodiscard]] std::string scriptTooLargeText(std::size_t memoryBudget);

/// A duration as "30s", "1.5s" or "200ms".
[[nodiscard]] std::string durationText(std::chrono::milliseconds duration);

/// A byte count as "256 MiB", "64 KiB" or "1000 bytes".
[[nodiscard]] std::string byteCountText(std::size_t bytes);

}  // namespace platform::pac
