// Reading a PAC answer: every entry read is DIRECT or a proxy URL text, and
// there are never more entries than pieces between semicolons.
#include <algorithm>
#include <cstdint>
#include <string>

#include "brisling/brisling.h"

// The entry point libFuzzer calls, by its fixed name.
// NOLINTNEXTLINE(readability-identifier-naming)
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const auto proxies = brisling::parsePacValue(input);
  const auto pieces = static_cast<std::size_t>(std::count(input.begin(), input.end(), ';')) + 1;
  if (proxies.size() > pieces) {
    __builtin_trap();
  }
  for (const std::string& p : proxies) {
    if (p != "DIRECT" && p.rfind("http://", 0) != 0 && p.rfind("socks5://", 0) != 0) {
      __builtin_trap();
    }
  }
  return 0;
}
