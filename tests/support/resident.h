// The resident memory of the test process itself.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <fstream>

namespace testing_support {

/// The resident memory of this process in bytes, or 0 where it cannot be read
/// (no /proc/self/statm).
inline std::size_t residentBytes() {
  std::ifstream statm("/proc/self/statm");
  std::size_t pages = 0;
  std::size_t resident = 0;
  if (!(statm >> pages >> resident)) {
    return 0;
  }
  return resident * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

}  // namespace testing_support
