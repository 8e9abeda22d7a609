#include "browser.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "helpers.h"
#include "platform/text/text.h"

namespace platform::pac::browser {

namespace {

constexpr char kDot = '.';
constexpr char kColon = ':';
constexpr char kSemicolon = ';';
constexpr char kSlash = '/';
constexpr char kAnyRun = '*';
constexpr char kAnyOne = '?';
constexpr std::size_t kIpv4Bytes = 4;
constexpr std::size_t kIpv6Groups = 8;
constexpr std::size_t kMaxGroupDigits = 4;
constexpr unsigned kIpv4Bits = 32;
constexpr unsigned kIpv6Bits = 128;
// An IPv4 address a.b.c.d is compared as ::ffff:a.b.c.d, whose first 96 bits
// are fixed.
constexpr unsigned kMappedPrefixBits = 96;
constexpr std::size_t kMappedMarker = 10;  // the two 0xff bytes begin here
constexpr std::uint8_t kByteMask = 0xff;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// --- Address literals -------------------------------------------------------

// IPv4 as inet_pton reads it: exactly four decimal parts, each 0 to 255,
// written without a leading zero ("0" itself is fine). Writes the four bytes
// to `out`.
bool parseStrictIpv4(std::string_view text, std::uint8_t* out) noexcept {
  std::size_t pos = 0;
  for (std::size_t part = 0; part < kIpv4Bytes; ++part) {
    if (part > 0) {
      if (pos >= text.size() || text[pos] != kDot) {
        return false;
      }
      ++pos;
    }
    const std::size_t begin = pos;
    unsigned value = 0;
    while (pos < text.size() && text::isDecimalDigit(text[pos])) {
      value = value * 10 + static_cast<unsigned>(text[pos] - '0');
      if (value > kByteMask) {
        return false;
      }
      ++pos;
    }
    const std::size_t digits = pos - begin;
    if (digits == 0 || (digits > 1 && text[begin] == '0')) {
      return false;
    }
    out[part] = static_cast<std::uint8_t>(value);
  }
  return pos == text.size();
}

// IPv6 in the forms of RFC 4291: eight groups of one to four hexadecimal
// digits; `::` once, standing for one or more zero groups; the last two
// groups possibly written as an IPv4 address.
bool parseIpv6(std::string_view text, std::array<std::uint8_t, 16>& out) noexcept {
  std::array<std::uint16_t, kIpv6Groups> groups{};
  std::array<std::uint8_t, kIpv4Bytes> tail{};
  std::size_t count = 0;  // groups read, an IPv4 tail counting two
  constexpr std::size_t kNoGap = std::string_view::npos;
  std::size_t gap = kNoGap;  // where `::` stands, counted in groups
  std::size_t pos = 0;
  if (text.starts_with("::")) {
    gap = 0;
    pos = 2;
  } else if (text.starts_with(kColon)) {
    return false;
  }
  while (pos < text.size()) {
    std::size_t end = pos;
    unsigned value = 0;
    while (end < text.size() && text::isHexDigit(text[end]) && end - pos < kMaxGroupDigits + 1) {
      value = value * 16 + text::hexDigitValue(text[end]);
      ++end;
    }
    if (end < text.size() && text[end] == kDot) {
      // An IPv4 tail ends the text and takes the last two groups.
      if (count + 2 > kIpv6Groups || !parseStrictIpv4(text.substr(pos), tail.data())) {
        return false;
      }
      groups[count++] = static_cast<std::uint16_t>(tail[0] << 8U | tail[1]);
      groups[count++] = static_cast<std::uint16_t>(tail[2] << 8U | tail[3]);
      break;
    }
    if (end == pos || end - pos > kMaxGroupDigits || count == kIpv6Groups) {
      return false;
    }
    groups[count++] = static_cast<std::uint16_t>(value);
    pos = end;
    if (pos == text.size()) {
      break;
    }
    if (text[pos] != kColon) {
      return false;
    }
    ++pos;
    if (pos < text.size() && text[pos] == kColon) {
      if (gap != kNoGap) {
        return false;  // a second `::`
      }
      gap = count;
      ++pos;
    } else if (pos == text.size()) {
      return false;  // a single colon at the end
    }
  }
  // Without `::` all eight groups are written; with it, seven at most.
  if (gap == kNoGap ? count != kIpv6Groups : count >= kIpv6Groups) {
    return false;
  }
  // The groups after `::` move to the end; the ones between are zero.
  const std::size_t zeros = kIpv6Groups - count;
  std::array<std::uint16_t, kIpv6Groups> full{};
  for (std::size_t i = 0; i < count; ++i) {
    full[i < gap ? i : i + zeros] = groups[i];
  }
  for (std::size_t i = 0; i < kIpv6Groups; ++i) {
    out[2 * i] = static_cast<std::uint8_t>(full[i] >> 8U);
    out[2 * i + 1] = static_cast<std::uint8_t>(full[i] & kByteMask);
  }
  return true;
}

bool isIpv4Mapped(const std::array<std::uint8_t, 16>& bytes) noexcept {
  for (std::size_t i = 0; i < kMappedMarker; ++i) {
    if (bytes[i] != 0) {
      return false;
    }
  }
  return bytes[kMappedMarker] == kByteMask && bytes[kMappedMarker + 1] == kByteMask;
}

void appendDotted(std::string& out, const std::uint8_t* bytes) {
  for (std::size_t i = 0; i < kIpv4Bytes; ++i) {
    if (i > 0) {
      out += kDot;
    }
    out += std::to_string(bytes[i]);
  }
}

// The address as 16 bytes, an IPv4 one in its IPv4-mapped form.
std::array<std::uint8_t, 16> mappedBytes(const IpAddress& address) noexcept {
  if (address.v6) {
    return address.bytes;
  }
  std::array<std::uint8_t, 16> mapped{};
  mapped[kMappedMarker] = kByteMask;
  mapped[kMappedMarker + 1] = kByteMask;
  std::copy_n(address.bytes.begin(), kIpv4Bytes, mapped.begin() + kMappedMarker + 2);
  return mapped;
}

// True when the first `bits` bits of `a` and `b` agree.
bool samePrefix(const std::array<std::uint8_t, 16>& a, const std::array<std::uint8_t, 16>& b,
                unsigned bits) noexcept {
  constexpr unsigned kBitsPerByte = 8;
  const std::size_t whole = bits / kBitsPerByte;
  if (!std::equal(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(whole), b.begin())) {
    return false;
  }
  const unsigned rest = bits % kBitsPerByte;
  if (rest == 0) {
    return true;
  }
  const auto mask = static_cast<std::uint8_t>(kByteMask << (kBitsPerByte - rest));
  return (a[whole] & mask) == (b[whole] & mask);
}

// A prefix length: one or more decimal digits, at most `width`.
std::optional<unsigned> parsePrefixBits(std::string_view text, unsigned width) noexcept {
  if (text.empty()) {
    return std::nullopt;
  }
  unsigned value = 0;
  for (const char c : text) {
    if (!text::isDecimalDigit(c)) {
      return std::nullopt;
    }
    value = value * 10 + static_cast<unsigned>(c - '0');
    if (value > width) {
      return std::nullopt;
    }
  }
  return value;
}

// --- Shell patterns ---------------------------------------------------------

// The characters besides `.`, `*` and `?` that mean something in a regular
// expression; a pattern holding none of them is a plain glob.
constexpr std::array<bool, 256> kRegexpSyntax = [] {
  std::array<bool, 256> table{};
  for (const char c : std::string_view("\\^$+()[]{}|")) {
    table[static_cast<unsigned char>(c)] = true;
  }
  return table;
}();

bool isPlainGlob(std::string_view pattern) noexcept {
  return std::none_of(pattern.begin(), pattern.end(),
                      [](char c) { return kRegexpSyntax[static_cast<unsigned char>(c)]; });
}

// LF, CR, U+2028 and U+2029 (E2 80 A8 and E2 80 A9), which `.` does not match.
bool holdsLineTerminator(std::string_view s) noexcept {
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '\n' || c == '\r') {
      return true;
    }
    if (c == '\xE2' && i + 2 < s.size() && s[i + 1] == '\x80' &&
        (s[i + 2] == '\xA8' || s[i + 2] == '\xA9')) {
      return true;
    }
  }
  return false;
}

