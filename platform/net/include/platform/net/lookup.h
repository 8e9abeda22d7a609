// What the machine says about names and routes: getaddrinfo, the host name
// and the local address a route would send from. Each call blocks for as
// long as the system takes; bounding it is the caller's part.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace platform::net {

/// The first IPv4 address getaddrinfo gives for `name`, dotted; nothing
/// when it gives none, or `name` holds a NUL byte.
[[nodiscard]] std::optional<std::string> resolveIpv4(const std::string& name);

/// Every address getaddrinfo gives for `name`, of any family, in its order,
/// each once: IPv4 dotted, IPv6 in the canonical form (formatIpv6). Empty
/// when it gives none, or `name` holds a NUL byte.
[[nodiscard]] std::vector<std::string> resolveAll(const std::string& name);

/// The local address of a UDP socket connected (nothing is sent) to the
/// address literal `target` (parseAddress's forms), port 80: the address
/// the system would send from towards it, written as resolveAll writes
/// addresses. Nothing when `target` is no literal or no route leads there.
[[nodiscard]] std::optional<std::string> localAddressTowards(const std::string& target);

/// The machine's host name, or nothing when it cannot be read.
[[nodiscard]] std::optional<std::string> hostName();

}  // namespace platform::net
