/*
 * Reads, writes and compares IPv4 and IPv6 addresses and address ranges. Text goes through a
 * strict reader for literals or a looser one for the hosts of URLs, and a failure comes back as an
 * empty optional or a kind, not as an exception. For comparison an address is first brought to 16
 * bytes, IPv4 mapped into IPv6, so that both families share one prefix test and an IPv4 address
 * equals its mapped form. The functions keep no state between calls.
 */
#include "platform/net/address.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform::net {

namespace {

using Bytes = std::array<std::uint8_t, 16>;

constexpr char kDot = '.';
constexpr char kColon = ':';
constexpr char kSlash = '/';
constexpr std::size_t kIpv4Parts = 4;
constexpr std::size_t kMaxPartDigits = 3;
constexpr std::uint32_t kMaxPartValue = 255;
constexpr std::size_t kIpv6Groups = 8;
constexpr std::size_t kMaxGroupDigits = 4;
constexpr unsigned kIpv4Bits = 32;
constexpr unsigned kIpv6Bits = 128;
constexpr unsigned kBitsPerByte = 8;
constexpr std::uint8_t kByteMask = 0xff;
constexpr std::uint8_t kLoopbackNet = 127;
// An IPv4 address a.b.c.d is compared as ::ffff:a.b.c.d, whose first 96 bits
// are fixed; the two 0xff bytes begin at byte 10.
constexpr unsigned kMappedPrefixBits = 96;
constexpr std::size_t kMappedMarker = 10;
constexpr std::size_t kMappedIpv4 = 12;
constexpr std::string_view kMappedText = "::ffff:";
constexpr std::string_view kLowerHex = "0123456789abcdef";
constexpr std::uint64_t kIpv4Range = 0xFFFFFFFFULL;

constexpr bool isDecimal(char c) noexcept { return c >= '0' && c <= '9'; }

// Gives -1 for a character that is no hexadecimal digit; callers test for a negative result before
// using it.
constexpr int hexValue(char c) noexcept {
  if (isDecimal(c)) {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

// One part of a URL's IPv4 host: decimal, octal after a leading 0,
// hexadecimal after 0x. Nothing when it is no number; a value past 32 bits
// comes back as soon as it is seen (out of range whatever follows).
std::optional<std::uint64_t> urlIpv4Number(std::string_view part) noexcept {
  if (part.empty()) {
    return std::nullopt;
  }
  constexpr unsigned kHex = 16;
  constexpr unsigned kOctal = 8;
  constexpr unsigned kDecimal = 10;
  unsigned base = kDecimal;
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    base = kHex;
    // A lone "0x" leaves no digits and reads as 0. A lone "0" is too short for either prefix test
    // and stays decimal.
    part.remove_prefix(2);
  } else if (part.size() >= 2 && part[0] == '0') {
    base = kOctal;
    part.remove_prefix(1);
  }
  std::uint64_t value = 0;
  for (const char c : part) {
    const int digit = base == kHex ? hexValue(c) : (isDecimal(c) ? c - '0' : -1);
    // The digit must fit the base, so "08" is no number: its leading 0 makes it octal.
    if (digit < 0 || static_cast<unsigned>(digit) >= base) {
      return std::nullopt;
    }
    value = value * base + static_cast<unsigned>(digit);
    // Stopping here also keeps the 64-bit value from wrapping, however long the text is. The value
    // returned is above 32 bits, so parseUrlIpv4 refuses it by its range checks.
    if (value > kIpv4Range) {
      return value;
    }
  }
  return value;
}

// The last 32 bits of an IPv6 text written as IPv4.
std::optional<std::uint32_t> parseTail(std::string_view piece, Ipv4Tail tail) noexcept {
  if (tail == Ipv4Tail::literal) {
    return parseIpv4(piece, LeadingZeros::refused);
  }
  // A URL's host: four parts, in any form a URL's IPv4 host takes.
  if (std::count(piece.begin(), piece.end(), kDot) != kIpv4Parts - 1) {
    return std::nullopt;
  }
  const UrlIpv4 read = parseUrlIpv4(piece);
  if (read.kind != UrlIpv4::Kind::address) {
    return std::nullopt;
  }
  return read.value;
}

// Writes each group high byte first, in network order: 0x2001 becomes 0x20, 0x01.
Bytes toBytes(const std::array<std::uint16_t, kIpv6Groups>& groups) noexcept {
  Bytes out{};
  for (std::size_t i = 0; i < kIpv6Groups; ++i) {
    out[2 * i] = static_cast<std::uint8_t>(groups[i] >> kBitsPerByte);
    out[2 * i + 1] = static_cast<std::uint8_t>(groups[i] & kByteMask);
  }
  return out;
}

void appendHexGroup(std::string& out, unsigned group) {
  constexpr unsigned kNibble = 4;
  constexpr unsigned kNibbleMask = 0xf;
  bool started = false;
  for (int shift = 12; shift >= 0; shift -= static_cast<int>(kNibble)) {
    const unsigned digit = (group >> static_cast<unsigned>(shift)) & kNibbleMask;
    // Leading zeros are dropped, but the last digit is written even when it is 0, so a zero group
    // gives "0" and 0x0db8 gives "db8".
    if (digit != 0 || started || shift == 0) {
      out += kLowerHex[digit];
      started = true;
    }
  }
}

}  // namespace

std::optional<std::uint32_t> parseIpv4(std::string_view text, LeadingZeros zeros) noexcept {
  std::uint32_t address = 0;
  std::size_t pos = 0;
  for (std::size_t part = 0; part < kIpv4Parts; ++part) {
    if (part > 0) {
      if (pos >= text.size() || text[pos] != kDot) {
        return std::nullopt;
      }
      ++pos;
    }
    const std::size_t begin = pos;
    std::uint32_t value = 0;
    while (pos < text.size() && isDecimal(text[pos])) {
      // A fourth digit is refused before it is added, so value stays at 999 or less and cannot
      // overflow.
      if (pos - begin == kMaxPartDigits) {
        return std::nullopt;
      }
      value = value * 10 + static_cast<std::uint32_t>(text[pos] - '0');
      ++pos;
    }
    const std::size_t digits = pos - begin;
    // With zeros refused, "0" passes and "01" does not. Otherwise a leading zero changes nothing
    // about the base: "010" is decimal 10.
    if (digits == 0 || value > kMaxPartValue ||
        (zeros == LeadingZeros::refused && digits > 1 && text[begin] == '0')) {
      return std::nullopt;
    }
    address = (address << kBitsPerByte) | value;
  }
  if (pos != text.size()) {
    return std::nullopt;
  }
  return address;
}

UrlIpv4 parseUrlIpv4(std::string_view host) noexcept {
  if (!host.empty() && host.back() == kDot) {
    host.remove_suffix(1);
  }
  std::array<std::string_view, kIpv4Parts> parts{};
  std::size_t count = 0;
  std::string_view rest = host;
  while (true) {
    const std::size_t dot = rest.find(kDot);
    // Tested before the store, since a fifth part would be written past the end of parts.
    if (count == kIpv4Parts) {
      return {};
    }
    parts[count++] = rest.substr(0, dot);
    if (dot == std::string_view::npos) {
      break;
    }
    rest.remove_prefix(dot + 1);
  }
  // A name whose last label is not a number is a name, not an address.
  if (!urlIpv4Number(parts[count - 1])) {
    return {};
  }
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const std::optional<std::uint64_t> number = urlIpv4Number(parts[i]);
    if (!number) {
      return {UrlIpv4::Kind::invalid, 0};
    }
    if (i + 1 < count) {
      if (*number > kMaxPartValue) {
        return {UrlIpv4::Kind::invalid, 0};
      }
      value = value * (kMaxPartValue + 1) + *number;
    } else {
      // The last part fills all the bytes that the others leave. For "127.1" count is 2 and the
      // shift is 24, so the value is 127 << 24 | 1, which is 127.0.0.1. A single part has a shift
      // of 32, which is why value has 64 bits.
      const unsigned shift = kBitsPerByte * static_cast<unsigned>(kIpv4Parts + 1 - count);
      if (*number >= (std::uint64_t{1} << shift)) {
        return {UrlIpv4::Kind::invalid, 0};
      }
      value = (value << shift) | *number;
    }
  }
  return {UrlIpv4::Kind::address, static_cast<std::uint32_t>(value)};
}

