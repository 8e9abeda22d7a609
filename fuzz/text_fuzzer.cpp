// Arbitrary bytes as the URL, asked of a script that runs the string
// operations scripts use on the URL and on its host. Whatever the bytes, the
// question must not fail: a failure means some text reached the engine as
// something it cannot work on. And the answer must be the one for the same
// URL with U+FFFD in place of each byte that is not UTF-8, which is what the
// script is meant to see.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "brisling/brisling.h"
#include "script_file.h"

namespace {

constexpr std::string_view kScript = R"(
function FindProxyForURL(url, host) {
  var seen = [url, host], out = [];
  for (var i = 0; i < seen.length; i++) {
    var text = seen[i];
    out.push(text.length, text.toLowerCase(), text.toUpperCase(),
             text.split(".").length, text.replace(/[^a-z0-9]/g, "_"),
             encodeURIComponent(text), /[\u00c0-\uffff]/.test(text),
             text.charCodeAt(0), text.indexOf("\ufffd"), text.slice(-3));
  }
  return "DIRECT; " + out.join("|");
}
)";

// `url` with U+FFFD in place of each byte that does not begin a valid UTF-8
// sequence (overlong forms, surrogates and cut-off sequences are not valid).
std::string repaired(std::string_view url) {
  std::string out;
  std::size_t pos = 0;
  while (pos < url.size()) {
    const auto b0 = static_cast<unsigned char>(url[pos]);
    std::size_t length = 0;
    if (b0 < 0x80) {
      length = 1;
    } else {
      const std::size_t need = b0 >= 0xC2 && b0 <= 0xDF   ? 2
                               : b0 >= 0xE0 && b0 <= 0xEF ? 3
                               : b0 >= 0xF0 && b0 <= 0xF4 ? 4
                                                          : 0;
      bool valid = need != 0 && pos + need <= url.size();
      for (std::size_t i = 1; valid && i < need; ++i) {
        const auto b = static_cast<unsigned char>(url[pos + i]);
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        if (i == 1) {
          low = b0 == 0xE0 ? 0xA0 : b0 == 0xF0 ? 0x90 : 0x80;
          high = b0 == 0xED ? 0x9F : b0 == 0xF4 ? 0x8F : 0xBF;
        }
        valid = b >= low && b <= high;
      }
      length = valid ? need : 0;
    }
    if (length == 0) {
      out += "\xEF\xBF\xBD";
      ++pos;
    } else {
      out.append(url.substr(pos, length));
      pos += length;
    }
  }
  return out;
}

brisling::Script& script() {
  static brisling::Script loaded = [] {
    static const fuzzing::ScriptFile file;
    file.write(kScript);
    brisling::Options options;
    options.resolver = [](const std::string&) -> std::optional<std::string> { return {}; };
    brisling::Outcome<brisling::Script> made = brisling::Script::load(file.path(), options);
    if (!made.ok()) {
      __builtin_trap();
    }
    return std::move(made.value);
  }();
  return loaded;
}

}  // namespace

// The entry point libFuzzer calls, by its fixed name.
// NOLINTNEXTLINE(readability-identifier-naming)
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string url(reinterpret_cast<const char*>(data), size);
  const brisling::Reply reply = script().ask(url);
  if (reply.failure || !reply.answer.starts_with("DIRECT; ")) {
    __builtin_trap();
  }
  const std::string fixed = repaired(url);
  if (fixed != url && script().ask(fixed).answer != reply.answer) {
    __builtin_trap();
  }
  return 0;
}
