#include "property_key.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "lexer.h"
#include "platform/text/text.h"

namespace platform::syntax {

namespace {

double valueOf(std::string_view literal) {
  if (literal.size() > 1 && literal[0] == '0' && (literal[1] == 'x' || literal[1] == 'X')) {
    double value = 0;
    for (char c : literal.substr(2)) {
      value = value * 16 + text::hexDigitValue(c);
    }
    return value;
  }
  if (literal.size() > 1 && literal[0] == '0' &&
      literal.find_first_not_of("01234567") == std::string_view::npos) {
    double value = 0;
    for (char c : literal.substr(1)) {
      value = value * 8 + text::hexDigitValue(c);
    }
    return value;
  }
  const std::string text(literal);
  return std::strtod(text.c_str(), nullptr);
}

// `value` in scientific notation ("1.5e+00") with the fewest digits that
// read back as the same number: the correctly rounded text with 1, 2, …
// significant digits, until one reads back. (Not std::to_chars: its object
// in the C++ runtime brings a dependency on libm into the program.)
std::string shortestScientific(double value) {
  constexpr int kMostDigits = 17;  // always enough for a double
  char buffer[64];
  for (int digits = 1;; ++digits) {
    static_cast<void>(std::snprintf(buffer, sizeof buffer, "%.*e", digits - 1, value));
    if (digits == kMostDigits || std::strtod(buffer, nullptr) == value) {
      return buffer;
    }
  }
}

}  // namespace

std::string numberKey(std::string_view literal) {
  // A whole number of up to 15 digits without a leading zero is its own
  // canonical text (and exact as a double); generated scripts hold
  // thousands of them.
  if (!literal.empty() && literal.size() <= 15 && literal[0] != '0' &&
      literal.find_first_not_of("0123456789") == std::string_view::npos) {
    return std::string(literal);
  }
  const double value = valueOf(literal);
  if (value == 0) {
    return "0";
  }
  // A whole number below 10^15 (hexadecimal and octal ones too) is written
  // in its decimal digits.
  if (value < 1e15 && value == std::floor(value)) {
    return std::to_string(static_cast<long long>(value));
  }
  if (std::isinf(value)) {
    return "Infinity";
  }
  // The shortest digits that read back as the same number, then placed as
  // the language's number-to-text conversion places them.
  const std::string shortest = shortestScientific(value);
  const std::string_view scientific(shortest);
  const std::size_t e = scientific.find('e');
  std::string digits;
  for (char c : scientific.substr(0, e)) {
    if (c != '.') {
      digits.push_back(c);
    }
  }
  const int exponent = std::atoi(std::string(scientific.substr(e + 1)).c_str());
  const int k = static_cast<int>(digits.size());
  const int n = exponent + 1;
  if (k <= n && n <= 21) {
    return digits + std::string(static_cast<std::size_t>(n - k), '0');
  }
  if (0 < n && n <= 21) {
    return digits.substr(0, static_cast<std::size_t>(n)) + "." +
           digits.substr(static_cast<std::size_t>(n));
  }
  if (-6 < n && n <= 0) {
    return "0." + std::string(static_cast<std::size_t>(-n), '0') + digits;
  }
  std::string text(1, digits[0]);
  if (k > 1) {
    text += ".";
    text += digits.substr(1);
  }
  text += n - 1 >= 0 ? "e+" : "e-";
  text += std::to_string(std::abs(n - 1));
  return text;
}

std::string stringKey(std::string_view literal) {
  // A lone surrogate keeps its own bytes, so that keys differing only in
  // lone surrogates stay apart.
  constexpr text::Surrogates kSurrogates = text::Surrogates::encode;
  const std::string_view body = literal.substr(1, literal.size() - 2);
  std::string out;
  char32_t pendingHigh = 0;  // a high surrogate waiting for its low half
  const auto flush = [&] {
    if (pendingHigh != 0) {
      text::appendUtf8(out, pendingHigh, kSurrogates);
      pendingHigh = 0;
    }
  };
  const auto unit = [&](char32_t u) {
    if (u >= 0xDC00 && u <= 0xDFFF && pendingHigh != 0) {
      text::appendUtf8(out, 0x10000 + ((pendingHigh - 0xD800) << 10) + (u - 0xDC00));
      pendingHigh = 0;
      return;
    }
    flush();
    if (u >= 0xD800 && u <= 0xDBFF) {
      pendingHigh = u;
    } else {
      text::appendUtf8(out, u, kSurrogates);
    }
  };
  std::size_t i = 0;
  while (i < body.size()) {
    const char c = body[i];
    if (c != '\\') {
      flush();
      out.push_back(c);
      ++i;
      continue;
    }
    const char e = body[i + 1];
    i += 2;
    switch (e) {
      case 'b':
        unit('\b');
        break;
      case 'f':
        unit('\f');
        break;
      case 'n':
        unit('\n');
        break;
      case 'r':
        unit('\r');
        break;
      case 't':
        unit('\t');
        break;
      case 'v':
        unit('\v');
        break;
      case '\r':
        if (i < body.size() && body[i] == '\n') {
          ++i;
        }
        break;
      case '\n':
        break;
      case 'x':
      case 'u': {
        const std::size_t count = e == 'x' ? 2 : 4;
        char32_t value = 0;
        for (std::size_t k = 0; k < count; ++k) {
          value = value * 16 + text::hexDigitValue(body[i + k]);
        }
        i += count;
        unit(value);
        break;
      }
      default:
        if (e == '\xE2' && i + 1 < body.size() && body[i] == '\x80' &&
            (body[i + 1] == '\xA8' || body[i + 1] == '\xA9')) {
          i += 2;  // a line continuation over U+2028 or U+2029
        } else if (isOctalDigit(e)) {
          auto value = static_cast<char32_t>(e - '0');
          const std::size_t most = e <= '3' ? 2 : 1;
          for (std::size_t k = 0; k < most && i < body.size() && isOctalDigit(body[i]); ++k) {
            value = value * 8 + static_cast<char32_t>(body[i] - '0');
            ++i;
          }
          unit(value);
        } else {
          flush();
          out.push_back(e);  // the character itself (its other bytes follow as they are)
        }
        break;
    }
  }
  flush();
  return out;
}

}  // namespace platform::syntax
