#include <cstddef>
#include <string>
#include <string_view>

#include "platform/engine/engine.h"
#include "platform/text/text.h"

namespace platform::engine {

namespace {

// The length of the valid prefix of `text`.
std::size_t validUtf8Prefix(std::string_view text) noexcept {
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (static_cast<unsigned char>(text[pos]) < 0x80) {
      ++pos;
      continue;
    }
    const text::Decoded decoded = text::decodeUtf8(text, pos);
    if (!decoded.valid) {
      return pos;
    }
    pos += decoded.length;
  }
  return pos;
}

}  // namespace

std::string_view toEngineSource(std::string_view source, std::string& buffer) {
  std::size_t pos = validUtf8Prefix(source);
  if (pos == source.size()) {
    return source;
  }
  buffer.clear();
  buffer.reserve(source.size() + source.size() / 8);
  buffer.append(source.substr(0, pos));
  while (pos < source.size()) {
    const text::Decoded decoded = text::decodeUtf8(source, pos);
    if (decoded.valid) {
      buffer.append(source.substr(pos, decoded.length));
    } else {
      text::appendUtf8(buffer, text::kReplacementCharacter);
    }
    pos += decoded.length;
  }
  return buffer;
}

}  // namespace platform::engine
