// URL parsing (RFC 3986) with fixed error texts, the written-back form, and the
// double-quoted string quoting that those error texts use.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/error/error.h"
#include "platform/url/url_parts.h"

namespace platform::url {

/// Parses an absolute URL or a URL reference (the scheme is optional). On failure
/// the error reads `parse "<text>": <reason>`, the text quoted with `quote` and
/// cut at its first '#' unless the fault lies in the fragment.
[[nodiscard]] Outcome<Url> parse(std::string_view rawUrl);

/// The written-back text of `u`.
[[nodiscard]] std::string toString(const Url& u);

/// The written-back text of `u` with a password, when there is one, shown as "***".
[[nodiscard]] std::string toRedactedString(const Url& u);

/// The host of `u` without its port, and without the brackets of an IPv6 literal.
[[nodiscard]] std::string hostname(const Url& u);

/// `s` as a double-quoted string literal with backslash escapes: \" \\ \a \b \f
/// \n \r \t \v; other bytes below 0x20 and bytes that are not valid UTF-8 as
/// \xNN; DEL as \u007f; other characters that are not printable as \uNNNN or
/// \UNNNNNNNN; printable characters as they are.
[[nodiscard]] std::string quote(std::string_view s);

}  // namespace platform::url