// A place in a UTF-8 text counted in UTF-16 code units, as the language
// counts a string: inside a character beyond U+FFFF after its first half.
struct Cursor {
  std::size_t pos = 0;
  bool secondHalf = false;
};

// The code unit at `c`, and `c` moved past it. A byte that begins no valid
// sequence is U+FFFD, one unit, as the engine receives it.
inline std::uint32_t takeUnit(std::string_view s, Cursor& c) noexcept {
  const auto byte = static_cast<unsigned char>(s[c.pos]);
  if (byte < 0x80) {
    ++c.pos;
    return byte;
  }
  constexpr char32_t kFirstSupplementary = 0x10000;
  constexpr std::uint32_t kHighSurrogate = 0xD800;
  constexpr std::uint32_t kLowSurrogate = 0xDC00;
  constexpr unsigned kHalfBits = 10;
  constexpr std::uint32_t kHalfMask = 0x3FF;
  const text::Decoded d = text::decodeUtf8(s, c.pos);
  if (d.codePoint < kFirstSupplementary) {
    c.pos += d.length;
    return d.codePoint;
  }
  const std::uint32_t offset = d.codePoint - kFirstSupplementary;
  if (!c.secondHalf) {
    c.secondHalf = true;
    return kHighSurrogate + (offset >> kHalfBits);
  }
  c.secondHalf = false;
  c.pos += d.length;
  return kLowSurrogate + (offset & kHalfMask);
}

