// The JSON writer: its output is always one valid JSON string that decodes
// back to the input, with each byte that is not UTF-8 as U+FFFD.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/json/json.h"
#include "platform/text/text.h"

namespace {

/// Decodes one JSON string literal strictly; false when it is not one.
bool decode(const std::string& literal, std::string& out) {
  if (literal.size() < 2 || literal.front() != '"' || literal.back() != '"') {
    return false;
  }
  for (std::size_t i = 1; i + 1 < literal.size(); ++i) {
    const auto c = static_cast<unsigned char>(literal[i]);
    if (c < 0x20 || c == '"') {
      return false;
    }
    if (c != '\\') {
      out.push_back(static_cast<char>(c));
      continue;
    }
    if (++i + 1 >= literal.size() + 1) {
      return false;
    }
    switch (literal[i]) {
      case '"':
        out.push_back('"');
        break;
      case '\\':
        out.push_back('\\');
        break;
      case '/':
        out.push_back('/');
        break;
      case 'b':
        out.push_back('\b');
        break;
      case 'f':
        out.push_back('\f');
        break;
      case 'n':
        out.push_back('\n');
        break;
      case 'r':
        out.push_back('\r');
        break;
      case 't':
        out.push_back('\t');
        break;
      case 'u': {
        if (i + 4 >= literal.size()) {
          return false;
        }
        char32_t v = 0;
        for (int k = 1; k <= 4; ++k) {
          const char h = literal[i + static_cast<std::size_t>(k)];
          if (!platform::text::isHexDigit(h)) {
            return false;
          }
          v = v * 16 + platform::text::hexDigitValue(h);
        }
        i += 4;
        if (v >= 0xD800 && v <= 0xDFFF) {
          return false;  // the writer never splits characters
        }
        platform::text::appendUtf8(out, v);
        break;
      }
      default:
        return false;
    }
  }
  return true;
}

}  // namespace

// The entry point libFuzzer calls, by its fixed name.
// NOLINTNEXTLINE(readability-identifier-naming)
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  std::string literal;
  platform::json::appendString(literal, input);
  // The output must be pure valid UTF-8 and a strict JSON string literal.
  for (std::size_t i = 0; i < literal.size();) {
    const auto d = platform::text::decodeUtf8(literal, i);
    if (!d.valid) {
      __builtin_trap();
    }
    i += d.length;
  }
  std::string decoded;
  if (!decode(literal, decoded)) {
    __builtin_trap();
  }
  std::string expected;
  for (std::size_t i = 0; i < input.size();) {
    const auto d = platform::text::decodeUtf8(input, i);
    platform::text::appendUtf8(expected, d.codePoint);
    i += d.length;
  }
  if (decoded != expected) {
    __builtin_trap();
  }
  return 0;
}
