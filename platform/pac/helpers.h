// The PAC helper functions that work on text alone. Every argument is UTF-8
// text (the script's values already converted); comparisons are byte for byte
// and case-sensitive.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace platform::pac::helpers {

/// True when `host` holds no `.`.
[[nodiscard]] bool isPlainHostName(std::string_view host) noexcept;

/// The number of `.` in `host`.
[[nodiscard]] int dnsDomainLevels(std::string_view host) noexcept;

/// True when `host` ends with `domain`.
[[nodiscard]] bool dnsDomainIs(std::string_view host, std::string_view domain) noexcept;

/// True when `host` equals `hostdom`, or `hostdom` begins with `host` and a `.`.
[[nodiscard]] bool localHostOrDomainIs(std::string_view host, std::string_view hostdom) noexcept;

/// The address written as four decimal parts of one to three digits, each at
/// most 255, joined by `.`; nothing for any other text.
[[nodiscard]] std::optional<std::uint32_t> parseDottedIpv4(std::string_view text) noexcept;

/// True when `address` and `pattern` agree on the bits set in `mask`.
[[nodiscard]] bool sameNetwork(std::uint32_t address, std::uint32_t pattern,
                               std::uint32_t mask) noexcept;

/// Shell pattern match of the whole of `str`: `*` matches any run of
/// characters (the empty one too), `?` exactly one character, and every other
/// character only itself. Characters are UTF-8 sequences; a byte that begins
/// no valid sequence counts as one character. Runs in O(|str| * |pattern|).
[[nodiscard]] bool shExpMatch(std::string_view str, std::string_view pattern) noexcept;

}  // namespace platform::pac::helpers
