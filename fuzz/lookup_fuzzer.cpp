// A whole lookup of a fuzzed script, with a short time bound and a small
// memory budget: whatever the script does, the lookup returns one outcome,
// with an empty map beside every error and exactly "http" and "https" (the
// same URL) beside a proxy.
//
// An input that begins with '#' names the URL on its first line; the rest
// is the script. Any other input is the script, asked about a fixed URL.
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "brisling/brisling.h"
#include "script_file.h"

namespace {

constexpr std::string_view kDefaultUrl = "http://www.example.com/path?q=1";

// One script file per fuzzing process, rewritten for every input.
const fuzzing::ScriptFile& scriptFile() {
  static const fuzzing::ScriptFile file;
  return file;
}

brisling::Options fuzzOptions() {
  brisling::Options options;
  options.clock = [] { return std::int64_t{1'700'000'000}; };
  // Names with a dot resolve, others do not; never the network.
  options.resolver = [](const std::string& name) -> std::optional<std::string> {
    if (name.find('.') == std::string::npos) {
      return std::nullopt;
    }
    return std::string("10.1.2.3");
  };
  options.hostName = [] { return std::optional<std::string>("fuzzhost"); };
  options.console = [](std::string_view) {};
  options.scriptTime = std::chrono::milliseconds(200);
  options.memoryBudget = std::size_t{32} << 20U;
  return options;
}

bool startsWith(const std::string& text, std::string_view prefix) {
  return text.starts_with(prefix);
}

}  // namespace

// The entry point libFuzzer calls, by its fixed name.
// NOLINTNEXTLINE(readability-identifier-naming)
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string url(kDefaultUrl);
  if (input.starts_with('#')) {
    const std::size_t end = input.find('\n');
    url = std::string(input.substr(1, end == std::string_view::npos ? end : end - 1));
    input = end == std::string_view::npos ? std::string_view() : input.substr(end + 1);
  }
  scriptFile().write(input);

  static const brisling::Options options = fuzzOptions();
  const auto result = brisling::FindProxy(scriptFile().path(), url, options);
  if (result.error) {
    const std::string& text = result.error->text();
    if (!result.value.empty()) {
      __builtin_trap();
    }
    if (!startsWith(text, "error parsing a pac file: ") &&
        !startsWith(text, "failed to find a proxy for: ") &&
        !startsWith(text, "no proxy configured or available for: ") &&
        !startsWith(text, "parse \"")) {
      __builtin_trap();
    }
    return 0;
  }
  if (result.value.empty()) {
    return 0;
  }
  if (result.value.size() != 2 || result.value.count("http") != 1 ||
      result.value.count("https") != 1) {
    __builtin_trap();
  }
  if (brisling::proxyText(result.value.at("http")) !=
      brisling::proxyText(result.value.at("https"))) {
    __builtin_trap();
  }
  return 0;
}