// `*` any run of code units, `?` exactly one, every other character itself;
// the whole of `str`. As helpers::shExpMatch: on a mismatch the latest `*`
// takes one unit more, so the work stays within |str| * |pattern|.
bool globMatch(std::string_view str, std::string_view pattern) noexcept {
  Cursor s;
  Cursor p;
  bool star = false;
  Cursor starPattern;  // just after the latest `*`
  Cursor starString;   // where that star's run ends for now
  while (s.pos < str.size()) {
    if (p.pos < pattern.size()) {
      // `*` and `?` are ASCII, so never met in the middle of a character.
      const char pc = pattern[p.pos];
      if (pc == kAnyRun) {
        ++p.pos;
        star = true;
        starPattern = p;
        starString = s;
        continue;
      }
      if (pc == kAnyOne) {
        takeUnit(str, s);
        ++p.pos;
        continue;
      }
      Cursor nextP = p;
      Cursor nextS = s;
      if (takeUnit(pattern, nextP) == takeUnit(str, nextS)) {
        p = nextP;
        s = nextS;
        continue;
      }
    }
    if (!star) {
      return false;
    }
    takeUnit(str, starString);
    s = starString;
    p = starPattern;
  }
  while (p.pos < pattern.size() && pattern[p.pos] == kAnyRun) {
    ++p.pos;
  }
  return p.pos == pattern.size();
}

// `^pattern$` with `.` escaped, `*` as `.*` and `?` as `.`.
std::string regexpSource(std::string_view pattern) {
  std::string source;
  source.reserve(pattern.size() * 2 + 2);
  source += '^';
  for (const char c : pattern) {
    if (c == kDot) {
      source += "\\.";
    } else if (c == kAnyRun) {
      source += ".*";
    } else if (c == kAnyOne) {
      source += kDot;
    } else {
      source += c;
    }
  }
  source += '$';
  return source;
}

// --- Numbers as the language reads a text -----------------------------------