// Collects groups from left to right and remembers where "::" stood; the zeros it stands for are
// put in at the end, when the number of groups is known.
std::optional<Bytes> parseIpv6(std::string_view text, Ipv4Tail tail) noexcept {
  std::array<std::uint16_t, kIpv6Groups> groups{};
  std::size_t count = 0;           // groups read, an IPv4 tail counting two
  std::optional<std::size_t> gap;  // where `::` stands, counted in groups
  if (text.starts_with("::")) {
    gap = 0;
    text.remove_prefix(2);
  } else if (text.starts_with(kColon)) {
    return std::nullopt;
  }
  while (!text.empty()) {
    // Text is left after eight groups, so there are too many; this also guards the write to groups
    // below.
    if (count == kIpv6Groups) {
      return std::nullopt;
    }
    const std::size_t colon = text.find(kColon);
    const std::string_view piece = text.substr(0, colon);
    if (piece.find(kDot) != std::string_view::npos) {
      // An IPv4 tail ends the text and takes the last two groups.
      if (colon != std::string_view::npos || count + 2 > kIpv6Groups) {
        return std::nullopt;
      }
      const std::optional<std::uint32_t> v4 = parseTail(piece, tail);
      if (!v4) {
        return std::nullopt;
      }
      constexpr unsigned kGroupBits = 16;
      constexpr std::uint32_t kGroupMask = 0xFFFF;
      groups[count++] = static_cast<std::uint16_t>(*v4 >> kGroupBits);
      groups[count++] = static_cast<std::uint16_t>(*v4 & kGroupMask);
      break;
    }
    // An empty piece comes from a colon too many, as in ":::1". The limit of four digits keeps
    // value within 16 bits, so the cast below loses nothing.
    if (piece.empty() || piece.size() > kMaxGroupDigits) {
      return std::nullopt;
    }
    unsigned value = 0;
    for (const char c : piece) {
      const int digit = hexValue(c);
      if (digit < 0) {
        return std::nullopt;
      }
      value = value * 16 + static_cast<unsigned>(digit);
    }
    groups[count++] = static_cast<std::uint16_t>(value);
    if (colon == std::string_view::npos) {
      break;
    }
    text.remove_prefix(colon + 1);
    if (text.starts_with(kColon)) {
      if (gap) {
        return std::nullopt;  // a second `::`
      }
      // The text may end right after this, as in "1::"; the loop then stops with the gap at the
      // end.
      gap = count;
      text.remove_prefix(1);
    } else if (text.empty()) {
      return std::nullopt;  // a single colon at the end
    }
  }
  if (!gap) {
    return count == kIpv6Groups ? std::optional<Bytes>(toBytes(groups)) : std::nullopt;
  }
  // `::` stands for one group at least; the groups after it move to the end.
  if (count == kIpv6Groups) {
    return std::nullopt;
  }
  std::array<std::uint16_t, kIpv6Groups> spread{};
  // For "1::2" the gap is 1 and count is 2, so one group stays in front and one moves to the last
  // place, with six zero groups between them.
  const std::size_t after = count - *gap;
  std::copy_n(groups.begin(), *gap, spread.begin());
  std::copy_n(groups.begin() + static_cast<std::ptrdiff_t>(*gap), after,
              spread.end() - static_cast<std::ptrdiff_t>(after));
  return toBytes(spread);
}

