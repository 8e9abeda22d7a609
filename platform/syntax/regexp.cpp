#include "regexp.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/text/text.h"

namespace platform::syntax {

namespace {

// Reads a pattern with recursive descent over its groups. Group nesting is
// bounded so that a pattern of many `(` cannot exhaust the stack.
class PatternReader {
 public:
  explicit PatternReader(std::string_view pattern) : p_(pattern) {}

  bool valid() {
    if (!disjunction()) {
      return false;
    }
    return i_ == p_.size();  // a `)` without its `(` stops early
  }

 private:
  static constexpr std::size_t kMaxGroupDepth = 256;

  // A class atom's first and last UTF-16 code unit (they differ only for a
  // code point above U+FFFF), or nothing for a class escape such as \d.
  struct ClassAtom {
    std::optional<std::uint32_t> first;
    std::uint32_t last = 0;
  };

  [[nodiscard]] bool atEnd() const { return i_ >= p_.size(); }
  [[nodiscard]] char peek(std::size_t ahead = 0) const {
    return i_ + ahead < p_.size() ? p_[i_ + ahead] : '\0';
  }
  // The value of the `count` characters after the current one read as
  // hexadecimal digits, or nothing when they are not all such digits.
  [[nodiscard]] std::optional<std::uint32_t> hexAfter(std::size_t count) const {
    std::uint32_t value = 0;
    for (std::size_t k = 1; k <= count; ++k) {
      if (!text::isHexDigit(peek(k))) {
        return std::nullopt;
      }
      value = value * 16 + text::hexDigitValue(peek(k));
    }
    return value;
  }

  bool disjunction() {
    if (++depth_ > kMaxGroupDepth) {
      return false;
    }
    for (;;) {
      if (!alternative()) {
        return false;
      }
      if (peek() != '|' || atEnd()) {
        break;
      }
      ++i_;
    }
    --depth_;
    return true;
  }

  bool alternative() {
    while (!atEnd() && peek() != '|' && peek() != ')') {
      if (!term()) {
        return false;
      }
    }
    return true;
  }

  // Reads `{n}`, `{n,}` or `{n,m}` at the current place when there is one;
  // `out_of_order` reports m < n.
  bool braceQuantifier(bool& outOfOrder) {
    std::size_t k = i_ + 1;
    const auto number = [&](std::uint64_t& value) {
      const std::size_t from = k;
      value = 0;
      while (k < p_.size() && text::isDecimalDigit(p_[k])) {
        if (value < (std::uint64_t{1} << 40)) {
          value = value * 10 + static_cast<std::uint64_t>(p_[k] - '0');
        }
        ++k;
      }
      return k > from;
    };
    std::uint64_t low = 0;
    std::uint64_t high = 0;
    if (!number(low)) {
      return false;
    }
    bool bounded = true;
    if (k < p_.size() && p_[k] == ',') {
      ++k;
      bounded = number(high);
      if (!bounded) {
        high = low;
      }
    } else {
      high = low;
    }
    if (k >= p_.size() || p_[k] != '}') {
      return false;
    }
    outOfOrder = bounded && high < low;
    i_ = k + 1;
    return true;
  }

  // A quantifier when one follows; false for one that is invalid.
  bool quantifier(bool quantifiable) {
    const char c = peek();
    bool present = false;
    if (!atEnd() && (c == '*' || c == '+' || c == '?')) {
      ++i_;
      present = true;
    } else if (c == '{') {
      bool outOfOrder = false;
      const std::size_t before = i_;
      if (braceQuantifier(outOfOrder)) {
        if (outOfOrder) {
          return false;
        }
        present = true;
      } else {
        i_ = before;
      }
    }
    if (!present) {
      return true;
    }
    if (!quantifiable) {
      return false;  // nothing to repeat
    }
    if (peek() == '?' && !atEnd()) {
      ++i_;
    }
    return true;
  }

  bool term() {
    const char c = peek();
    if (c == '^' || c == '$') {
      ++i_;
      return quantifier(false);
    }
    if (c == '\\' && (peek(1) == 'b' || peek(1) == 'B')) {
      i_ += 2;
      return quantifier(false);
    }
    if (c == '(') {
      if (peek(1) == '?') {
        const char kind = peek(2);
        if (kind != ':' && kind != '=' && kind != '!') {
          return false;  // invalid group
        }
        i_ += 3;
      } else {
        ++i_;
      }
      if (!disjunction() || peek() != ')' || atEnd()) {
        return false;  // unterminated group
      }
      ++i_;
      return quantifier(true);
    }
    if (c == '*' || c == '+' || c == '?') {
      return false;  // nothing to repeat
    }
    if (c == '{') {
      bool outOfOrder = false;
      const std::size_t before = i_;
      if (braceQuantifier(outOfOrder)) {
        return false;  // nothing to repeat
      }
      i_ = before + 1;  // a lone `{` is an ordinary character
      return quantifier(true);
    }
    if (c == '[') {
      if (!characterClass()) {
        return false;
      }
      return quantifier(true);
    }
    if (c == '\\') {
      ++i_;
      if (atEnd()) {
        return false;
      }
      atomEscape();
      return quantifier(true);
    }
    skipCharacter();
    return quantifier(true);
  }

