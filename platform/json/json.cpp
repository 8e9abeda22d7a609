#include "platform/json/json.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace platform::json {
namespace {

// Misuse of the writer, reported by finish().
constexpr std::string_view kIncomplete = "json: the value is not complete";
constexpr std::string_view kMisplacedToken = "json: token out of place";

// The escapes the report's strings use.
constexpr std::string_view kReplacement = "\\ufffd";
constexpr std::string_view kLineSeparator = "\\u2028";
constexpr std::string_view kParagraphSeparator = "\\u2029";
constexpr std::string_view kControlPrefix = "\\u00";
constexpr std::string_view kHexDigits = "0123456789abcdef";

// How a byte is written when it starts a character.
enum class ByteClass : std::uint8_t {
  plain,      // copied as it is
  escape,     // an ASCII byte written as an escape
  multibyte,  // a possible lead byte of a longer UTF-8 sequence
  invalid,    // never begins a valid sequence
};

constexpr std::array<ByteClass, 256> makeByteClasses() {
  std::array<ByteClass, 256> classes{};
  for (std::size_t b = 0; b < 256; ++b) {
    if (b < 0x20 || b == '"' || b == '\\' || b == '<' || b == '>' || b == '&') {
      classes[b] = ByteClass::escape;
    } else if (b < 0x80) {
      classes[b] = ByteClass::plain;
    } else if (b >= 0xC2 && b <= 0xF4) {
      classes[b] = ByteClass::multibyte;
    } else {
      // Continuation bytes, the overlong leads C0 and C1, and F5 to FF.
      classes[b] = ByteClass::invalid;
    }
  }
  return classes;
}

constexpr std::array<ByteClass, 256> kByteClasses = makeByteClasses();

bool isContinuation(unsigned char b) { return b >= 0x80 && b <= 0xBF; }

// The length of the valid UTF-8 sequence that begins at `s[pos]` (whose byte
// is a possible lead byte), or 0 when none begins there. The second byte's
// range excludes overlong forms, surrogates and values above U+10FFFF.
std::size_t sequenceLength(std::string_view s, std::size_t pos) {
  const auto lead = static_cast<unsigned char>(s[pos]);
  std::size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead <= 0xDF) {
    length = 2;
  } else if (lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) {
      low = 0xA0;
    } else if (lead == 0xED) {
      high = 0x9F;
    }
  } else {
    length = 4;
    if (lead == 0xF0) {
      low = 0x90;
    } else if (lead == 0xF4) {
      high = 0x8F;
    }
  }
  if (s.size() - pos < length) {
    return 0;
  }
  const auto second = static_cast<unsigned char>(s[pos + 1]);
  if (second < low || second > high) {
    return 0;
  }
  for (std::size_t i = 2; i < length; ++i) {
    if (!isContinuation(static_cast<unsigned char>(s[pos + i]))) {
      return 0;
    }
  }
  return length;
}

void appendAsciiEscape(std::string& out, unsigned char b) {
  switch (b) {
    case '"':
      out.append("\\\"");
      return;
    case '\\':
      out.append("\\\\");
      return;
    case '\n':
      out.append("\\n");
      return;
    case '\r':
      out.append("\\r");
      return;
    case '\t':
      out.append("\\t");
      return;
    default:
      // Every other control byte, and < > &, as \u00XX.
      out.append(kControlPrefix);
      out.push_back(kHexDigits[b >> 4]);
      out.push_back(kHexDigits[b & 0x0F]);
      return;
  }
}

}  // namespace

void appendString(std::string& out, std::string_view s) {
  out.reserve(out.size() + s.size() + 2);
  out.push_back('"');
  std::size_t runStart = 0;  // the first byte not yet written
  std::size_t pos = 0;
  while (pos < s.size()) {
    const auto b = static_cast<unsigned char>(s[pos]);
    const ByteClass byteClass = kByteClasses[b];
    if (byteClass == ByteClass::plain) {
      ++pos;
      continue;
    }
    if (byteClass == ByteClass::multibyte) {
      const std::size_t length = sequenceLength(s, pos);
      if (length != 0) {
        // E2 80 A8 and E2 80 A9 are U+2028 and U+2029.
        const bool separator = length == 3 && b == 0xE2 &&
                               static_cast<unsigned char>(s[pos + 1]) == 0x80 &&
                               (static_cast<unsigned char>(s[pos + 2]) & 0xFE) == 0xA8;
        if (!separator) {
          pos += length;
          continue;
        }
        out.append(s.substr(runStart, pos - runStart));
        out.append(static_cast<unsigned char>(s[pos + 2]) == 0xA8 ? kLineSeparator
                                                                  : kParagraphSeparator);
        pos += length;
        runStart = pos;
        continue;
      }
    }
    out.append(s.substr(runStart, pos - runStart));
    if (byteClass == ByteClass::escape) {
      appendAsciiEscape(out, b);
    } else {
      // One replacement per byte that begins no valid sequence; decoding
      // resumes at the next byte.
      out.append(kReplacement);
    }
    ++pos;
    runStart = pos;
  }
  out.append(s.substr(runStart));
  out.push_back('"');
}

void Writer::beginObject() {
  if (misused_ || complete_) {
    misused_ = true;
    return;
  }
  if (!levels_.empty()) {
    if (!levels_.back().awaitingValue) {
      misused_ = true;
      return;
    }
  } else {
    // The report is under a hundred bytes; one allocation covers it.
    out_.reserve(128);
  }
  out_.push_back('{');
  levels_.push_back(Level{});
}

void Writer::endObject() {
  if (misused_ || levels_.empty() || levels_.back().awaitingValue) {
    misused_ = true;
    return;
  }
  out_.push_back('}');
  levels_.pop_back();
  if (levels_.empty()) {
    complete_ = true;
  } else {
    levels_.back().awaitingValue = false;
  }
}

void Writer::key(std::string_view name) {
  if (misused_ || levels_.empty() || levels_.back().awaitingValue) {
    misused_ = true;
    return;
  }
  Level& level = levels_.back();
  if (!level.first) {
    out_.push_back(',');
  }
  level.first = false;
  appendString(out_, name);
  out_.push_back(':');
  level.awaitingValue = true;
}

void Writer::string(std::string_view value) {
  if (misused_ || complete_) {
    misused_ = true;
    return;
  }
  if (levels_.empty()) {
    // A string on its own is a complete value.
    appendString(out_, value);
    complete_ = true;
    return;
  }
  if (!levels_.back().awaitingValue) {
    misused_ = true;
    return;
  }
  appendString(out_, value);
  levels_.back().awaitingValue = false;
}

Outcome<std::string> Writer::finish() const {
  if (misused_) {
    return {{}, Error(std::string(kMisplacedToken))};
  }
  if (!complete_) {
    return {{}, Error(std::string(kIncomplete))};
  }
  return {out_, std::nullopt};
}

}  // namespace platform::json
