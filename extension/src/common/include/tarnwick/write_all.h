// Output of the programs: their lines go out with plain write(2), unbuffered
// by stdio, so that nothing is held back or lost when the process ends, and a
// report that cannot be written is a failure of its own.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

namespace tarnwick {

/// The exit status of a program whose standard output could not be written.
inline constexpr int kExitWriteFailed = 3;

/// Writes all of `text` to `fd`, retrying short and interrupted writes. False
/// on an error, with `errno` set; a reader that has gone away ends the
/// process through SIGPIPE.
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

/// Holds the place of each standard stream the process was started without,
/// so that no file the program opens later takes its number (a report would
/// land in it). The placeholder is /dev/null opened the wrong way round, so
/// that reading standard input or writing standard output still fails, as
/// it would on the closed stream, with EBADF.
inline void holdStandardStreams() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
      // open gives the lowest free number, which is `fd`: those below are open.
      static_cast<void>(::open("/dev/null", fd == STDIN_FILENO ? O_WRONLY : O_RDONLY));
    }
  }
}

/// The line that says standard output failed: "<program>: <what>: <reason>".
inline std::string writeFailure(std::string_view program, std::string_view what, int error) {
  std::string line(program);
  line += ": ";
  line += what;
  line += ": ";
  line += std::strerror(error);
  line.push_back('\n');
  return line;
}

}  // namespace tarnwick
