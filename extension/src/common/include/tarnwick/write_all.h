// Output of the programs: their lines go out with plain write(2), unbuffered
// by stdio, so that nothing is held back or lost when the process ends.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <string_view>

namespace tarnwick {

/// Writes all of `text` to `fd`, retrying short and interrupted writes. False
/// on an error; a reader that has gone away ends the process through SIGPIPE.
inline bool writeAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return false;
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace tarnwick
