// Text operations: UTF-8 decoding and encoding, Unicode general categories,
// simple upper-case mapping, white-space trimming, the printable test used
// when quoting, ASCII digit and case helpers, and the forms in which reasons
// show durations and byte counts.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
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

/// What `appendUtf8` writes for a surrogate code point (U+D800 to U+DFFF).
enum class Surrogates : std::uint8_t {
  replace,  // U+FFFD, so that the output is valid UTF-8
  encode,   // its own three-byte form, so that texts differing only in lone
            // surrogates stay apart (names compared for equality, say)
};

/// Appends the UTF-8 form of `codePoint`; values above U+10FFFF are written as
/// U+FFFD, and surrogates as `surrogates` says.
void appendUtf8(std::string& out, char32_t codePoint, Surrogates surrogates = Surrogates::replace);

/// The Unicode general category of a code point, by its two-letter alias.
enum class GeneralCategory : std::uint8_t {
  Cn,  // unassigned, and values above U+10FFFF
  Lu,  // upper-case letter
  Ll,  // lower-case letter
  Lt,  // title-case letter
  Lm,  // modifier letter
  Lo,  // other letter
  Mn,  // non-spacing mark
  Mc,  // spacing combining mark
  Me,  // enclosing mark
  Nd,  // decimal digit
  Nl,  // letter number
  No,  // other number
  Pc,  // connector punctuation
  Pd,  // dash punctuation
  Ps,  // open punctuation
  Pe,  // close punctuation
  Pi,  // initial quote
  Pf,  // final quote
  Po,  // other punctuation
  Sm,  // math symbol
  Sc,  // currency symbol
  Sk,  // modifier symbol
  So,  // other symbol
  Zs,  // space separator
  Zl,  // line separator
  Zp,  // paragraph separator
  Cc,  // control
  Cf,  // format
  Cs,  // surrogate
  Co,  // private use
};

/// The general category of `codePoint` in the Unicode version the program is built with.
[[nodiscard]] GeneralCategory generalCategory(char32_t codePoint) noexcept;

/// True for the white space that answers are trimmed of: tab, line feed,
/// vertical tab, form feed, carriage return, blank, U+0085, U+00A0, U+1680,
/// U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F and U+3000.
[[nodiscard]] bool isSpace(char32_t codePoint) noexcept;

/// `s` without leading and trailing white space (see `isSpace`). Invalid bytes
/// are not white space.
[[nodiscard]] std::string_view trimSpace(std::string_view s) noexcept;

/// `s` without leading and trailing ASCII white space: tab, line feed,
/// vertical tab, form feed, carriage return and blank. Other bytes stay.
[[nodiscard]] std::string_view trimAsciiSpace(std::string_view s) noexcept;

/// `s` with each character replaced by its simple upper-case mapping. Bytes
/// that are not valid UTF-8 are copied unchanged.
[[nodiscard]] std::string toUpper(std::string_view s);

/// True when `toUpper(s)` is `upper`, an ASCII text, without making it: what
/// reads a keyword in any case ("direct", and "d\u0131rect" with its dotless
/// i, are "DIRECT").
[[nodiscard]] bool upperIs(std::string_view s, std::string_view upper) noexcept;

/// The host name `host` as it is written for the name system when it holds
/// characters outside ASCII (IDNA): mapped by Unicode's compatibility case
/// folding (NFKC_Casefold, which lowers ASCII too), the ideographic full
/// stops made `.`, and each label that is not ASCII then written as "xn--"
/// and its Punycode. Nothing for invalid UTF-8, a NUL byte, or a label that
/// maps to nothing.
[[nodiscard]] std::optional<std::string> idnaToAscii(std::string_view host);

/// `s` with the ASCII letters A to Z lowered; every other byte stays.
[[nodiscard]] std::string toLowerAscii(std::string_view s);

/// True when `a` and `b` are the same but for the letter case of ASCII
/// letters (header and directive names compare so).
[[nodiscard]] bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) noexcept;

/// True for characters shown as they are when a text is quoted: letters, marks,
/// numbers, punctuation, symbols and the ASCII blank.
[[nodiscard]] bool isPrint(char32_t codePoint) noexcept;

/// True for the ASCII digits 0 to 9.
[[nodiscard]] constexpr bool isDecimalDigit(char c) noexcept { return c >= '0' && c <= '9'; }

/// True for the ASCII hexadecimal digits 0 to 9, a to f and A to F.
[[nodiscard]] constexpr bool isHexDigit(char c) noexcept {
  return isDecimalDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

/// The value, 0 to 15, of `c`, which is a hexadecimal digit (see `isHexDigit`).
[[nodiscard]] constexpr unsigned hexDigitValue(char c) noexcept {
  if (isDecimalDigit(c)) {
    return static_cast<unsigned>(c - '0');
  }
  if (c >= 'a' && c <= 'f') {
    return static_cast<unsigned>(c - 'a' + 10);
  }
  return static_cast<unsigned>(c - 'A' + 10);
}

/// A duration as reasons show it: below a second as "200ms", otherwise in
/// seconds with the fraction's trailing zeros dropped ("30s", "1.5s", "1.25s").
[[nodiscard]] std::string durationText(std::chrono::milliseconds duration);

/// A byte count as reasons show it: "256 MiB" for a whole non-zero number of
/// MiB, else "64 KiB" for a whole non-zero number of KiB, else "1000 bytes".
[[nodiscard]] std::string byteCountText(std::size_t bytes);

/// A duration written as options write them: a sequence of decimal numbers,
/// each with an optional fraction and a unit (ns, us, µs, ms, s, m, h), with
/// an optional sign before it ("30s", "1.5h", "2h45m", "500ms"); "0" alone is
/// zero. Nothing when the text is not such a duration or does not fit.
[[nodiscard]] std::optional<std::chrono::nanoseconds> parseDuration(std::string_view text);

/// The largest duration `parseDuration` gives, written as options write it:
/// the most nanoseconds a signed 64-bit count holds.
inline constexpr std::string_view kLargestDuration = "2562047h47m16.854775807s";

/// True when `text` is written as a duration but its value is beyond
/// kLargestDuration (either side of zero), which `parseDuration` refuses.
[[nodiscard]] bool durationTooLarge(std::string_view text);

/// The instant an RFC 3339 date and time names ("2026-12-16T09:30:00Z",
/// "2026-12-16T09:30:00.25+01:00"; 'T' and 'Z' in either case), as whole
/// seconds since the Unix epoch (a fraction is dropped). Nothing when the
/// text is not such a time or names no real date.
[[nodiscard]] std::optional<std::int64_t> parseRfc3339(std::string_view text);

}  // namespace platform::text
