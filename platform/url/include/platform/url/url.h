// URL parsing (RFC 3986) with fixed error texts, the written-back form, and the
// double-quoted string quoting that those error texts use.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/error/error.h"

namespace platform::url {

/// The user information of an authority, decoded.
struct Userinfo {
  std::string username;
  std::string password;
  bool passwordSet = false;  // the text had a ':' in its user information

  bool operator==(const Userinfo&) const = default;
};

/// The parts of a parsed URL. Texts are decoded unless named raw.
struct Url {
  std::string scheme;  // lower case; empty for a reference without one
  std::string opaque;  // what follows "scheme:" when it does not begin with '/'
  std::optional<Userinfo> user;
  std::string host;         // host and port, decoded ("%25" in an IPv6 zone becomes '%')
  std::string path;         // decoded
  std::string rawPath;      // the path as written, when that differs from the encoded `path`
  bool forceQuery = false;  // the text ended in a '?' with nothing after it
  std::string rawQuery;     // the query as written, without its '?'
  std::string fragment;     // decoded, without its '#'

  bool operator==(const Url&) const = default;
};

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
