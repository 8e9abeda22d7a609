// The parts of a parsed URL, as a plain value.
#pragma once

#include <optional>
#include <string>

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

}  // namespace platform::url
