// The browser profiles' myIpAddress: which local addresses the machine
// would send from, found by connecting UDP sockets (nothing is sent) towards
// a few addresses, and by resolving the machine's own name.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/pac/options.h"

namespace platform::pac::local {

/// The local address of a socket connected towards an address literal;
/// nothing when there is no route.
using Probe = std::function<std::optional<std::string>(const std::string& target)>;
/// The addresses of the machine's name, in the resolver's order.
using NameAddresses = std::function<std::vector<std::string>()>;

/// Chromium's targets: 8.8.8.8 and 2001:4860:4860::8888; then 10.0.0.0,
/// 172.16.0.0, 192.168.0.0 and fc00::.
[[nodiscard]] AddressProbe chromiumTargets();
/// Firefox's: 8.8.8.8; then 192.168.0.1 and 10.0.0.1.
[[nodiscard]] AddressProbe firefoxTargets();

/// The candidates, in order: the probes towards every public target; when
/// they give none, the machine's name; when it gives none, the probes
/// towards every private target. Each step's loopback and unspecified
/// addresses (and texts that are no address) are never taken; its
/// link-local ones only when no step gives anything else. Each address
/// once.
[[nodiscard]] std::vector<std::string> chromiumCandidates(const AddressProbe& targets,
                                                          const Probe& probe,
                                                          const NameAddresses& name);

/// Firefox's answer: the first address the same steps give (the machine's
/// name asked only when the public probes give nothing); nothing when none.
[[nodiscard]] std::optional<std::string> firefoxAddress(const AddressProbe& targets,
                                                        const Probe& probe,
                                                        const NameAddresses& name);

/// The first IPv4 address of `candidates`, else the first one, else
/// "127.0.0.1".
[[nodiscard]] std::string preferringIpv4(const std::vector<std::string>& candidates);

}  // namespace platform::pac::local
