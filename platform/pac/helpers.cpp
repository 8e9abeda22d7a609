/*
 * Answers from the dots and ends of the names alone, with nothing copied or looked up.
 */
#include "helpers.h"

#include <algorithm>
#include <string_view>

namespace platform::pac::helpers {

namespace {

constexpr char kDot = '.';

}  // namespace

bool isPlainHostName(std::string_view host) noexcept {
  return host.find(kDot) == std::string_view::npos;
}

int dnsDomainLevels(std::string_view host) noexcept {
  return static_cast<int>(std::count(host.begin(), host.end(), kDot));
}

bool dnsDomainIs(std::string_view host, std::string_view domain) noexcept {
  return host.ends_with(domain);
}

bool localHostOrDomainIs(std::string_view host, std::string_view hostdom) noexcept {
  if (host == hostdom) {
    return true;
  }
  return hostdom.size() > host.size() && hostdom.starts_with(host) && hostdom[host.size()] == kDot;
}

}  // namespace platform::pac::helpers
