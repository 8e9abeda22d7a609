/*
 * Turns raw bytes into characters and back, and builds on that the trimming, case mapping, quoting
 * test, duration, date and host name functions. No state is kept between calls; bad input shows in
 * the result, as a one-byte invalid character, an empty optional or false. Loops over characters
 * decode at a position and advance by the length returned, which is at least 1, so they end on any
 * input. Categories and the case mappings outside ASCII come from utf8proc. Both duration
 * functions run one parser, and a host name is checked, folded, split into labels and then encoded
 * label by label.
 */
#include "platform/text/text.h"

#include <utf8proc.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::text {

namespace {

constexpr bool isContinuation(unsigned char byte) noexcept { return (byte & 0xC0U) == 0x80U; }

// The length of 1 lets a caller skip just the bad byte and try again at the next one, so a valid
// character right after it is not lost.
constexpr Decoded kInvalid{kReplacementCharacter, 1, false};

constexpr bool isAsciiSpace(char c) noexcept {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The units of durationText and byteCountText.
constexpr std::string_view kSeconds = "s";
constexpr std::string_view kMilliseconds = "ms";
constexpr std::string_view kMebibytes = " MiB";
constexpr std::string_view kKibibytes = " KiB";
constexpr std::string_view kBytes = " bytes";
constexpr std::chrono::milliseconds::rep kMillisecondsPerSecond = 1000;
constexpr std::size_t kKibibyte = 1024;
constexpr std::size_t kMebibyte = kKibibyte * kKibibyte;

}  // namespace

// The lead byte gives the length and the top bits, and each continuation byte adds six more. For
// C3 BC, 0xC3 & 0x1F is 3, and (3 << 6) | 0x3C is 252, U+00FC. `pos` must lie inside `s`, since
// the lead byte is read without a check.
Decoded decodeUtf8(std::string_view s, std::size_t pos) noexcept {
  const auto lead = static_cast<unsigned char>(s[pos]);
  if (lead < 0x80U) {
    return {lead, 1, true};
  }
  std::size_t length = 0;
  char32_t codePoint = 0;
  // The smallest value each length may carry, so overlong forms are refused.
  char32_t minimum = 0;
  // C0 and C1 are left out because they could only begin overlong forms, and leads from F5 up,
  // refused below, would pass U+10FFFF.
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
  // Written as a subtraction from the size, which cannot wrap because `pos < s.size()`; it must
  // come before the loop, which reads the bytes that follow without looking at the size.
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
  // The lead ranges alone let some bad forms through: E0 80 80 gives 0, below 0x800; ED A0 80
  // gives the surrogate U+D800; F4 90 80 80 gives 0x110000.
  if (codePoint < minimum || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) {
    return kInvalid;
  }
  return {codePoint, length, true};
}

// The value is put in range first, so the branches below only choose a length. With
// `Surrogates::encode` a surrogate falls into the three-byte branch, and `decodeUtf8` refuses
// those bytes when they are read back.
void appendUtf8(std::string& out, char32_t codePoint, Surrogates surrogates) {
  if ((surrogates == Surrogates::replace && codePoint >= 0xD800 && codePoint <= 0xDFFF) ||
      codePoint > 0x10FFFF) {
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

GeneralCategory generalCategory(char32_t codePoint) noexcept {
  // Tested before the cast to a signed type, which would turn the largest values negative.
  if (codePoint > 0x10FFFF) {
    return GeneralCategory::Cn;
  }
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(codePoint))) {
    case UTF8PROC_CATEGORY_CN:
      return GeneralCategory::Cn;
    case UTF8PROC_CATEGORY_LU:
      return GeneralCategory::Lu;
    case UTF8PROC_CATEGORY_LL:
      return GeneralCategory::Ll;
    case UTF8PROC_CATEGORY_LT:
      return GeneralCategory::Lt;
    case UTF8PROC_CATEGORY_LM:
      return GeneralCategory::Lm;
    case UTF8PROC_CATEGORY_LO:
      return GeneralCategory::Lo;
    case UTF8PROC_CATEGORY_MN:
      return GeneralCategory::Mn;
    case UTF8PROC_CATEGORY_MC:
      return GeneralCategory::Mc;
    case UTF8PROC_CATEGORY_ME:
      return GeneralCategory::Me;
    case UTF8PROC_CATEGORY_ND:
      return GeneralCategory::Nd;
    case UTF8PROC_CATEGORY_NL:
      return GeneralCategory::Nl;
    case UTF8PROC_CATEGORY_NO:
      return GeneralCategory::No;
    case UTF8PROC_CATEGORY_PC:
      return GeneralCategory::Pc;
    case UTF8PROC_CATEGORY_PD:
      return GeneralCategory::Pd;
    case UTF8PROC_CATEGORY_PS:
      return GeneralCategory::Ps;
    case UTF8PROC_CATEGORY_PE:
      return GeneralCategory::Pe;
    case UTF8PROC_CATEGORY_PI:
      return GeneralCategory::Pi;
    case UTF8PROC_CATEGORY_PF:
      return GeneralCategory::Pf;
    case UTF8PROC_CATEGORY_PO:
      return GeneralCategory::Po;
    case UTF8PROC_CATEGORY_SM:
      return GeneralCategory::Sm;
    case UTF8PROC_CATEGORY_SC:
      return GeneralCategory::Sc;
    case UTF8PROC_CATEGORY_SK:
      return GeneralCategory::Sk;
    case UTF8PROC_CATEGORY_SO:
      return GeneralCategory::So;
    case UTF8PROC_CATEGORY_ZS:
      return GeneralCategory::Zs;
    case UTF8PROC_CATEGORY_ZL:
      return GeneralCategory::Zl;
    case UTF8PROC_CATEGORY_ZP:
      return GeneralCategory::Zp;
    case UTF8PROC_CATEGORY_CC:
      return GeneralCategory::Cc;
    case UTF8PROC_CATEGORY_CF:
      return GeneralCategory::Cf;
    case UTF8PROC_CATEGORY_CS:
      return GeneralCategory::Cs;
    case UTF8PROC_CATEGORY_CO:
      return GeneralCategory::Co;
  }
  // Reached only for a value that none of the cases names. The switch has no default, so a
  // compiler can warn when an enumerator is left out.
  return GeneralCategory::Cn;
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
      // The range ends before U+200B, so zero-width characters are not trimmed.
      return codePoint >= 0x2000 && codePoint <= 0x200A;
  }
}