  // One character of the pattern, all the bytes of a UTF-8 sequence.
  void skipCharacter() {
    ++i_;
    while (!atEnd() && (static_cast<unsigned char>(p_[i_]) & 0xC0u) == 0x80u) {
      ++i_;
    }
  }

  // The escape after a backslash outside a class.
  void atomEscape() {
    const char c = peek();
    if (c == 'c' && isControlLetter(peek(1))) {
      i_ += 2;
    } else if (c == 'x' && hexAfter(2)) {
      i_ += 3;
    } else if (c == 'u' && hexAfter(4)) {
      i_ += 5;
    } else if (text::isDecimalDigit(c)) {
      while (!atEnd() && text::isDecimalDigit(peek())) {
        ++i_;
      }
    } else {
      skipCharacter();
    }
  }

  static bool isControlLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

  // The code units of the UTF-8 character at the current place.
  ClassAtom literalAtom() {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(p_[k]); };
    const unsigned char b0 = byte(i_);
    std::uint32_t code = b0;
    std::size_t length = 1;
    if (b0 >= 0xC0 && b0 < 0xE0) {
      code = b0 & 0x1Fu;
      length = 2;
    } else if (b0 >= 0xE0 && b0 < 0xF0) {
      code = b0 & 0x0Fu;
      length = 3;
    } else if (b0 >= 0xF0) {
      code = b0 & 0x07u;
      length = 4;
    }
    if (i_ + length > p_.size()) {
      length = 1;
      code = b0;
    }
    for (std::size_t k = 1; k < length; ++k) {
      if ((byte(i_ + k) & 0xC0u) != 0x80u) {
        length = 1;
        code = b0;
        break;
      }
      code = (code << 6) | (byte(i_ + k) & 0x3Fu);
    }
    i_ += length;
    if (code > 0xFFFF) {
      const std::uint32_t v = code - 0x10000;
      return {0xD800 + (v >> 10), 0xDC00 + (v & 0x3FF)};
    }
    return {code, code};
  }

  ClassAtom classAtom() {
    if (peek() != '\\') {
      return literalAtom();
    }
    ++i_;
    if (atEnd()) {
      return {std::nullopt, 0};
    }
    const char c = peek();
    const auto single = [](std::uint32_t v) { return ClassAtom{v, v}; };
    switch (c) {
      case 'd':
      case 'D':
      case 's':
      case 'S':
      case 'w':
      case 'W':
        ++i_;
        return {std::nullopt, 0};
      case 'b':
        ++i_;
        return single(8);
      case 'n':
        ++i_;
        return single('\n');
      case 'r':
        ++i_;
        return single('\r');
      case 't':
        ++i_;
        return single('\t');
      case 'f':
        ++i_;
        return single('\f');
      case 'v':
        ++i_;
        return single('\v');
      default:
        break;
    }
    if (c == 'c' && isControlLetter(peek(1))) {
      const auto v = static_cast<std::uint32_t>(peek(1)) % 32;
      i_ += 2;
      return single(v);
    }
    if (const std::size_t digits = c == 'x' ? 2 : c == 'u' ? 4 : 0; digits != 0) {
      if (const std::optional<std::uint32_t> v = hexAfter(digits)) {
        i_ += digits + 1;
        return single(*v);
      }
    }
    if (c >= '0' && c <= '7') {
      // A legacy octal escape of up to three digits, at most \377.
      std::uint32_t v = 0;
      std::size_t k = 0;
      while (k < 3 && peek() >= '0' && peek() <= '7' &&
             v * 8 + text::hexDigitValue(peek()) <= 0377) {
        v = v * 8 + text::hexDigitValue(peek());
        ++i_;
        ++k;
      }
      return single(v);
    }
    return literalAtom();  // an identity escape
  }

  bool characterClass() {
    ++i_;
    if (peek() == '^' && !atEnd()) {
      ++i_;
    }
    for (;;) {
      if (atEnd()) {
        return false;
      }
      if (peek() == ']') {
        ++i_;
        return true;
      }
      const ClassAtom from = classAtom();
      if (peek() == '-' && !atEnd() && peek(1) != ']' && i_ + 1 < p_.size()) {
        ++i_;
        const ClassAtom to = classAtom();
        if (from.first && to.first && from.last > *to.first) {
          return false;  // range out of order
        }
      }
    }
  }

  std::string_view p_;
  std::size_t i_ = 0;
  std::size_t depth_ = 0;
};

}  // namespace

bool isValidPattern(std::string_view pattern) { return PatternReader(pattern).valid(); }

}  // namespace platform::syntax
