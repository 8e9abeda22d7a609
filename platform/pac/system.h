// What the script environment reads from the machine when nothing else was
// given: the clock, the IPv4 resolver, the host name and standard output.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::pac::system {

/// Seconds since the Unix epoch, now.
[[nodiscard]] std::int64_t now();

/// The first IPv4 address getaddrinfo gives for `name`, dotted; nothing when
/// it gives none. `name` must not hold a NUL byte.
[[nodiscard]] std::optional<std::string> resolveIpv4(const std::string& name);

/// Every address getaddrinfo gives for `name`, of any family, in its order,
/// IPv4 dotted and IPv6 in its text form, each once. `name` must not hold a
/// NUL byte.
[[nodiscard]] std::vector<std::string> resolveAll(const std::string& name);

/// The local address of a UDP socket connected (nothing is sent) to the
/// address literal `target`, port 80: the address the system would send
/// from towards it. Nothing when `target` is no literal or no route leads
/// there.
[[nodiscard]] std::optional<std::string> localAddressTowards(const std::string& target);

/// The machine's host name, or nothing when it cannot be read.
[[nodiscard]] std::optional<std::string> hostName();

/// Writes `line` and a line feed to file descriptor 1, unbuffered, retrying
/// short writes and interrupted calls. Write errors are ignored.
void writeLine(std::string_view line);

}  // namespace platform::pac::system
