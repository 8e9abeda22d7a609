// The URL parser and writer: no crash on any text, and a written-back URL
// parses again to the same written-back text.
#include <cstdint>
#include <string>

#include "platform/url/url.h"

// The entry point libFuzzer calls, by its fixed name.
// NOLINTNEXTLINE(readability-identifier-naming)
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  namespace url = platform::url;
  const auto parsed = url::parse(input);
  (void)url::quote(input);
  if (parsed.error) {
    if (parsed.error->text().rfind("parse \"", 0) != 0) {
      __builtin_trap();
    }
    return 0;
  }
  const std::string written = url::toString(parsed.value);
  (void)url::hostname(parsed.value);
  (void)url::toRedactedString(parsed.value);
  const auto again = url::parse(written);
  if (again.error || url::toString(again.value) != written) {
    __builtin_trap();
  }
  return 0;
}