// The white space and line terminators Number() trims: tab, vertical tab,
// form feed, blank, U+00A0, U+FEFF, the space separators, LF, CR, U+2028 and
// U+2029.
bool isLanguageSpace(char32_t c) noexcept {
  switch (c) {
    case U'\t':
    case U'\v':
    case U'\f':
    case U' ':
    case U'\n':
    case U'\r':
    case U'\u00A0':
    case U'\uFEFF':
    case U'\u1680':
    case U'\u2028':
    case U'\u2029':
    case U'\u202F':
    case U'\u205F':
    case U'\u3000':
      return true;
    default:
      return c >= U'\u2000' && c <= U'\u200A';
  }
}

std::string_view trimLanguageSpace(std::string_view s) noexcept {
  std::size_t begin = 0;
  while (begin < s.size()) {
    const text::Decoded d = text::decodeUtf8(s, begin);
    if (!d.valid || !isLanguageSpace(d.codePoint)) {
      break;
    }
    begin += d.length;
  }
  std::size_t end = s.size();
  while (end > begin) {
    // Step back to the start of the last character.
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(s[start]) & 0xC0U) == 0x80U) {
      --start;
    }
    const text::Decoded d = text::decodeUtf8(s, start);
    if (!d.valid || start + d.length != end || !isLanguageSpace(d.codePoint)) {
      break;
    }
    end = start;
  }
  return s.substr(begin, end - begin);
}

// Digits of base 2^bitsPerDigit, correctly rounded to the nearest double.
double fromPowerOfTwoDigits(std::string_view digits, unsigned bitsPerDigit) noexcept {
  constexpr unsigned kWordBits = 64;
  std::uint64_t word = 0;
  unsigned used = 0;  // significant bits in `word`
  constexpr int kMaxDropped = 4096;
  int dropped = 0;  // bits beyond the word, folded into its lowest bit
  for (const char c : digits) {
    const unsigned digit = text::hexDigitValue(c);
    if (used + bitsPerDigit <= kWordBits) {
      word = word << bitsPerDigit | digit;
      used = static_cast<unsigned>(std::bit_width(word));
      continue;
    }
    // The word is full: keep its top 64 bits and fold whatever falls off
    // into its lowest bit. That bit lies far below a double's 53, so a set
    // one there rounds as the exact value would.
    const unsigned shift = used + bitsPerDigit - kWordBits;
    const unsigned keep = bitsPerDigit - shift;
    const bool lost = (digit & ((1U << shift) - 1)) != 0;
    word = word << keep | (digit >> shift);
    if (lost) {
      word |= 1U;
    }
    used = kWordBits;
    // Past a double's range the count need not grow.
    dropped = std::min(dropped + static_cast<int>(shift), kMaxDropped);
  }
  // word * 2^dropped, by multiplying with exact powers of two (what ldexp
  // gives, without the maths library, which the program loads only when a
  // script needs it).
  double value = static_cast<double>(word);
  constexpr int kStep = 1000;
  constexpr int kExponentBias = 1023;
  constexpr unsigned kMantissaBits = 52;
  while (dropped > 0 && std::isfinite(value)) {
    const int step = std::min(dropped, kStep);
    value *=
        std::bit_cast<double>(static_cast<std::uint64_t>(step + kExponentBias) << kMantissaBits);
    dropped -= step;
  }
  return value;
}