std::optional<Address> parseAddress(std::string_view text) noexcept {
  Address address;
  if (const std::optional<std::uint32_t> v4 = parseIpv4(text, LeadingZeros::refused)) {
    for (std::size_t i = 0; i < kIpv4Parts; ++i) {
      address.bytes[i] =
          static_cast<std::uint8_t>(*v4 >> (kBitsPerByte * (kIpv4Parts - 1 - i)) & kByteMask);
    }
    return address;
  }
  if (const std::optional<Bytes> v6 = parseIpv6(text)) {
    address.v6 = true;
    address.bytes = *v6;
    return address;
  }
  return std::nullopt;
}

void appendIpv4(std::string& out, std::uint32_t address) {
  for (std::size_t i = 0; i < kIpv4Parts; ++i) {
    if (i > 0) {
      out += kDot;
    }
    const unsigned byte = address >> (kBitsPerByte * (kIpv4Parts - 1 - i)) & kByteMask;
    // Each higher digit is written only when the number reaches it, so there are no leading zeros,
    // while a zero inside stays: 205 gives "205" and 7 gives "7".
    if (byte >= 100) {
      out += static_cast<char>('0' + byte / 100);
    }
    if (byte >= 10) {
      out += static_cast<char>('0' + byte / 10 % 10);
    }
    out += static_cast<char>('0' + byte % 10);
  }
}

std::string formatIpv4(std::uint32_t address) {
  std::string out;
  appendIpv4(out, address);
  return out;
}

// Gives the IPv4 address held in a mapped one, or nothing unless ten zero bytes and two 0xff bytes
// stand before it.
std::optional<std::uint32_t> mappedIpv4(const Bytes& bytes) noexcept {
  for (std::size_t i = 0; i < kMappedMarker; ++i) {
    if (bytes[i] != 0) {
      return std::nullopt;
    }
  }
  if (bytes[kMappedMarker] != kByteMask || bytes[kMappedMarker + 1] != kByteMask) {
    return std::nullopt;
  }
  std::uint32_t v4 = 0;
  for (std::size_t i = kMappedIpv4; i < bytes.size(); ++i) {
    v4 = v4 << kBitsPerByte | bytes[i];
  }
  return v4;
}

