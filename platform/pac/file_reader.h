// Reading a script file whole.
#pragma once

#include <string>

#include "platform/error/error.h"

namespace platform::pac {

/// The bytes of the file at `path`. Fails with "open %s: %s" or "read %s: %s":
/// the path as given and the system's error text starting in lower case
/// ("open : no such file or directory", "read /tmp: is a directory").
[[nodiscard]] Outcome<std::string> readWholeFile(const std::string& path);

}  // namespace platform::pac