// Works inward from both ends and returns a view into the caller's bytes, so the result lives no
// longer than they do.
std::string_view trimSpace(std::string_view s) noexcept {
  // An ASCII character that is not white space at either end leaves `s` whole.
  const auto keeps = [](char c) {
    return static_cast<unsigned char>(c) < 0x80U && !isAsciiSpace(c);
  };
  if (!s.empty() && keeps(s.front()) && keeps(s.back())) {
    return s;
  }
  std::size_t begin = 0;
  while (begin < s.size() && isAsciiSpace(s[begin])) {
    ++begin;
  }
  // Decodes from the first byte that is not ASCII white space. ASCII blanks that follow a wider
  // space are still handled here, because `isSpace` knows them too.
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
    // Decoding reads from the whole of `s`, so the character found must end exactly at `end`. In
    // 61 20 80 the step back lands on the blank, whose length of 1 does not reach past the stray
    // 80; the loop stops and both bytes stay.
    const Decoded d = decodeUtf8(s, start);
    if (!d.valid || start + d.length != end || !isSpace(d.codePoint)) {
      break;
    }
    end = start;
  }
  return s.substr(begin, end - begin);
}

// Testing single bytes cannot cut a character in two, since the bytes of a multi-byte UTF-8
// sequence are all 0x80 or above.
std::string_view trimAsciiSpace(std::string_view s) noexcept {
  while (!s.empty() && isAsciiSpace(s.front())) {
    s.remove_prefix(1);
  }
  while (!s.empty() && isAsciiSpace(s.back())) {
    s.remove_suffix(1);
  }
  return s;
}

