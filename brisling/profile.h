// What a browser makes of a PAC script's answer and of the host it asks
// about, for the browser profiles: the entries Chromium or Firefox would
// try, in order, and the hosts they send straight to DIRECT without asking
// the script. Internal to the library and its tests.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brisling::detail {

enum class Browser { chromium, firefox };

/// The entries `browser` would try for the script's answer `answer`, in
/// order: "DIRECT", or a proxy as "<scheme>://<host>:<port>" (schemes http,
/// https, socks4, socks5; an IPv6 host in brackets). Empty when the answer
/// holds no entry the browser takes: it then goes DIRECT.
[[nodiscard]] std::vector<std::string> browserEntries(Browser browser, std::string_view answer);

/// The host as the browser writes it: lower case, an IPv4 address in dotted
/// decimal (hexadecimal, octal and short forms rewritten), an IPv6 address
/// compressed, without brackets. Nothing when it is no valid host (an
/// IPv4-looking name that is out of range, say).
[[nodiscard]] std::optional<std::string> canonicalHost(std::string_view host);

/// What `browser` passes to FindProxyForURL for `url`: the URL (without
/// user information and fragment; for Chromium also without path and query
/// for https and wss, for Firefox cut after the authority for every scheme;
/// a default port dropped) and its host (canonical, without brackets and
/// port). Nothing when the browser would not ask about `url` at all. The
/// common URL is read without the URL parser, every other one through it.
struct Query {
  std::string url;
  std::string host;
};
[[nodiscard]] std::optional<Query> browserQuery(Browser browser, std::string_view url);

/// The rule by which `browser` sends `host` (canonical, as canonicalHost
/// gives it) DIRECT without calling the script, or nothing:
/// "localhost", "*.localhost", "127.0.0.0/8", "::1", "169.254.0.0/16",
/// "fe80::/10", "0.0.0.0", "::" (IPv4-mapped forms as their IPv4 rule).
[[nodiscard]] std::optional<std::string> implicitBypass(Browser browser, std::string_view host);

}  // namespace brisling::detail
