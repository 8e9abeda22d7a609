// The option parser on arbitrary argument vectors (arguments separated by NUL bytes).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/flag/flag.h"

// The entry point libFuzzer calls, by its fixed name.
// NOLINTNEXTLINE(readability-identifier-naming)
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> args;
  std::size_t start = 0;
  while (start <= input.size()) {
    const std::size_t end = input.find('\0', start);
    args.push_back(input.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) {
      break;
    }
    start = end + 1;
  }
  std::string pacFile;
  std::string url;
  platform::flag::FlagSet options("tarnwick");
  options.defineString("pacFile", &pacFile, "", "Path to PAC file");
  options.defineString("url", &url, "", "URL of the requested site");
  const platform::flag::ParseResult result = options.parse(args);
  // An error or a help request always says something; success never does.
  if ((result.status == platform::flag::ParseStatus::ok) != result.diagnostic.empty()) {
    __builtin_trap();
  }
  return 0;
}
