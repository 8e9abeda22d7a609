// The PAC helpers as Chromium and Firefox define them, on texts alone: what
// differs from the helpers of the default environment (helpers.h, dates.h).
// The evaluator's browser environments call these; nothing here resolves a
// name or reads a clock.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "dates.h"

namespace platform::pac::browser {

/// An IPv4 address (its four bytes first in `bytes`) or an IPv6 address.
struct IpAddress {
  bool v6 = false;
  std::array<std::uint8_t, 16> bytes{};
};

/// An address literal: IPv4 as four decimal parts, each 0 to 255 without a
/// leading zero (as inet_pton reads it), or IPv6 in any of its text forms
/// (an IPv4 tail included; no brackets, no zone). Nothing for anything else.
[[nodiscard]] std::optional<IpAddress> parseIpLiteral(std::string_view text) noexcept;

/// IPv4 dotted; IPv6 in its canonical text form (lower case, leading zeros
/// dropped, the longest run of two or more zero groups written `::`, the
/// first of equal runs; an IPv4-mapped address as `::ffff:a.b.c.d`).
[[nodiscard]] std::string formatIpAddress(const IpAddress& address);

/// `sortIpAddressList(list)`: spaces and tabs removed, split on `;`, every
/// piece an address literal; IPv6 before IPv4, each family ascending by its
/// bytes, a stable order; joined by `;` in their canonical form. Nothing
/// (the helper's `false`) when the list is empty or any piece is not a
/// literal.
[[nodiscard]] std::optional<std::string> sortIpAddressList(std::string_view list);

/// `isInNetEx(ip, prefix)`: `ip` an address literal (never looked up) and
/// `prefix` "address/bits" with bits within the family's width; the two
/// families compared through the IPv4-mapped form. False for anything else.
[[nodiscard]] bool isInNetEx(std::string_view ip, std::string_view prefix) noexcept;

/// Chromium's `isPlainHostName`: no `.` and not an address literal (so `::1`
/// is not plain).
[[nodiscard]] bool chromiumIsPlainHostName(std::string_view host) noexcept;
/// Firefox's: no `.` and no `:`.
[[nodiscard]] bool firefoxIsPlainHostName(std::string_view host) noexcept;

/// What `shExpMatch(str, pattern)` gives. The browsers turn the pattern
/// into a regular expression: `.` escaped, `*` made `.*`, `?` made `.`,
/// anchored at both ends, case-sensitive; every other character keeps its
/// meaning in a regular expression. For a pattern with no other character
/// that means something there, and a `str` with no line terminator, that is
/// a plain glob and is answered here (`match` or `noMatch`); otherwise the
/// answer is the engine's: `regexp` with `source`, the expression to build
/// (`new RegExp(source)`, which may throw) and test `str` with.
struct ShExp {
  enum class Kind { match, noMatch, regexp };
  Kind kind = Kind::noMatch;
  std::string source;
};
[[nodiscard]] ShExp shExpMatch(std::string_view str, std::string_view pattern);

/// The browsers' dotted quad: four parts of one to three decimal digits,
/// each at most 255, joined by `.`; its 32-bit value. Leading zeros allowed.
[[nodiscard]] std::optional<std::uint32_t> dottedQuad(std::string_view text) noexcept;

/// `isValidIpAddress(text)`: `text` is a dotted quad.
[[nodiscard]] bool isValidIpAddress(std::string_view text) noexcept;

/// `convert_addr(text)`: the parts between dots read as numbers (as the
/// language's Number() reads a text: blanks around, decimal or 0x hex, the
/// empty text 0, anything else NaN, which counts as 0), each taken modulo
/// 256, packed as a << 24 | b << 16 | c << 8 | d into a signed 32-bit
/// integer, as the language's bit operators give it. Missing parts count 0.
[[nodiscard]] double convertAddr(std::string_view text) noexcept;

/// A date helper's result: a truth value, or a text the helper throws.
struct DateAnswer {
  bool value = false;
  std::optional<std::string> thrown;
};

/// The date helpers as the browsers' library defines them. `args` are the
/// script's values as text, `GMT` still in them: it picks UTC only as the
/// last argument (elsewhere it is a value like any other). `local` and `utc`
/// are the same instant broken down both ways. Day and month names in upper
/// case only.
[[nodiscard]] DateAnswer weekdayRange(std::span<const std::string_view> args,
                                      const dates::CivilTime& local, const dates::CivilTime& utc);
[[nodiscard]] DateAnswer dateRange(std::span<const std::string_view> args,
                                   const dates::CivilTime& local, const dates::CivilTime& utc);
[[nodiscard]] DateAnswer timeRange(std::span<const std::string_view> args,
                                   const dates::CivilTime& local, const dates::CivilTime& utc);

}  // namespace platform::pac::browser
