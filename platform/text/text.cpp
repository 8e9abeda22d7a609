#include "platform/text/text.h"

#include <utf8proc.h>

namespace platform::text {

namespace {

constexpr bool isContinuation(unsigned char byte) noexcept { return (byte & 0xC0U) == 0x80U; }

constexpr Decoded kInvalid{kReplacementCharacter, 1, false};

}  // namespace

Decoded decodeUtf8(std::string_view s, std::size_t pos) noexcept {
  const auto lead = static_cast<unsigned char>(s[pos]);
  if (lead < 0x80U) {
    return {lead, 1, true};
  }
  std::size_t length = 0;
  char32_t codePoint = 0;
  // The smallest value each length may carry, so overlong forms are refused.
  char32_t minimum = 0;
  if (lead >= 0xC2U && lead <= 0xDFU) {
    length = 2;
    codePoint = lead & 0x1FU;
    minimum = 0x80;
  } else if (lead >= 0xE0U && lead <= 0xEFU) {
    length = 3;
    codePoint = lead & 0x0FU;
    minimum = 0x800;
  } else if (lead >= 0xF0U && lead <= 0xF4U) {
    length = 4;
    codePoint = lead & 0x07U;
    minimum = 0x10000;
  } else {
    return kInvalid;
  }
  if (s.size() - pos < length) {
    return kInvalid;
  }
  for (std::size_t i = 1; i < length; ++i) {
    const auto byte = static_cast<unsigned char>(s[pos + i]);
    if (!isContinuation(byte)) {
      return kInvalid;
    }
    codePoint = (codePoint << 6U) | (byte & 0x3FU);
  }
  if (codePoint < minimum || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) {
    return kInvalid;
  }
  return {codePoint, length, true};
}

void appendUtf8(std::string& out, char32_t codePoint) {
  if ((codePoint >= 0xD800 && codePoint <= 0xDFFF) || codePoint > 0x10FFFF) {
    codePoint = kReplacementCharacter;
  }
  if (codePoint < 0x80) {
    out.push_back(static_cast<char>(codePoint));
  } else if (codePoint < 0x800) {
    out.push_back(static_cast<char>(0xC0U | (codePoint >> 6U)));
    out.push_back(static_cast<char>(0x80U | (codePoint & 0x3FU)));
  } else if (codePoint < 0x10000) {
    out.push_back(static_cast<char>(0xE0U | (codePoint >> 12U)));
    out.push_back(static_cast<char>(0x80U | ((codePoint >> 6U) & 0x3FU)));
    out.push_back(static_cast<char>(0x80U | (codePoint & 0x3FU)));
  } else {
    out.push_back(static_cast<char>(0xF0U | (codePoint >> 18U)));
    out.push_back(static_cast<char>(0x80U | ((codePoint >> 12U) & 0x3FU)));
    out.push_back(static_cast<char>(0x80U | ((codePoint >> 6U) & 0x3FU)));
    out.push_back(static_cast<char>(0x80U | (codePoint & 0x3FU)));
  }
}

bool isSpace(char32_t codePoint) noexcept {
  switch (codePoint) {
    case U'\t':
    case U'\n':
    case U'\v':
    case U'\f':
    case U'\r':
    case U' ':
    case 0x0085:
    case 0x00A0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return codePoint >= 0x2000 && codePoint <= 0x200A;
  }
}

std::string_view trimSpace(std::string_view s) noexcept {
  std::size_t begin = 0;
  while (begin < s.size()) {
    const Decoded d = decodeUtf8(s, begin);
    if (!d.valid || !isSpace(d.codePoint)) {
      break;
    }
    begin += d.length;
  }
  std::size_t end = s.size();
  while (end > begin) {
    // Step back to the start of the last character: at most three continuation bytes.
    std::size_t start = end - 1;
    while (start > begin && end - start < 4 &&
           isContinuation(static_cast<unsigned char>(s[start]))) {
      --start;
    }
    const Decoded d = decodeUtf8(s, start);
    if (!d.valid || start + d.length != end || !isSpace(d.codePoint)) {
      break;
    }
    end = start;
  }
  return s.substr(begin, end - begin);
}

std::string toUpper(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t pos = 0;
  while (pos < s.size()) {
    const auto byte = static_cast<unsigned char>(s[pos]);
    if (byte < 0x80U) {
      out.push_back(byte >= 'a' && byte <= 'z' ? static_cast<char>(byte - ('a' - 'A'))
                                               : static_cast<char>(byte));
      ++pos;
      continue;
    }
    const Decoded d = decodeUtf8(s, pos);
    if (!d.valid) {
      out.push_back(static_cast<char>(byte));
      ++pos;
      continue;
    }
    appendUtf8(out,
               static_cast<char32_t>(utf8proc_toupper(static_cast<utf8proc_int32_t>(d.codePoint))));
    pos += d.length;
  }
  return out;
}

bool isPrint(char32_t codePoint) noexcept {
  if (codePoint == U' ') {
    return true;
  }
  if (codePoint > 0x10FFFF) {
    return false;
  }
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(codePoint))) {
    case UTF8PROC_CATEGORY_CN:
    case UTF8PROC_CATEGORY_ZS:
    case UTF8PROC_CATEGORY_ZL:
    case UTF8PROC_CATEGORY_ZP:
    case UTF8PROC_CATEGORY_CC:
    case UTF8PROC_CATEGORY_CF:
    case UTF8PROC_CATEGORY_CS:
    case UTF8PROC_CATEGORY_CO:
      return false;
    default:
      return true;
  }
}

}  // namespace platform::text
