// Unicode text operations on UTF-8: decoding, simple upper-case mapping,
// white-space trimming and the printable test used when quoting.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform::text {

/// U+FFFD, which stands in for bytes that are not valid UTF-8.
inline constexpr char32_t kReplacementCharacter = 0xFFFD;

/// One decoded character.
struct Decoded {
  char32_t codePoint;  // kReplacementCharacter when `valid` is false
  std::size_t length;  // bytes consumed, at least 1 (exactly 1 when `valid` is false)
  bool valid;
};

/// Decodes the character that begins at `s[pos]` (`pos < s.size()`). A byte that
/// does not begin a valid UTF-8 sequence (overlong forms, surrogates, values
/// above U+10FFFF and cut-off sequences included) decodes as invalid, one byte long.
[[nodiscard]] Decoded decodeUtf8(std::string_view s, std::size_t pos) noexcept;

/// Appends the UTF-8 form of `codePoint`; surrogates and values above U+10FFFF
/// are written as U+FFFD.
void appendUtf8(std::string& out, char32_t codePoint);

/// True for the white space that answers are trimmed of: tab, line feed,
/// vertical tab, form feed, carriage return, blank, U+0085, U+00A0, U+1680,
/// U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F and U+3000.
[[nodiscard]] bool isSpace(char32_t codePoint) noexcept;

/// `s` without leading and trailing white space (see `isSpace`). Invalid bytes
/// are not white space.
[[nodiscard]] std::string_view trimSpace(std::string_view s) noexcept;

/// `s` with each character replaced by its simple upper-case mapping. Bytes
/// that are not valid UTF-8 are copied unchanged.
[[nodiscard]] std::string toUpper(std::string_view s);

/// True for characters shown as they are when a text is quoted: letters, marks,
/// numbers, punctuation, symbols and the ASCII blank.
[[nodiscard]] bool isPrint(char32_t codePoint) noexcept;

}  // namespace platform::text
