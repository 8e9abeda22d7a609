// Reading a script file whole.
#pragma once

#include <cstddef>
#include <string>

#include "platform/error/error.h"

namespace platform::pac {

/// The bytes of the file at `path`. Fails with "open %s: %s" or "read %s: %s":
/// the path as given and the system's error text starting in lower case
/// ("open : no such file or directory", "read /tmp: is a directory").
/// Reads no more than `limit` bytes: a longer file (or an endless one, such
/// as /dev/zero) gives its first `limit` bytes.
[[nodiscard]] Outcome<std::string> readWholeFile(const std::string& path, std::size_t limit);

}  // namespace platform::pac
