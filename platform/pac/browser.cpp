#include "browser.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dates.h"
#include "platform/net/address.h"
#include "platform/text/text.h"

namespace platform::pac::browser {

namespace {

constexpr char kDot = '.';
constexpr char kSemicolon = ';';
constexpr std::size_t kIpv4Bytes = 4;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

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
  auto value = static_cast<double>(word);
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
    std::ranges::copy(s, buffer.begin());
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
  std::vector<net::Address> addresses;
  std::string_view rest = cleaned;
  while (true) {
    const std::size_t end = rest.find(kSemicolon);
    const auto address = net::parseAddress(rest.substr(0, end));
    if (!address) {
      return std::nullopt;
    }
    addresses.push_back(*address);
    if (end == std::string_view::npos) {
      break;
    }
    rest.remove_prefix(end + 1);
  }
  std::ranges::stable_sort(addresses, [](const net::Address& a, const net::Address& b) {
    if (a.v6 != b.v6) {
      return a.v6;
    }
    return a.bytes < b.bytes;
  });
  std::string joined;
  for (const net::Address& address : addresses) {
    if (!joined.empty()) {
      joined += kSemicolon;
    }
    joined += net::formatAddress(address);
  }
  return joined;
}

bool isInNetEx(std::string_view ip, std::string_view prefix) noexcept {
  const std::optional<net::Address> address = net::parseAddress(ip);
  if (!address) {
    return false;
  }
  const std::optional<net::Prefix> network = net::parsePrefix(prefix);
  return network && net::inPrefix(*address, *network);
}

bool chromiumIsPlainHostName(std::string_view host) noexcept {
  return host.find(kDot) == std::string_view::npos && !net::parseAddress(host);
}

bool firefoxIsPlainHostName(std::string_view host) noexcept {
  return host.find_first_of(".:") == std::string_view::npos;
}

bool isValidIpAddress(std::string_view text) noexcept {
  return net::parseIpv4(text, net::LeadingZeros::allowed).has_value();
}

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
