#include "engine_text.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/text/text.h"

namespace platform::engine {

namespace {

constexpr std::string_view kReplacementText = "\xEF\xBF\xBD";  // U+FFFD

// Every surrogate's 3-byte form begins with this byte (U+D000..U+DFFF).
constexpr unsigned char kSurrogateLead = 0xED;

// The value of the surrogate written at `s[pos]`, or 0 when none is there.
std::uint32_t surrogateAt(std::string_view s, std::size_t pos) noexcept {
  if (s.size() - pos < 3) {
    return 0;
  }
  const auto b0 = static_cast<unsigned char>(s[pos]);
  const auto b1 = static_cast<unsigned char>(s[pos + 1]);
  const auto b2 = static_cast<unsigned char>(s[pos + 2]);
  if (b0 != kSurrogateLead || b1 < 0xA0 || b1 > 0xBF || (b2 & 0xC0U) != 0x80U) {
    return 0;
  }
  return 0xD000U | ((b1 & 0x3FU) << 6U) | (b2 & 0x3FU);
}

bool isHighSurrogate(std::uint32_t unit) noexcept { return unit >= 0xD800 && unit <= 0xDBFF; }
bool isLowSurrogate(std::uint32_t unit) noexcept { return unit >= 0xDC00 && unit <= 0xDFFF; }

void convert(std::string_view engine, std::string& out) {
  out.clear();
  out.reserve(engine.size());
  std::size_t pos = 0;
  while (pos < engine.size()) {
    const std::uint32_t unit = surrogateAt(engine, pos);
    if (unit == 0) {
      out.push_back(engine[pos]);
      ++pos;
      continue;
    }
    if (isHighSurrogate(unit)) {
      const std::uint32_t next = surrogateAt(engine, pos + 3);
      if (isLowSurrogate(next)) {
        const char32_t joined = 0x10000U + ((unit - 0xD800U) << 10U) + (next - 0xDC00U);
        text::appendUtf8(out, joined);
        pos += 6;
        continue;
      }
    }
    text::appendUtf8(out, text::kReplacementCharacter);
    pos += 3;
  }
}

// The length of the prefix of `text` that Duktape takes as it stands: valid
// UTF-8 without a character beyond U+FFFF.
std::size_t engineReadyPrefix(std::string_view text) noexcept {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto byte = static_cast<unsigned char>(text[pos]);
    if (byte < 0x80) {
      ++pos;
      continue;
    }
    if (byte >= 0xF0) {
      return pos;
    }
    const text::Decoded decoded = text::decodeUtf8(text, pos);
    if (!decoded.valid) {
      return pos;
    }
    pos += decoded.length;
  }
  return pos;
}

// Writes `text` at `out` as Duktape's strings hold it, returning the bytes
// written (at most three for each byte of `text`): a character beyond
// U+FFFF as its two UTF-16 surrogates of three bytes each, so that the
// script counts it as two code units as the language has it; each byte that
// does not begin a valid sequence as U+FFFD; every other byte as it is.
std::size_t writeEngineText(std::string_view text, char* out) noexcept {
  std::size_t size = 0;
  std::size_t pos = 0;
  const auto put3 = [&](std::uint32_t unit) {
    out[size++] = static_cast<char>(0xE0U | (unit >> 12U));
    out[size++] = static_cast<char>(0x80U | ((unit >> 6U) & 0x3FU));
    out[size++] = static_cast<char>(0x80U | (unit & 0x3FU));
  };
  while (pos < text.size()) {
    if (static_cast<unsigned char>(text[pos]) < 0x80) {
      out[size++] = text[pos++];
      continue;
    }
    const text::Decoded decoded = text::decodeUtf8(text, pos);
    if (!decoded.valid) {
      std::memcpy(out + size, kReplacementText.data(), kReplacementText.size());
      size += kReplacementText.size();
    } else if (decoded.codePoint > 0xFFFF) {
      const std::uint32_t above = static_cast<std::uint32_t>(decoded.codePoint) - 0x10000U;
      put3(0xD800U + (above >> 10U));
      put3(0xDC00U + (above & 0x3FFU));
    } else {
      std::memcpy(out + size, text.data() + pos, decoded.length);
      size += decoded.length;
    }
    pos += decoded.length;
  }
  return size;
}

}  // namespace

std::string_view toDuktapeSource(std::string_view source, std::string& buffer) {
  const std::size_t pos = engineReadyPrefix(source);
  if (pos == source.size()) {
    return source;
  }
  buffer.resize(source.size() * 3);
  std::memcpy(buffer.data(), source.data(), pos);
  buffer.resize(pos + writeEngineText(source.substr(pos), buffer.data() + pos));
  return buffer;
}

std::string fromEngineText(std::string_view engine) {
  std::string out;
  if (engine.find(static_cast<char>(kSurrogateLead)) == std::string_view::npos) {
    out.assign(engine);
  } else {
    convert(engine, out);
  }
  return out;
}

std::string_view fromEngineText(std::string_view engine, std::string& buffer) {
  if (engine.find(static_cast<char>(kSurrogateLead)) == std::string_view::npos) {
    return engine;
  }
  convert(engine, buffer);
  return buffer;
}

std::string_view argumentText(duk_context* ctx, duk_idx_t index) {
  duk_size_t length = 0;
  const char* text = duk_to_lstring(ctx, index, &length);
  return {text, length};
}

void pushText(duk_context* ctx, std::string_view text) {
  std::size_t pos = engineReadyPrefix(text);
  if (pos == text.size()) {
    duk_push_lstring(ctx, text.data(), text.size());
    return;
  }
  // Built in a buffer of the engine's own, not a std::string: an error the
  // engine raises here unwinds past this frame without running destructors.
  // Each byte gives at most three (U+FFFD), each 4-byte sequence six.
  auto* out = static_cast<char*>(duk_push_dynamic_buffer(ctx, text.size() * 3));
  std::memcpy(out, text.data(), pos);
  const std::size_t size = pos + writeEngineText(text.substr(pos), out + pos);
  duk_resize_buffer(ctx, -1, size);
  static_cast<void>(duk_buffer_to_string(ctx, -1));
}

std::string_view engineText(duk_context* ctx, duk_idx_t index) {
  duk_size_t length = 0;
  const char* text = duk_get_lstring(ctx, index, &length);
  if (text == nullptr) {
    return {};
  }
  return {text, length};
}

}  // namespace platform::engine