// The result may differ in length from `s`: the dotless i takes two bytes and its upper case, I,
// takes one. The reserved size is therefore only a first guess.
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
      // Copied as a raw byte rather than through `appendUtf8`, which would write it as a character
      // of its own and change the text.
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

bool upperIs(std::string_view s, std::string_view upper) noexcept {
  // Each character gives at least one byte, and one outside ASCII that maps
  // into it gives fewer bytes than it has: a text as long as `upper` matches
  // only when all of it is ASCII.
  if (s.size() < upper.size()) {
    return false;
  }
  if (s.size() == upper.size()) {
    for (std::size_t i = 0; i < s.size(); ++i) {
      const auto byte = static_cast<unsigned char>(s[i]);
      const auto mapped = byte >= 'a' && byte <= 'z' ? byte - ('a' - 'A') : byte;
      if (byte >= 0x80U || mapped != static_cast<unsigned char>(upper[i])) {
        return false;
      }
    }
    return true;
  }
  std::size_t matched = 0;
  std::size_t pos = 0;
  while (pos < s.size()) {
    // Characters remain in `s` though `upper` is used up; this test also keeps the read of
    // `upper[matched]` below in range.
    if (matched == upper.size()) {
      return false;
    }
    const auto byte = static_cast<unsigned char>(s[pos]);
    char32_t mapped = byte;
    if (byte < 0x80U) {
      if (byte >= 'a' && byte <= 'z') {
        mapped = byte - ('a' - 'A');
      }
      ++pos;
    } else {
      // A byte that is not valid UTF-8 stays as it is, outside ASCII; a few
      // characters outside ASCII map into it.
      const Decoded d = decodeUtf8(s, pos);
      if (!d.valid) {
        return false;
      }
      mapped = static_cast<char32_t>(utf8proc_toupper(static_cast<utf8proc_int32_t>(d.codePoint)));
      pos += d.length;
    }
    if (mapped != static_cast<unsigned char>(upper[matched])) {
      return false;
    }
    ++matched;
  }
  // False when `s` ran out first, having many bytes but too few characters.
  return matched == upper.size();
}

std::string toLowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return out;
}

bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) noexcept {
  const auto lower = [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  };
  if (a.size() != b.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) {
      return false;
    }
  }
  return true;
}

// The ASCII blank is let through first because its category, Zs, is refused below along with the
// other spaces, such as U+00A0.
bool isPrint(char32_t codePoint) noexcept {
  if (codePoint == U' ') {
    return true;
  }
  switch (generalCategory(codePoint)) {
    case GeneralCategory::Cn:
    case GeneralCategory::Zs:
    case GeneralCategory::Zl:
    case GeneralCategory::Zp:
    case GeneralCategory::Cc:
    case GeneralCategory::Cf:
    case GeneralCategory::Cs:
    case GeneralCategory::Co:
      return false;
    default:
      return true;
  }
}

std::string durationText(std::chrono::milliseconds duration) {
  const auto count = duration.count();
  if (count < kMillisecondsPerSecond) {
    return std::to_string(count) + std::string(kMilliseconds);
  }
  std::string text = std::to_string(count / kMillisecondsPerSecond);
  if (const auto rest = count % kMillisecondsPerSecond; rest != 0) {
    // Three digits with their leading zeros ("050" of 1.05 s), less the trailing ones.
    std::string fraction = std::to_string(rest + kMillisecondsPerSecond).substr(1);
    // Needs no test for an empty string: `rest` is not zero, so a non-zero digit stops the loop.
    // For 1050 ms, 50 + 1000 gives "1050", then "050", then "05", and the text is "1.05s".
    while (fraction.back() == '0') {
      fraction.pop_back();
    }
    text += '.';
    text += fraction;
  }
  text += kSeconds;
  return text;
}

// Only exact multiples take the larger units, so no count is rounded: 1536 is shown as "1536
// bytes". Zero divides evenly by everything and is kept out of both tests to read "0 bytes".
std::string byteCountText(std::size_t bytes) {
  if (bytes != 0 && bytes % kMebibyte == 0) {
    return std::to_string(bytes / kMebibyte) + std::string(kMebibytes);
  }
  if (bytes != 0 && bytes % kKibibyte == 0) {
    return std::to_string(bytes / kKibibyte) + std::string(kKibibytes);
  }
  return std::to_string(bytes) + std::string(kBytes);
}

