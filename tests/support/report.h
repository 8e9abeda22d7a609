// The one line of JSON the program prints for a lookup, built the way the
// program writes it, so that tests can state an expected report in one call.
#pragma once

#include <string>

namespace testing_support {

/// The report line (with its line feed) for `proxy`, which serves both schemes,
/// or for a direct connection or failure when `proxy` is empty. Both texts are
/// taken as already escaped for JSON.
inline std::string report(const std::string& proxy, const std::string& error) {
  if (proxy.empty()) {
    return R"({"Proxy":{},"Error":")" + error + "\"}\n";
  }
  return R"({"Proxy":{"http":")" + proxy + R"(","https":")" + proxy + R"("},"Error":")" + error +
         "\"}\n";
}

}  // namespace testing_support
