// The URL parser and writer: no crash on any text, a written-back URL parses
// again to the same written-back text, and the shortcuts agree with the
// general path: the host found without parsing is the parsed one's, a text
// read directly as "scheme://host" parses as it does with an empty fragment
// (which takes the general path), and a plain host parses as it stands.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/url/url.h"
#include "platform/url/url_parts.h"

// The entry point libFuzzer calls, by its fixed name.
// NOLINTNEXTLINE(readability-identifier-naming)
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  namespace url = platform::url;
  const auto parsed = url::parse(input);
  (void)url::quote(input);
  std::string decoded;
  if (url::hostnameOf(input, decoded) !=
      (parsed.error ? std::string() : url::hostname(parsed.value))) {
    __builtin_trap();
  }
  if (input.find('#') == std::string::npos) {
    const auto general = url::parse(input + "#");
    if (general.value != parsed.value || general.error != parsed.error) {
      __builtin_trap();
    }
  }
  if (url::isPlainHost(input)) {
    const auto proxy = url::parse("http://" + input);
    if (proxy.error || proxy.value != url::Url{"http", {}, {}, input, {}, {}, false, {}, {}}) {
      __builtin_trap();
    }
  }
  if (parsed.error) {
    if (!parsed.error->text().starts_with("parse \"")) {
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
