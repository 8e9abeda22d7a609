/*
 * Reads the system clock in whole seconds and writes lines straight to standard output, past any
 * stream buffer.
 */
#include "system.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform::pac::system {

namespace {

constexpr int kStandardOutput = 1;

void writeAll(const char* data, std::size_t size) noexcept {
  while (size > 0) {
    const ssize_t written = ::write(kStandardOutput, data, size);
    if (written < 0) {
      if (errno == EINTR) {
        continue;
      }
      return;
    }
    data += written;
    size -= static_cast<std::size_t>(written);
  }
}

}  // namespace

std::int64_t now() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

void writeLine(std::string_view line) {
  // The line and its line feed go into one buffer so that they normally leave in a single write,
  // with less chance of other output landing between them.
  std::string buffer;
  buffer.reserve(line.size() + 1);
  buffer += line;
  buffer += '\n';
  writeAll(buffer.data(), buffer.size());
}

}  // namespace platform::pac::system
