#include "platform/json/json.h"

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "platform/error/error.h"
#include "platform/text/text.h"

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
  plain,     // copied as it is
  escape,    // an ASCII byte written as an escape
  nonAscii,  // begins a longer UTF-8 sequence, or is not valid UTF-8
};

constexpr std::array<ByteClass, 256> makeByteClasses() {
  std::array<ByteClass, 256> classes{};
  for (std::size_t b = 0; b < 256; ++b) {
    if (b < 0x20 || b == '"' || b == '\\' || b == '<' || b == '>' || b == '&') {
      classes[b] = ByteClass::escape;
    } else if (b < 0x80) {
      classes[b] = ByteClass::plain;
    } else {
      classes[b] = ByteClass::nonAscii;
    }
  }
  return classes;
}

constexpr std::array<ByteClass, 256> kByteClasses = makeByteClasses();

// Sixteen bytes at a time, for the runs of plain bytes that most strings are,
// where the compiler has vectors of bytes (GCC and Clang, on every target).
#if defined(__GNUC__)
constexpr std::size_t kLanes = 16;
using Lanes = signed char __attribute__((vector_size(kLanes)));

/// True when the kLanes bytes at `p` are all plain (see kByteClasses).
bool allPlain(const char* p) noexcept {
  Lanes bytes;
  std::memcpy(&bytes, p, sizeof(bytes));
  // As signed lanes, bytes from 0x80 up are below 0x20 too; '<' and '>' differ
  // only in bit 1, '"' and '&' only in bit 2.
  const Lanes special =
      (bytes < 0x20) | ((bytes | 2) == '>') | ((bytes | 4) == '&') | (bytes == '\\');
  std::array<std::uint64_t, 2> halves{};
  std::memcpy(halves.data(), &special, sizeof(special));
  return (halves[0] | halves[1]) == 0;
}
#else
constexpr std::size_t kLanes = 1;

bool allPlain(const char* p) noexcept {
  return kByteClasses[static_cast<unsigned char>(*p)] == ByteClass::plain;
}
#endif

// Below 2^53 every integer is a double of its own, written as digits.
constexpr double kExactIntegers = 9007199254740992.0;

constexpr char32_t kLineSeparatorCodePoint = 0x2028;
constexpr char32_t kParagraphSeparatorCodePoint = 0x2029;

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
  if (out.capacity() - out.size() < s.size() + 2) {
    out.reserve(out.size() + s.size() + 2);
  }
  out.push_back('"');
  appendEscaped(out, s);
  out.push_back('"');
}

namespace {

// The length of the run of plain bytes that `s` begins with.
std::size_t plainRun(std::string_view s) noexcept {
  const char* const data = s.data();
  const std::size_t size = s.size();
  std::size_t pos = 0;
  while (size - pos >= kLanes && allPlain(data + pos)) {
    pos += kLanes;
  }
  // Fewer bytes left than a group: the group that ends with the string's.
  if (pos < size && size - pos < kLanes && size >= kLanes && allPlain(data + size - kLanes)) {
    return size;
  }
  while (pos < size && kByteClasses[static_cast<unsigned char>(data[pos])] == ByteClass::plain) {
    ++pos;
  }
  return pos;
}

// Appends `s` from `pos`, the first byte that is not plain, on.
void appendEscapedFrom(std::string& out, std::string_view s, std::size_t pos) {
  std::size_t runStart = pos;  // the first byte not yet written
  while (pos < s.size()) {
    pos += plainRun(s.substr(pos));
    if (pos == s.size()) {
      break;
    }
    const auto b = static_cast<unsigned char>(s[pos]);
    if (kByteClasses[b] == ByteClass::escape) {
      out.append(s.data() + runStart, pos - runStart);
      appendAsciiEscape(out, b);
      ++pos;
      runStart = pos;
      continue;
    }
    const text::Decoded d = text::decodeUtf8(s, pos);
    if (d.valid && d.codePoint != kLineSeparatorCodePoint &&
        d.codePoint != kParagraphSeparatorCodePoint) {
      pos += d.length;
      continue;
    }
    out.append(s.data() + runStart, pos - runStart);
    if (!d.valid) {
      // One replacement per byte that begins no valid sequence; decoding
      // resumes at the next byte.
      out.append(kReplacement);
    } else {
      out.append(d.codePoint == kLineSeparatorCodePoint ? kLineSeparator : kParagraphSeparator);
    }
    pos += d.length;
    runStart = pos;
  }
  out.append(s.data() + runStart, s.size() - runStart);
}

}  // namespace

