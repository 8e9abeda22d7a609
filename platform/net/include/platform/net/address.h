// Address literals: IPv4 as the PAC helpers and as URLs write it, IPv6 in
// any of its text forms, the one text form this system writes an IPv6
// address in, and prefixes. Nothing here touches the network.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform::net {

/// An IPv6 address, or an IPv4 one in the first four bytes of `bytes`.
struct Address {
  bool v6 = false;
  std::array<std::uint8_t, 16> bytes{};
};

/// Whether a part of a dotted quad may be written with leading zeros
/// ("010", read as decimal 10).
enum class LeadingZeros { allowed, refused };

/// IPv4 as four decimal parts of one to three digits, each at most 255,
/// joined by `.`, nothing before or after; its 32-bit value. With
/// `LeadingZeros::refused` a part longer than one digit may not begin with
/// 0 (the form the system's inet_pton reads).
[[nodiscard]] std::optional<std::uint32_t> parseIpv4(std::string_view text,
                                                     LeadingZeros zeros) noexcept;

/// What a URL's host makes as an IPv4 address: one to four parts joined by
/// `.` (a final `.` ignored), each decimal, octal after a leading 0 or
/// hexadecimal after 0x; the last part fills the bytes the others leave.
struct UrlIpv4 {
  enum class Kind {
    name,     // the last part is no number: a name, not an address
    invalid,  // looks like an address and is none (a part out of range)
    address,
  };
  Kind kind = Kind::name;
  std::uint32_t value = 0;
};
[[nodiscard]] UrlIpv4 parseUrlIpv4(std::string_view host) noexcept;

/// How the last 32 bits of an IPv6 text may be written as IPv4: as the
/// system reads a literal (a dotted quad without leading zeros), or as a
/// URL's host (four parts in any form parseUrlIpv4 reads).
enum class Ipv4Tail { literal, url };

/// IPv6 in the forms of RFC 4291: eight groups of one to four hexadecimal
/// digits (either case); `::` once, for one or more zero groups; the last
/// two groups possibly written as IPv4. No brackets, no zone.
[[nodiscard]] std::optional<std::array<std::uint8_t, 16>> parseIpv6(
    std::string_view text, Ipv4Tail tail = Ipv4Tail::literal) noexcept;

/// An address literal: IPv4 as parseIpv4 reads it with leading zeros
/// refused, else IPv6 as parseIpv6 reads it.
[[nodiscard]] std::optional<Address> parseAddress(std::string_view text) noexcept;

/// IPv4 dotted decimal.
[[nodiscard]] std::string formatIpv4(std::uint32_t address);
void appendIpv4(std::string& out, std::uint32_t address);

/// How an IPv4-mapped address (::ffff:0:0/96) is written: its last 32 bits
/// dotted, `::ffff:1.2.3.4` (RFC 5952's recommendation, what this system
/// writes), or in hexadecimal like any other, `::ffff:102:304` (what the
/// browsers write for a URL's host).
enum class Mapped { dotted, hexadecimal };

/// The canonical text of an IPv6 address (RFC 5952): lower case, leading
/// zeros dropped, the longest run of two or more zero groups as `::` (the
/// first of equal runs; a single zero group stays `0`).
[[nodiscard]] std::string formatIpv6(const std::array<std::uint8_t, 16>& bytes,
                                     Mapped mapped = Mapped::dotted);

/// IPv4 dotted, IPv6 as formatIpv6 writes it.
[[nodiscard]] std::string formatAddress(const Address& address);

/// The IPv4 address held by an IPv4-mapped one; nothing for any other.
[[nodiscard]] std::optional<std::uint32_t> mappedIpv4(
    const std::array<std::uint8_t, 16>& bytes) noexcept;

/// The address as 16 bytes: an IPv4 one as its IPv4-mapped form.
[[nodiscard]] std::array<std::uint8_t, 16> mappedBytes(const Address& address) noexcept;

/// The loopback addresses: 127.0.0.0/8, ::1 and 127.0.0.0/8 mapped.
[[nodiscard]] bool isLoopback(const Address& address) noexcept;

/// True when the first `bits` bits of `a` and `b` agree (`bits` at most 128).
[[nodiscard]] bool samePrefix(const std::array<std::uint8_t, 16>& a,
                              const std::array<std::uint8_t, 16>& b, unsigned bits) noexcept;

/// True when `address` and `pattern` agree on the bits set in `mask`.
[[nodiscard]] constexpr bool sameNetwork(std::uint32_t address, std::uint32_t pattern,
                                         std::uint32_t mask) noexcept {
  return (address & mask) == (pattern & mask);
}

/// A prefix length: one or more decimal digits, at most `width`.
[[nodiscard]] std::optional<unsigned> parsePrefixLength(std::string_view text,
                                                        unsigned width) noexcept;

/// An address and a prefix length, "address/bits", the bits within the
/// address family's width (32 or 128).
struct Prefix {
  Address network;
  unsigned bits = 0;
};
[[nodiscard]] std::optional<Prefix> parsePrefix(std::string_view text) noexcept;

/// Whether `address` lies in `prefix`; the two families compared through
/// the IPv4-mapped form (so 10.1.2.3 is in ::ffff:10.0.0.0/104).
[[nodiscard]] bool inPrefix(const Address& address, const Prefix& prefix) noexcept;

}  // namespace platform::net
