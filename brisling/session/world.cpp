/*
 * Reads addresses, and lists of them, out of option text. readAnswers cuts a list at its commas
 * and each pair at its first =, readAddresses cuts the right side at each +, and readAddress
 * judges one address. They return nullopt for accepted text and otherwise the message for the
 * first refusal, by which time earlier results may already be in the caller's container.
 */
#include "brisling/session/world.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/net/address.h"
#include "platform/url/url.h"

namespace brisling::session {

namespace {

constexpr std::string_view kNotIpv4 = " is not an IPv4 address";
constexpr std::string_view kNotAnAddress = " is not an IPv4 or IPv6 address";
constexpr std::string_view kListEndsWithPlus = "an address list ends with +";
constexpr std::string_view kThePair = "the pair ";
constexpr std::string_view kNotNameAddress = " is not name=address";

bool isDottedIpv4(std::string_view text) {
  return platform::net::parseIpv4(text, platform::net::LeadingZeros::allowed).has_value();
}

/// `text` quoted as the option errors quote a value, then `reason`.
std::string quoted(std::string_view text, std::string_view reason) {
  std::string out = platform::url::quote(text);
  out += reason;
  return out;
}

}  // namespace

std::optional<std::string> readAddress(std::string_view address, std::vector<std::string>& out) {
  // IPv4 text is stored as given, leading zeros included; IPv6 is stored in the spelling
  // formatIpv6 gives it.
  if (isDottedIpv4(address)) {
    out.emplace_back(address);
    return std::nullopt;
  }
  if (const std::optional<std::array<std::uint8_t, 16>> v6 = platform::net::parseIpv6(address)) {
    out.push_back(platform::net::formatIpv6(*v6));
    return std::nullopt;
  }
  return quoted(address, kNotAnAddress);
}

std::optional<std::string> readAddresses(std::string_view joined, std::vector<std::string>& out) {
  while (!joined.empty()) {
    const std::size_t plus = joined.find('+');
    if (std::optional<std::string> refused = readAddress(joined.substr(0, plus), out)) {
      return refused;
    }
    if (plus == std::string_view::npos) {
      break;
    }
    joined.remove_prefix(plus + 1);
    if (joined.empty()) {
      return std::string(kListEndsWithPlus);
    }
  }
  return std::nullopt;
}

std::string notNameAddress(std::string_view pair) {
  std::string reason(kThePair);
  reason += quoted(pair, kNotNameAddress);
  return reason;
}

std::optional<std::string> readAnswers(std::string_view list, Answers* answers) {
  if (list.empty()) {
    return std::nullopt;
  }
  while (true) {
    const std::size_t comma = list.find(',');
    const std::string_view pair = list.substr(0, comma);
    const std::size_t equals = pair.find('=');
    if (equals == std::string_view::npos || equals == 0) {
      return notNameAddress(pair);
    }
    // Made anew for each pair; "a=" leaves it empty, which records the name with no addresses.
    std::vector<std::string> found;
    if (std::optional<std::string> refused = readAddresses(pair.substr(equals + 1), found)) {
      return refused;
    }
    // Null means the list is only checked. A name given twice keeps the addresses of its last
    // pair.
    if (answers != nullptr) {
      (*answers)[std::string(pair.substr(0, equals))] = std::move(found);
    }
    if (comma == std::string_view::npos) {
      return std::nullopt;
    }
    list.remove_prefix(comma + 1);
  }
}

std::optional<std::string> checkMyIp(std::string_view address) {
  if (address.empty() || isDottedIpv4(address)) {
    return std::nullopt;
  }
  return quoted(address, kNotIpv4);
}

}  // namespace brisling::session
