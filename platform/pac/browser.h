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

/// `sortIpAddressList(list)`: spaces and tabs removed, split on `;`, every
/// piece an address literal (net::parseAddress); IPv6 before IPv4, each family ascending by its
/// bytes, a stable order; joined by `;` in their canonical form (net::formatAddress). Nothing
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

/// `isValidIpAddress(text)`: `text` is a dotted quad, four parts of one to
/// three decimal digits, each at most 255, leading zeros allowed.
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