namespace {

// The nanoseconds of a unit of a duration, or 0 for no unit.
std::int64_t unitNanoseconds(std::string_view unit) {
  constexpr std::int64_t kMicro = 1'000;
  constexpr std::int64_t kMilli = 1'000'000;
  constexpr std::int64_t kSecond = 1'000'000'000;
  if (unit == "ns") {
    return 1;
  }
  if (unit == "us" || unit == "\xC2\xB5s" || unit == "\xCE\xBCs") {  // u, micro sign, mu
    return kMicro;
  }
  if (unit == "ms") {
    return kMilli;
  }
  if (unit == "s") {
    return kSecond;
  }
  if (unit == "m") {
    return 60 * kSecond;
  }
  if (unit == "h") {
    return 3600 * kSecond;
  }
  return 0;
}

// A unit runs until the next number or sign, so "2h45m" splits after "h". Bytes outside ASCII
// count as unit bytes, which lets the two-byte micro sign through to `unitNanoseconds`.
bool isUnitByte(char c) { return c != '.' && !isDecimalDigit(c) && c != '+' && c != '-'; }

// `count` decimal digits at `pos` as a number; nothing unless all are digits.
std::optional<int> fixedDigits(std::string_view text, std::size_t pos, std::size_t count) {
  // Also gives `parseRfc3339` its bounds check: once the last field has been read, the separators
  // before it can be indexed.
  if (pos + count > text.size()) {
    return std::nullopt;
  }
  int value = 0;
  for (std::size_t i = pos; i < pos + count; ++i) {
    if (!isDecimalDigit(text[i])) {
      return std::nullopt;
    }
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

// Days from 1970-01-01 to the given civil date (proleptic Gregorian).
std::int64_t daysFromCivil(std::int64_t year, int month, int day) {
  // Years are counted from March, so that a leap day falls at the end of its year and does not
  // shift the months after it; January and February belong to the year before.
  year -= month <= 2 ? 1 : 0;
  // An era is 400 years, or 146097 days. Division truncates toward zero, hence the 399 taken off
  // for negative years: -1 gives era -1 and year 399 of it.
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const std::int64_t yearOfEra = year - era * 400;
  const std::int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  // 719468 is the count this formula gives for 1970-01-01: year 1969, era 4, year of era 369 and
  // day of year 306 make 4 * 146097 + 135080.
  return era * 146097 + dayOfEra - 719468;
}

// `month` must be 1 to 12, as it indexes the table. Of the century years only those divisible by
// 400 are leap: 2000 has a 29 February, 1900 has none.
int daysInMonth(int year, int month) {
  constexpr std::array<int, 12> kDays = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[static_cast<std::size_t>(month - 1)];
}

}  // namespace

namespace {

// A duration's value, or nothing when `text` is not written as one; a text
// written as one whose value does not fit sets `overflow` and gives nothing.
std::optional<std::chrono::nanoseconds> readDuration(std::string_view text, bool& overflow) {
  overflow = false;
  // Zero is the one value that may go without a unit, and only in these spellings; "00" goes on to
  // the loop and is refused there for want of one.
  if (text == "0" || text == "+0" || text == "-0") {
    return std::chrono::nanoseconds{0};
  }
  // The one sign covers the whole sum, so "-1h30m" is minus ninety minutes. A sign before a later
  // term is refused, as no digits are found there.
  bool negative = false;
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) {
    return std::nullopt;
  }
  // Whole nanoseconds, added up exactly; a fraction is rounded down per term.
  // Past the largest sum the rest is still read, to tell a duration too
  // large from a text that is none.
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  bool tooLarge = false;
  std::int64_t total = 0;
  while (!text.empty()) {
    std::size_t pos = 0;
    std::int64_t whole = 0;
    bool digits = false;
    while (pos < text.size() && isDecimalDigit(text[pos])) {
      if (whole > (kMax - 9) / 10) {
        tooLarge = true;
      } else {
        whole = whole * 10 + (text[pos] - '0');
      }
      digits = true;
      ++pos;
    }
    std::int64_t fraction = 0;
    std::int64_t scale = 1;
    if (pos < text.size() && text[pos] == '.') {
      ++pos;
      while (pos < text.size() && isDecimalDigit(text[pos])) {
        // Digits past nanosecond precision cannot change the sum.
        if (scale < 1'000'000'000'000'000LL) {
          fraction = fraction * 10 + (text[pos] - '0');
          scale *= 10;
        }
        digits = true;
        ++pos;
      }
    }
    // One digit on either side of the point is enough: "1.s" and ".5s" are read, while ".s" is
    // not.
    if (!digits) {
      return std::nullopt;
    }
    std::size_t unitEnd = pos;
    while (unitEnd < text.size() && isUnitByte(text[unitEnd])) {
      ++unitEnd;
    }
    const std::int64_t unit = unitNanoseconds(text.substr(pos, unitEnd - pos));
    if (unit == 0) {
      return std::nullopt;
    }
    // The term is removed before the size tests, because their `continue` would otherwise meet the
    // same term again and never end.
    text.remove_prefix(unitEnd);
    if (tooLarge || whole > kMax / unit) {
      tooLarge = true;
      continue;
    }
    // For "1.5h" the whole part gives 3.6e12, the fraction 5 / 10 of the unit adds 1.8e12, and the
    // term is 5.4e12 nanoseconds.
    std::int64_t term = whole * unit;
    // fraction / scale of a unit, without overflow: unit is at most 3.6e12.
    const long double part = static_cast<long double>(fraction) * static_cast<long double>(unit) /
                             static_cast<long double>(scale);
    term += static_cast<std::int64_t>(part);
    if (term < 0 || total > kMax - term) {
      tooLarge = true;
      continue;
    }
    total += term;
  }
  // Decided only after the last term, so a huge number followed by an unknown unit is reported as
  // no duration, not as one too large.
  if (tooLarge) {
    overflow = true;
    return std::nullopt;
  }
  // `total` lies between 0 and the largest signed value, so its negation fits.
  return std::chrono::nanoseconds{negative ? -total : total};
}

}  // namespace

std::optional<std::chrono::nanoseconds> parseDuration(std::string_view text) {
  bool overflow = false;
  return readDuration(text, overflow);
}

bool durationTooLarge(std::string_view text) {
  bool overflow = false;
  static_cast<void>(readDuration(text, overflow));
  return overflow;
}

std::optional<std::int64_t> parseRfc3339(std::string_view text) {
  // YYYY-MM-DDTHH:MM:SS
  const auto year = fixedDigits(text, 0, 4);
  const auto month = fixedDigits(text, 5, 2);
  const auto day = fixedDigits(text, 8, 2);
  const auto hour = fixedDigits(text, 11, 2);
  const auto minute = fixedDigits(text, 14, 2);
  const auto second = fixedDigits(text, 17, 2);
  // The field tests come first and stop the evaluation when one failed; only then is the text
  // known to hold 19 characters and are the separators read.
  if (!year || !month || !day || !hour || !minute || !second || text[4] != '-' || text[7] != '-' ||
      (text[10] != 'T' && text[10] != 't') || text[13] != ':' || text[16] != ':') {
    return std::nullopt;
  }
  // The month is tested before `daysInMonth` is called with it. Second 60 is let through for leap
  // seconds, at any hour and minute.
  if (*month < 1 || *month > 12 || *day < 1 || *day > daysInMonth(*year, *month) || *hour > 23 ||
      *minute > 59 || *second > 60) {
    return std::nullopt;
  }
  std::size_t pos = 19;
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    const std::size_t digitsStart = pos;
    while (pos < text.size() && isDecimalDigit(text[pos])) {
      ++pos;
    }
    // A point must have a digit after it. The digits are only skipped, so the instant is rounded
    // down, also before 1970: half a second before the epoch gives -1.
    if (pos == digitsStart) {
      return std::nullopt;
    }
  }
  std::int64_t offsetSeconds = 0;
  if (pos < text.size() && (text[pos] == 'Z' || text[pos] == 'z')) {
    ++pos;
  } else if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    const auto offsetHour = fixedDigits(text, pos + 1, 2);
    const auto offsetMinute = fixedDigits(text, pos + 4, 2);
    if (!offsetHour || !offsetMinute || text[pos + 3] != ':' || *offsetHour > 23 ||
        *offsetMinute > 59) {
      return std::nullopt;
    }
    // The offset is how far local time is ahead of UTC, so it is subtracted at the end: 09:30 at
    // +01:00 is 08:30 UTC.
    offsetSeconds = (std::int64_t{*offsetHour} * 3600 + std::int64_t{*offsetMinute} * 60) *
                    (text[pos] == '-' ? -1 : 1);
    pos += 6;
  } else {
    return std::nullopt;
  }
  if (pos != text.size()) {
    return std::nullopt;
  }
  // A leap second reads as the first second after it.
  return daysFromCivil(*year, *month, *day) * 86400 + std::int64_t{*hour} * 3600 +
         std::int64_t{*minute} * 60 + *second - offsetSeconds;
}

