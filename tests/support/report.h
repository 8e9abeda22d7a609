// The one line of JSON the program prints for a lookup, built the way the
// program writes it, so that tests can state an expected report in one call;
// and the lines of JSON that tarnwick-batch prints, taken apart.
#pragma once

#include <string>
#include <vector>

#include "platform/json/json.h"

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

/// `text` as a JSON string, quotes included, escaped as the reports escape it.
inline std::string json(const std::string& text) {
  std::string out;
  platform::json::appendString(out, text);
  return out;
}

/// The lines of `text` without their line feeds; a last line without one is
/// marked "<no line feed>".
inline std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
    out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  if (start < text.size()) {
    out.push_back(text.substr(start) + "<no line feed>");
  }
  return out;
}

/// The exit status tarnwick-batch gives after answering the lines of
/// `out`: 4 when its script did not load, so that its first report carries
/// the load's failure, else 0.
inline int batchExitStatus(const std::string& out) {
  const std::size_t end = out.find('\n');
  const std::string first = out.substr(0, end);
  return first.find(R"(,"Error":"error parsing a pac file: )") != std::string::npos ? 4 : 0;
}

}  // namespace testing_support
