// The processor time of the test process, all its threads together: what a
// bound on the work a test does measures, since other programs on a busy
// machine stretch the wall clock but not this.
#pragma once

#include <chrono>
#include <ctime>

namespace testing_support {

inline std::chrono::milliseconds processorTime() {
  return std::chrono::milliseconds(static_cast<long long>(std::clock()) * 1000 / CLOCKS_PER_SEC);
}

}  // namespace testing_support