namespace {

// Punycode's parameters (RFC 3492).
constexpr std::uint32_t kPunyBase = 36;
constexpr std::uint32_t kPunyTMin = 1;
constexpr std::uint32_t kPunyTMax = 26;
constexpr std::uint32_t kPunySkew = 38;
constexpr std::uint32_t kPunyDamp = 700;
constexpr std::uint32_t kPunyInitialBias = 72;
constexpr std::uint32_t kPunyInitialN = 0x80;

// Gives the bias for the next code point from the delta just written, so that deltas of a similar
// size take few digits. `points` counts the one just written and is thus at least 1. A delta of
// 745 with 6 points, the first time, becomes 745 / 700 = 1, and 36 * 1 / 39 gives a bias of 0.
std::uint32_t punyAdapt(std::uint32_t delta, std::uint32_t points, bool first) {
  delta = first ? delta / kPunyDamp : delta / 2;
  delta += delta / points;
  std::uint32_t k = 0;
  while (delta > ((kPunyBase - kPunyTMin) * kPunyTMax) / 2) {
    delta /= kPunyBase - kPunyTMin;
    k += kPunyBase;
  }
  return k + (kPunyBase - kPunyTMin + 1) * delta / (delta + kPunySkew);
}

// `d` must be 0 to 35: 0 to 25 give a to z, and 26 to 35 give 0 to 9.
char punyDigit(std::uint32_t d) { return static_cast<char>(d < 26 ? 'a' + d : '0' + (d - 26)); }

// Appends the Punycode of `points`; false when a count would overflow.
bool appendPunycode(std::string& out, const std::vector<char32_t>& points) {
  std::uint32_t n = kPunyInitialN;
  std::uint32_t delta = 0;
  std::uint32_t bias = kPunyInitialBias;
  std::uint32_t handled = 0;
  for (const char32_t c : points) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++handled;
    }
  }
  const std::uint32_t basic = handled;
  // The hyphen parts the ASCII characters from the digits that follow, so it is written only when
  // there are some.
  if (basic > 0) {
    out.push_back('-');
  }
  constexpr std::uint32_t kMax = std::numeric_limits<std::uint32_t>::max();
  while (handled < points.size()) {
    std::uint32_t m = kMax;
    for (const char32_t c : points) {
      if (c >= n && c < m) {
        m = c;
      }
    }
    // Tests by division that the next line will not overflow, since the product itself might wrap
    // unnoticed.
    if ((m - n) > (kMax - delta) / (handled + 1)) {
      return false;
    }
    delta += (m - n) * (handled + 1);
    n = m;
    for (const char32_t c : points) {
      // Counts the places passed that hold smaller code points; reaching 0 means that the count
      // wrapped.
      if (c < n && ++delta == 0) {
        return false;
      }
      if (c == n) {
        std::uint32_t q = delta;
        // Writes `delta` as digits of varying base, lowest first. A digit below its threshold `t`
        // ends the number, so no separator is needed. For 745 with bias 72: 1 + 744 % 35 = 10 is
        // "k", 1 + 20 = 21 is "v", and the remaining 0 is "a".
        for (std::uint32_t k = kPunyBase;; k += kPunyBase) {
          const std::uint32_t t =
              k <= bias ? kPunyTMin : (k >= bias + kPunyTMax ? kPunyTMax : k - bias);
          if (q < t) {
            break;
          }
          out.push_back(punyDigit(t + (q - t) % (kPunyBase - t)));
          q = (q - t) / (kPunyBase - t);
        }
        out.push_back(punyDigit(q));
        // `handled` still equals `basic` only for the first code point outside ASCII, which
        // `punyAdapt` damps more strongly.
        bias = punyAdapt(delta, handled + 1, handled == basic);
        delta = 0;
        ++handled;
      }
    }
    ++delta;
    ++n;
  }
  return true;
}

}  // namespace