// A decimal literal without its sign: digits with an optional fraction, or a
// fraction alone, then an optional exponent; "Infinity". NaN for anything
// else.
double readUnsignedDecimal(std::string_view s) noexcept {
  if (s == "Infinity") {
    return std::numeric_limits<double>::infinity();
  }
  std::size_t pos = 0;
  std::size_t intDigits = 0;
  while (pos < s.size() && text::isDecimalDigit(s[pos])) {
    ++pos;
    ++intDigits;
  }
  std::size_t fracDigits = 0;
  if (pos < s.size() && s[pos] == kDot) {
    ++pos;
    while (pos < s.size() && text::isDecimalDigit(s[pos])) {
      ++pos;
      ++fracDigits;
    }
  }
  if (intDigits + fracDigits == 0) {
    return kNaN;
  }
  if (pos < s.size() && (s[pos] == 'e' || s[pos] == 'E')) {
    ++pos;
    if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
      ++pos;
    }
    const std::size_t exponentDigits = pos;
    while (pos < s.size() && text::isDecimalDigit(s[pos])) {
      ++pos;
    }
    if (pos == exponentDigits) {
      return kNaN;
    }
  }
  if (pos != s.size()) {
    return kNaN;
  }
  // strtod rounds correctly, and gives infinity past the largest double and
  // a subnormal or zero below the smallest, as the language does. (The C++
  // library's from_chars would bring the maths library into the program.)
  // The text is known to be a decimal literal; strtod needs it terminated.
  constexpr std::size_t kShort = 128;
  std::array<char, kShort> buffer{};
  std::string longer;
  const char* terminated = buffer.data();
  if (s.size() < kShort) {
    std::copy(s.begin(), s.end(), buffer.begin());
  } else {
    try {
      longer.assign(s);
    } catch (...) {
      return kNaN;
    }
    terminated = longer.c_str();
  }
  char* end = nullptr;
  const double value = std::strtod(terminated, &end);
  if (end != terminated + s.size()) {
    return kNaN;
  }
  return value;
}

// Number(text): white space around, the empty text 0; 0x, 0o or 0b digits;
// or a signed decimal literal. NaN for anything else.
double languageNumber(std::string_view text) noexcept {
  constexpr unsigned kHexBits = 4;
  constexpr unsigned kOctalBits = 3;
  const std::string_view s = trimLanguageSpace(text);
  if (s.empty()) {
    return 0;
  }
  if (s.size() > 2 && s[0] == '0') {
    const char radix = s[1];
    const std::string_view digits = s.substr(2);
    const auto all = [&](auto isDigit) {
      return std::all_of(digits.begin(), digits.end(), isDigit);
    };
    if (radix == 'x' || radix == 'X') {
      return all(text::isHexDigit) ? fromPowerOfTwoDigits(digits, kHexBits) : kNaN;
    }
    if (radix == 'o' || radix == 'O') {
      return all([](char c) { return c >= '0' && c <= '7'; })
                 ? fromPowerOfTwoDigits(digits, kOctalBits)
                 : kNaN;
    }
    if (radix == 'b' || radix == 'B') {
      return all([](char c) { return c == '0' || c == '1'; }) ? fromPowerOfTwoDigits(digits, 1)
                                                              : kNaN;
    }
  }
  if (s[0] == '-') {
    return -readUnsignedDecimal(s.substr(1));
  }
  if (s[0] == '+') {
    return readUnsignedDecimal(s.substr(1));
  }
  return readUnsignedDecimal(s);
}

// The low byte of ToInt32(value): NaN and the infinities give 0.
std::uint32_t lowByte(double value) noexcept {
  constexpr double kByteRange = 256;
  if (!std::isfinite(value)) {
    return 0;
  }
  // A double of 2^63 or more is a multiple of 2^11, so its low byte is 0;
  // below that, the integer part's two's complement has the byte.
  constexpr double kLarge = 9223372036854775808.0;  // 2^63
  if (std::fabs(value) >= kLarge) {
    return 0;
  }
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(static_cast<std::int64_t>(value)) &
                                    (static_cast<std::uint64_t>(kByteRange) - 1));
}

// --- Dates ------------------------------------------------------------------

// The values of a date helper's call without a last `GMT`, and the instant
// broken down as that `GMT` asks.
struct DateCall {
  std::span<const std::string_view> values;
  const dates::CivilTime* now;
};

DateCall splitGmt(std::span<const std::string_view> args, const dates::CivilTime& local,
                  const dates::CivilTime& utc) noexcept {
  if (!args.empty() && args.back() == dates::kGmt) {
    return {args.first(args.size() - 1), &utc};
  }
  return {args, &local};
}

