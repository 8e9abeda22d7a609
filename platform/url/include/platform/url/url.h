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

/// Appends the written-back text of the URL whose parts `u` shows to `out`:
/// what `toString` gives for it.
void appendText(std::string& out, const UrlView& u);

/// The written-back text of `u` with a password, when there is one, shown as "***".
[[nodiscard]] std::string toRedactedString(const Url& u);

/// The host of `u` without its port, and without the brackets of an IPv6 literal.
[[nodiscard]] std::string hostname(const Url& u);

/// True when "scheme://" + `host` (a port included) parses to that scheme
/// and that host as they stand, and nothing else: host characters and bytes
/// from 0x80 up only, no escapes, a valid port. The form of the proxy
/// addresses that answers name, which need no parsing.
[[nodiscard]] bool isPlainHost(std::string_view host) noexcept;

/// What `hostname(parse(rawUrl).value)` gives, and the empty text when
/// `rawUrl` does not parse, without making the parts: a view into `rawUrl`, or
/// into `decoded` for a host written with escapes.
[[nodiscard]] std::string_view hostnameOf(std::string_view rawUrl, std::string& decoded);

/// `s` as a double-quoted string literal with backslash escapes: \" \\ \a \b \f
/// \n \r \t \v; other bytes below 0x20 and bytes that are not valid UTF-8 as
/// \xNN; DEL as \u007f; other characters that are not printable as \uNNNN or
/// \UNNNNNNNN; printable characters as they are.
[[nodiscard]] std::string quote(std::string_view s);

}  // namespace platform::url
