/*
 * Chooses an address for myIpAddress from what two callbacks report, a probe and a name lookup; no
 * socket is opened here. Each reported text goes through useOf, and Found files it as usable or
 * last resort, or drops it. The three sources are tried in order, a later one only while the
 * usable list is still empty. Both browser variants share this walk and differ in whether it stops
 * at the first usable address. The last-resort list is read only after the walk, when nothing
 * usable came up.
 */
#include "local_address.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/net/address.h"
#include "platform/pac/options.h"

namespace platform::pac::local {

namespace {

constexpr std::string_view kLoopback = "127.0.0.1";

enum class Use { never, lastResort, yes };

// What an address may be used for as myIpAddress's answer.
Use useOf(const std::string& text) {
  const std::optional<net::Address> address = net::parseAddress(text);
  if (!address) {
    return Use::never;
  }
  // For IPv4 only the first four bytes are looked at; the IPv6 tests below read all sixteen.
  const std::array<std::uint8_t, 16>& bytes = address->bytes;
  if (!address->v6) {
    if (bytes[0] == 127 || (bytes[0] == 0 && bytes[1] == 0 && bytes[2] == 0 && bytes[3] == 0)) {
      return Use::never;
    }
    return bytes[0] == 169 && bytes[1] == 254 ? Use::lastResort : Use::yes;
  }
  if (const std::optional<std::uint32_t> v4 = net::mappedIpv4(bytes)) {
    // IPv4-mapped: as the IPv4 address it holds.
    return *v4 >> 24U == 127 ? Use::never : Use::yes;
  }
  const bool zeroPrefix =
      std::all_of(bytes.begin(), bytes.begin() + 15, [](std::uint8_t byte) { return byte == 0; });
  if (zeroPrefix && bytes[15] <= 1) {
    return Use::never;  // :: and ::1
  }
  // The mask keeps the top two bits of the second byte, so fe80 to febf is link-local: 0xbf gives
  // 0x80 and matches, 0xc0 stays 0xc0 and does not.
  return bytes[0] == 0xfe && (bytes[1] & 0xc0U) == 0x80 ? Use::lastResort : Use::yes;
}

struct Found {
  std::vector<std::string> usable;
  std::vector<std::string> lastResort;

  void add(const std::string& address) {
    std::vector<std::string>* list = nullptr;
    switch (useOf(address)) {
      case Use::yes:
        list = &usable;
        break;
      case Use::lastResort:
        list = &lastResort;
        break;
      case Use::never:
        return;
    }
    // Duplicates are dropped at the later place, so the order of first sight is kept.
    if (std::ranges::find(*list, address) == list->end()) {
      list->push_back(address);
    }
  }

  void probe(const std::vector<std::string>& targets, const Probe& towards, bool firstOnly) {
    for (const std::string& target : targets) {
      // Tests the usable list alone: a link-local find does not end the search.
      if (firstOnly && !usable.empty()) {
        return;
      }
      if (const std::optional<std::string> local = towards(target)) {
        add(*local);
      }
    }
  }
};

Found collect(const AddressProbe& targets, const Probe& probe, const NameAddresses& name,
              bool firstOnly) {
  Found found;
  found.probe(targets.publicTargets, probe, firstOnly);
  if (found.usable.empty()) {
    for (const std::string& address : name()) {
      found.add(address);
      if (firstOnly && !found.usable.empty()) {
        break;
      }
    }
  }
  if (found.usable.empty()) {
    found.probe(targets.privateTargets, probe, firstOnly);
  }
  return found;
}

}  // namespace

AddressProbe chromiumTargets() {
  return AddressProbe{{"8.8.8.8", "2001:4860:4860::8888"},
                      {"10.0.0.0", "172.16.0.0", "192.168.0.0", "fc00::"}};
}

AddressProbe firefoxTargets() { return AddressProbe{{"8.8.8.8"}, {"192.168.0.1", "10.0.0.1"}}; }

std::vector<std::string> chromiumCandidates(const AddressProbe& targets, const Probe& probe,
                                            const NameAddresses& name) {
  Found found = collect(targets, probe, name, false);
  // One list or the other, never a mix of both.
  return found.usable.empty() ? std::move(found.lastResort) : std::move(found.usable);
}

std::optional<std::string> firefoxAddress(const AddressProbe& targets, const Probe& probe,
                                          const NameAddresses& name) {
  const Found found = collect(targets, probe, name, true);
  if (!found.usable.empty()) {
    return found.usable.front();
  }
  if (!found.lastResort.empty()) {
    return found.lastResort.front();
  }
  return std::nullopt;
}

std::string preferringIpv4(const std::vector<std::string>& candidates) {
  for (const std::string& candidate : candidates) {
    if (candidate.find(':') == std::string::npos) {
      return candidate;
    }
  }
  return candidates.empty() ? std::string(kLoopback) : candidates.front();
}

}  // namespace platform::pac::local