// Inclusive membership of `t` in [start, end], past midnight when the start
// comes after the end; false when any of them is NaN.
bool withinWrapping(double t, double start, double end) noexcept {
  if (start <= end) {
    return start <= t && t <= end;
  }
  if (start > end) {
    return t >= start || t <= end;
  }
  return false;
}

}  // namespace

std::optional<IpAddress> parseIpLiteral(std::string_view text) noexcept {
  IpAddress address;
  if (parseStrictIpv4(text, address.bytes.data())) {
    return address;
  }
  address.bytes = {};
  if (parseIpv6(text, address.bytes)) {
    address.v6 = true;
    return address;
  }
  return std::nullopt;
}

std::string formatIpAddress(const IpAddress& address) {
  std::string out;
  if (!address.v6) {
    appendDotted(out, address.bytes.data());
    return out;
  }
  const std::array<std::uint8_t, 16>& b = address.bytes;
  if (isIpv4Mapped(b)) {
    out = "::ffff:";
    appendDotted(out, b.data() + kMappedMarker + 2);
    return out;
  }
  std::array<unsigned, kIpv6Groups> groups{};
  for (std::size_t i = 0; i < kIpv6Groups; ++i) {
    groups[i] = static_cast<unsigned>(b[2 * i]) << 8U | b[2 * i + 1];
  }
  // The first of the longest runs of two or more zero groups.
  std::size_t bestStart = kIpv6Groups;
  std::size_t bestLength = 1;
  for (std::size_t i = 0; i < kIpv6Groups;) {
    if (groups[i] != 0) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < kIpv6Groups && groups[j] == 0) {
      ++j;
    }
    if (j - i > bestLength) {
      bestStart = i;
      bestLength = j - i;
    }
    i = j;
  }
  constexpr std::size_t kGroupText = 5;
  for (std::size_t i = 0; i < kIpv6Groups; ++i) {
    if (i == bestStart) {
      out += "::";
      i += bestLength - 1;
      continue;
    }
    if (i > 0 && i != bestStart + bestLength) {
      out += kColon;
    }
    std::array<char, kGroupText> digits{};
    const auto result = std::to_chars(digits.data(), digits.data() + digits.size(), groups[i], 16);
    out.append(digits.data(), result.ptr);
  }
  return out;
}

std::optional<std::string> sortIpAddressList(std::string_view list) {
  std::string cleaned;
  cleaned.reserve(list.size());
  for (const char c : list) {
    if (c != ' ' && c != '\t') {
      cleaned += c;
    }
  }
  if (cleaned.empty()) {
    return std::nullopt;
  }
  std::vector<IpAddress> addresses;
  std::string_view rest = cleaned;
  while (true) {
    const std::size_t end = rest.find(kSemicolon);
    const auto address = parseIpLiteral(rest.substr(0, end));
    if (!address) {
      return std::nullopt;
    }
    addresses.push_back(*address);
    if (end == std::string_view::npos) {
      break;
    }
    rest.remove_prefix(end + 1);
  }
  std::stable_sort(addresses.begin(), addresses.end(), [](const IpAddress& a, const IpAddress& b) {
    if (a.v6 != b.v6) {
      return a.v6;
    }
    return a.bytes < b.bytes;
  });
  std::string joined;
  for (const IpAddress& address : addresses) {
    if (!joined.empty()) {
      joined += kSemicolon;
    }
    joined += formatIpAddress(address);
  }
  return joined;
}

bool isInNetEx(std::string_view ip, std::string_view prefix) noexcept {
  const auto address = parseIpLiteral(ip);
  const std::size_t slash = prefix.find(kSlash);
  if (!address || slash == std::string_view::npos) {
    return false;
  }
  const auto network = parseIpLiteral(prefix.substr(0, slash));
  if (!network) {
    return false;
  }
  const auto bits = parsePrefixBits(prefix.substr(slash + 1), network->v6 ? kIpv6Bits : kIpv4Bits);
  if (!bits) {
    return false;
  }
  return samePrefix(mappedBytes(*address), mappedBytes(*network),
                    network->v6 ? *bits : *bits + kMappedPrefixBits);
}

