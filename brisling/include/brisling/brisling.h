// The lookup library: one complete proxy lookup through a PAC script.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error/error.h"
#include "platform/pac/pac.h"
#include "platform/url/url.h"

namespace brisling {

/// Scheme name to proxy URL: empty for a direct connection and for every
/// failure, otherwise exactly the keys "http" and "https" holding the same URL.
using ProxyMap = std::map<std::string, platform::url::Url>;

/// What a lookup reads from the world; the defaults are the system's.
struct Options {
  platform::pac::Options evaluator;
  /// The process ends right after this lookup: its engine is not torn down
  /// (its memory freed, its thread joined) but left for the system to
  /// reclaim, which saves a process that makes one lookup a good part of
  /// its run. Script finalizers never run either way.
  bool endsProcess = false;
};

/// Loads the PAC script named by `pacFile` (an address when it begins with
/// "http", else a file path), asks its FindProxyForURL about `url` and its host,
/// and returns the proxy map of the first usable entry of the answer.
///
/// Failures, always with an empty map:
///   "error parsing a pac file: " + reason     the script could not be read, fetched, parsed or run
///   "failed to find a proxy for: " + url      FindProxyForURL failed, or the lookup aborted
///   abnormally "no proxy configured or available for: " + url   no readable entry in the answer
///   the URL parser's own error                the first entry's URL does not parse
/// A first entry of DIRECT gives an empty map and no error.
[[nodiscard]] platform::Outcome<ProxyMap> FindProxy(const std::string& pacFile,
                                                    const std::string& url,
                                                    const Options& options = {});

/// The host of `value` without port or IPv6 brackets; the empty string when
/// `value` does not parse as a URL reference or has no authority.
[[nodiscard]] std::string getHostname(std::string_view value);

/// The entries of a PAC answer as proxy URL texts ("DIRECT", "http://…",
/// "socks5://…"), in order. Entries that cannot be read are left out.
[[nodiscard]] std::vector<std::string> parsePacValue(std::string_view value);

/// Converts one trimmed entry. Fails with "unrecognized proxy config value '%s'".
[[nodiscard]] platform::Outcome<std::string> proxyUrl(std::string_view value);

}  // namespace brisling