void appendEscaped(std::string& out, std::string_view s) {
  // Most strings are plain throughout: one look, one copy.
  const std::size_t plain = plainRun(s);
  out.append(s.substr(0, plain));
  if (plain < s.size()) {
    appendEscapedFrom(out, s, plain);
  }
}

bool Writer::beginValue() {
  if (misused_ || complete_) {
    misused_ = true;
    return false;
  }
  if (levels_.empty()) {
    // The report is under a hundred bytes; one allocation covers it.
    out_.reserve(128);
    return true;
  }
  Level& level = levels_.back();
  if (level.array) {
    if (!level.first) {
      out_.push_back(',');
    }
    level.first = false;
    return true;
  }
  if (!level.awaitingValue) {
    misused_ = true;
    return false;
  }
  return true;
}

void Writer::endValue() {
  if (levels_.empty()) {
    complete_ = true;
  } else {
    levels_.back().awaitingValue = false;
  }
}

void Writer::beginObject() {
  if (!beginValue()) {
    return;
  }
  out_.push_back('{');
  levels_.push_back(Level{});
}

void Writer::endObject() {
  if (misused_ || levels_.empty() || levels_.back().array || levels_.back().awaitingValue) {
    misused_ = true;
    return;
  }
  out_.push_back('}');
  levels_.pop_back();
  endValue();
}

void Writer::beginArray() {
  if (!beginValue()) {
    return;
  }
  out_.push_back('[');
  levels_.push_back(Level{true, false, true});
}

void Writer::endArray() {
  if (misused_ || levels_.empty() || !levels_.back().array) {
    misused_ = true;
    return;
  }
  out_.push_back(']');
  levels_.pop_back();
  endValue();
}

void Writer::key(std::string_view name) {
  if (misused_ || levels_.empty() || levels_.back().array || levels_.back().awaitingValue) {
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
  if (!beginValue()) {
    return;
  }
  appendString(out_, value);
  endValue();
}

void Writer::boolean(bool value) {
  if (!beginValue()) {
    return;
  }
  out_.append(value ? "true" : "false");
  endValue();
}

void Writer::number(double value) {
  if (!beginValue()) {
    return;
  }
  if (!std::isfinite(value)) {
    // JSON has no NaN or infinity; JSON.stringify writes them as null.
    out_.append("null");
  } else if (value == 0) {
    out_.push_back('0');  // -0 as well, as JSON.stringify writes it
  } else if (value > -kExactIntegers && value < kExactIntegers &&
             static_cast<double>(static_cast<std::int64_t>(value)) == value) {
    out_.append(std::to_string(static_cast<std::int64_t>(value)));
  } else {
    // The shortest text that reads back as the same number. (The C library's
    // formatting, not std::to_chars, whose double form would load libm into
    // every run of the program.)
    std::array<char, 32> digits{};
    for (int precision = 1; precision <= 17; ++precision) {
      const int length = std::snprintf(digits.data(), digits.size(), "%.*g", precision, value);
      if (length > 0 && std::strtod(digits.data(), nullptr) == value) {
        break;
      }
    }
    out_.append(digits.data());
  }
  endValue();
}

void Writer::null() {
  if (!beginValue()) {
    return;
  }
  out_.append("null");
  endValue();
}

void Writer::raw(std::string_view json) {
  if (!beginValue()) {
    return;
  }
  out_.append(json);
  endValue();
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
