// The engines a test can run a script on: Duktape always, SpiderMonkey when
// the build has its module.
#pragma once

#include <string>
#include <vector>

namespace testing_support {

inline constexpr bool kSpiderMonkey = TARNWICK_TEST_SPIDERMONKEY != 0;

/// The engines' names, as the options and the trace write them.
inline std::vector<std::string> engineNames() {
  std::vector<std::string> names{"duktape"};
  if (kSpiderMonkey) {
    names.emplace_back("spidermonkey");
  }
  return names;
}

}  // namespace testing_support
