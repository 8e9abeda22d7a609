// What the script environment reads from the machine when nothing else was
// given, besides the network (platform/net): the clock and standard output.
#pragma once

#include <cstdint>
#include <string_view>

namespace platform::pac::system {

/// Seconds since the Unix epoch, now.
[[nodiscard]] std::int64_t now();

/// Writes `line` and a line feed to file descriptor 1, unbuffered, retrying
/// short writes and interrupted calls. Write errors are ignored.
void writeLine(std::string_view line);

}  // namespace platform::pac::system