std::optional<std::string> idnaToAscii(std::string_view host) {
  std::string terminated(host);
  // `utf8proc_NFKC_Casefold` reads up to the first NUL, so one inside the name would silently drop
  // the rest of its run.
  if (terminated.find('\0') != std::string::npos) {
    return std::nullopt;
  }
  // Checking the whole name first lets the loop that cuts it into runs use each decoded character
  // without looking at `valid`.
  for (std::size_t pos = 0; pos < terminated.size();) {
    if (!decodeUtf8(terminated, pos).valid) {
      return std::nullopt;
    }
    pos += decodeUtf8(terminated, pos).length;
  }
  // The sharp s and the final sigma stay as they are (names are told apart
  // by them, as the browsers' mapping does); every run between them is folded.
  std::string folded;
  const auto fold = [&folded](const std::string& run) {
    if (run.empty()) {
      return true;
    }
    // The library allocates the mapped text and leaves it to the caller to free, hence the
    // `std::free` deleter; a null result means that the mapping failed.
    const std::unique_ptr<utf8proc_uint8_t, decltype(&std::free)> mapped(
        utf8proc_NFKC_Casefold(reinterpret_cast<const utf8proc_uint8_t*>(run.c_str())), &std::free);
    if (!mapped) {
      return false;
    }
    folded += reinterpret_cast<const char*>(mapped.get());
    return true;
  };
  std::string run;
  for (std::size_t pos = 0; pos < terminated.size();) {
    const Decoded d = decodeUtf8(terminated, pos);
    if (d.codePoint == U'\u00DF' || d.codePoint == U'\u03C2') {
      if (!fold(run)) {
        return std::nullopt;
      }
      run.clear();
      folded.append(terminated, pos, d.length);
    } else {
      run.append(terminated, pos, d.length);
    }
    pos += d.length;
  }
  // The text after the last kept character, or the whole name when there was none, is still
  // waiting in `run`.
  if (!fold(run)) {
    return std::nullopt;
  }
  std::string out;
  std::vector<char32_t> label;
  bool ascii = true;
  // Writes the label gathered so far and resets `label` and `ascii` for the next one. Labels are
  // encoded one at a time, so an ASCII label beside an encoded one stays readable.
  const auto endLabel = [&]() {
    if (ascii) {
      for (const char32_t c : label) {
        out.push_back(static_cast<char>(c));
      }
    } else {
      out += "xn--";
      if (!appendPunycode(out, label)) {
        return false;
      }
    }
    label.clear();
    ascii = true;
    return true;
  };
  for (std::size_t pos = 0; pos < folded.size();) {
    const Decoded d = decodeUtf8(folded, pos);
    pos += d.length;
    // The full stops a name may be written with (ideographic, halfwidth).
    if (d.codePoint == U'.' || d.codePoint == U'\u3002' || d.codePoint == U'\uFF61') {
      if (!endLabel()) {
        return std::nullopt;
      }
      out.push_back('.');
      continue;
    }
    ascii = ascii && d.codePoint < 0x80;
    label.push_back(d.codePoint);
  }
  // The last label has no full stop after it to close it, so it is written here.
  if (!endLabel()) {
    return std::nullopt;
  }
  return out;
}

}  // namespace platform::text