bool chromiumIsPlainHostName(std::string_view host) noexcept {
  return host.find(kDot) == std::string_view::npos && !parseIpLiteral(host);
}

bool firefoxIsPlainHostName(std::string_view host) noexcept {
  return host.find_first_of(".:") == std::string_view::npos;
}

ShExp shExpMatch(std::string_view str, std::string_view pattern) {
  if (isPlainGlob(pattern) && !holdsLineTerminator(str)) {
    return {globMatch(str, pattern) ? ShExp::Kind::match : ShExp::Kind::noMatch, {}};
  }
  return {ShExp::Kind::regexp, regexpSource(pattern)};
}

std::optional<std::uint32_t> dottedQuad(std::string_view text) noexcept {
  return helpers::parseDottedIpv4(text);
}

bool isValidIpAddress(std::string_view text) noexcept { return dottedQuad(text).has_value(); }

double convertAddr(std::string_view text) noexcept {
  constexpr unsigned kBitsPerByte = 8;
  std::uint32_t packed = 0;
  std::string_view rest = text;
  bool more = true;
  for (std::size_t part = 0; part < kIpv4Bytes; ++part) {
    std::uint32_t byte = 0;  // a missing part is undefined, whose number is NaN
    if (more) {
      const std::size_t end = rest.find(kDot);
      byte = lowByte(languageNumber(rest.substr(0, end)));
      if (end == std::string_view::npos) {
        more = false;
      } else {
        rest.remove_prefix(end + 1);
      }
    }
    packed = packed << kBitsPerByte | byte;
  }
  return static_cast<double>(static_cast<std::int32_t>(packed));
}

DateAnswer weekdayRange(std::span<const std::string_view> args, const dates::CivilTime& local,
                        const dates::CivilTime& utc) {
  const DateCall call = splitGmt(args, local, utc);
  return {dates::weekdayRange(call.values, *call.now), std::nullopt};
}

DateAnswer dateRange(std::span<const std::string_view> args, const dates::CivilTime& local,
                     const dates::CivilTime& utc) {
  const DateCall call = splitGmt(args, local, utc);
  return {dates::dateRange(call.values, *call.now), std::nullopt};
}

DateAnswer timeRange(std::span<const std::string_view> args, const dates::CivilTime& local,
                     const dates::CivilTime& utc) {
  constexpr double kSecondsPerHour = 3600;
  constexpr double kSecondsPerMinute = 60;
  constexpr double kLastSecond = 59;
  constexpr std::size_t kHoursMinutes = 4;
  constexpr std::size_t kHoursMinutesSeconds = 6;
  const DateCall call = splitGmt(args, local, utc);
  const std::size_t count = call.values.size();
  if (count != 1 && count != 2 && count != kHoursMinutes && count != kHoursMinutesSeconds) {
    return {false, "timeRange: bad number of arguments"};
  }
  std::array<double, kHoursMinutesSeconds> v{};
  for (std::size_t i = 0; i < count; ++i) {
    v[i] = languageNumber(call.values[i]);
  }
  const auto hour = static_cast<double>(call.now->hour);
  if (count == 1) {
    return {hour == v[0], std::nullopt};
  }
  if (count == 2) {
    return {v[0] <= hour && hour < v[1], std::nullopt};
  }
  const auto clock = [&](double h, double m, double s) {
    return h * kSecondsPerHour + m * kSecondsPerMinute + s;
  };
  const double now = clock(hour, call.now->minute, call.now->second);
  if (count == kHoursMinutes) {
    return {withinWrapping(now, clock(v[0], v[1], 0), clock(v[2], v[3], kLastSecond)),
            std::nullopt};
  }
  return {withinWrapping(now, clock(v[0], v[1], v[2]), clock(v[3], v[4], v[5])), std::nullopt};
}

}  // namespace platform::pac::browser
