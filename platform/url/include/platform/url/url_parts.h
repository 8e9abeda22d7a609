// The parts of a parsed URL, as a plain value.
#pragma once

#include <optional>
#include <string>
#include <string_view>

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

/// The parts of a URL held elsewhere, as views: what writes back a URL kept in
/// another type without copying it into a `Url` first.
struct UrlView {
  std::string_view scheme;
  std::string_view opaque;
  bool hasUser = false;  // the URL has user information: `username`, `password`
  std::string_view username;
  std::string_view password;
  bool passwordSet = false;
  std::string_view host;
  std::string_view path;
  std::string_view rawPath;
  bool forceQuery = false;
  std::string_view rawQuery;
  std::string_view fragment;
};

/// The views of the parts of `u`, valid while `u` is: a URL of this module,
/// or any value with the same parts (the library's own URL).
template <typename AnyUrl>
[[nodiscard]] UrlView view(const AnyUrl& u) noexcept {
  UrlView v;
  v.scheme = u.scheme;
  v.opaque = u.opaque;
  if (u.user) {
    v.hasUser = true;
    v.username = u.user->username;
    v.password = u.user->password;
    v.passwordSet = u.user->passwordSet;
  }
  v.host = u.host;
  v.path = u.path;
  v.rawPath = u.rawPath;
  v.forceQuery = u.forceQuery;
  v.rawQuery = u.rawQuery;
  v.fragment = u.fragment;
  return v;
}

}  // namespace platform::url