std::string formatIpv6(const Bytes& bytes, Mapped mapped) {
  std::string out;
  if (mapped == Mapped::dotted) {
    if (const std::optional<std::uint32_t> v4 = mappedIpv4(bytes)) {
      out = kMappedText;
      appendIpv4(out, *v4);
      return out;
    }
  }
  std::array<unsigned, kIpv6Groups> groups{};
  for (std::size_t i = 0; i < kIpv6Groups; ++i) {
    groups[i] = static_cast<unsigned>(bytes[2 * i]) << kBitsPerByte | bytes[2 * i + 1];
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
  // For the groups 2001, db8, five zeros and 1, the run starts at 2 with length 5. "::" is written
  // there, i moves on to 7, and the group at 7 gets no colon of its own, giving "2001:db8::1".
  for (std::size_t i = 0; i < kIpv6Groups; ++i) {
    if (i == bestStart) {
      out += "::";
      // Stops on the last group of the run, since the loop's own step moves past it.
      i += bestLength - 1;
      continue;
    }
    if (i > 0 && i != bestStart + bestLength) {
      out += kColon;
    }
    appendHexGroup(out, groups[i]);
  }
  return out;
}

std::string formatAddress(const Address& address) {
  if (address.v6) {
    return formatIpv6(address.bytes);
  }
  std::uint32_t v4 = 0;
  for (std::size_t i = 0; i < kIpv4Parts; ++i) {
    v4 = v4 << kBitsPerByte | address.bytes[i];
  }
  return formatIpv4(v4);
}

// An IPv6 address comes back unchanged; an IPv4 one moves from the first four bytes to the last
// four, behind the marker.
Bytes mappedBytes(const Address& address) noexcept {
  if (address.v6) {
    return address.bytes;
  }
  Bytes mapped{};
  mapped[kMappedMarker] = kByteMask;
  mapped[kMappedMarker + 1] = kByteMask;
  std::copy_n(address.bytes.begin(), kIpv4Parts, mapped.begin() + kMappedIpv4);
  return mapped;
}

bool isLoopback(const Address& address) noexcept {
  const Bytes bytes = mappedBytes(address);
  if (mappedIpv4(bytes)) {
    return bytes[kMappedIpv4] == kLoopbackNet;
  }
  constexpr Bytes kLoopback = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  return bytes == kLoopback;
}

// Compares the first bits of both addresses and ignores the rest. bits must not exceed 128, the
// length of the arrays; zero bits match everything.
bool samePrefix(const Bytes& a, const Bytes& b, unsigned bits) noexcept {
  const std::size_t whole = bits / kBitsPerByte;
  if (!std::equal(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(whole), b.begin())) {
    return false;
  }
  const unsigned rest = bits % kBitsPerByte;
  // Needed as well as quick: with 128 bits, whole is 16, and the masked comparison below would
  // read past the end.
  if (rest == 0) {
    return true;
  }
  // For 108 bits, whole is 13 and rest is 4, so the mask is 0xf0 and the upper half of byte 13 is
  // compared. The cast drops the bits shifted above the byte.
  const auto mask = static_cast<std::uint8_t>(kByteMask << (kBitsPerByte - rest));
  return (a[whole] & mask) == (b[whole] & mask);
}

std::optional<unsigned> parsePrefixLength(std::string_view text, unsigned width) noexcept {
  if (text.empty()) {
    return std::nullopt;
  }
  unsigned value = 0;
  for (const char c : text) {
    if (!isDecimal(c)) {
      return std::nullopt;
    }
    value = value * 10 + static_cast<unsigned>(c - '0');
    // Checked after each digit, so a long run of digits is refused before value can overflow.
    // Leading zeros do no harm: "08" reads as 8.
    if (value > width) {
      return std::nullopt;
    }
  }
  return value;
}

std::optional<Prefix> parsePrefix(std::string_view text) noexcept {
  const std::size_t slash = text.find(kSlash);
  if (slash == std::string_view::npos) {
    return std::nullopt;
  }
  const std::optional<Address> network = parseAddress(text.substr(0, slash));
  if (!network) {
    return std::nullopt;
  }
  const std::optional<unsigned> bits =
      parsePrefixLength(text.substr(slash + 1), network->v6 ? kIpv6Bits : kIpv4Bits);
  if (!bits) {
    return std::nullopt;
  }
  return Prefix{*network, *bits};
}

// An IPv4 length is counted after the 96 mapped bits, so /8 compares 104 bits. Both sides being
// mapped, an IPv4 prefix also holds mapped IPv6 addresses, and ::/0 holds IPv4 ones.
bool inPrefix(const Address& address, const Prefix& prefix) noexcept {
  return samePrefix(mappedBytes(address), mappedBytes(prefix.network),
                    prefix.network.v6 ? prefix.bits : prefix.bits + kMappedPrefixBits);
}

}  // namespace platform::net
