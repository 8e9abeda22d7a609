// Reading a PAC answer: every entry read is DIRECT or a proxy URL text, there
// are never more entries than pieces between semicolons, and the entries are
// those that reading each piece on its own, keywords upper-cased, gives.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "brisling/brisling.h"
#include "platform/text/text.h"

namespace {

// The entries, read the plain way: each trimmed piece upper-cased whole.
std::vector<std::string> plainEntries(std::string_view answer) {
  namespace text = platform::text;
  std::vector<std::string> entries;
  while (true) {
    const std::size_t end = answer.find(';');
    const std::string_view piece = text::trimSpace(answer.substr(0, end));
    const std::size_t blank = piece.find(' ');
    if (!piece.empty() && text::toUpper(piece) == "DIRECT") {
      entries.emplace_back("DIRECT");
    } else if (blank != std::string_view::npos &&
               piece.find(' ', blank + 1) == std::string_view::npos) {
      const std::string keyword = text::toUpper(piece.substr(0, blank));
      if (keyword == "PROXY") {
        entries.push_back("http://" + std::string(piece.substr(blank + 1)));
      } else if (keyword == "SOCKS") {
        entries.push_back("socks5://" + std::string(piece.substr(blank + 1)));
      }
    }
    if (end == std::string_view::npos) {
      return entries;
    }
    answer.remove_prefix(end + 1);
  }
}

}  // namespace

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
    if (p != "DIRECT" && !p.starts_with("http://") && !p.starts_with("socks5://")) {
      __builtin_trap();
    }
  }
  if (proxies != plainEntries(input)) {
    __builtin_trap();
  }
  return 0;
}
