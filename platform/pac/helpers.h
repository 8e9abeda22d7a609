// The PAC helper functions on host names alone (shExpMatch is glob.h's,
// the address literals platform/net's). Every argument is UTF-8
// text (the script's values already converted); comparisons are byte for byte
// and case-sensitive.
#pragma once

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

}  // namespace platform::pac::helpers
