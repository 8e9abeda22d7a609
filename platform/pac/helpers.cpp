#include "helpers.h"

#include <algorithm>
#include <cstddef>

#include "platform/text/text.h"

namespace platform::pac::helpers {

namespace {

constexpr char kDot = '.';
constexpr char kAnyRun = '*';
constexpr char kAnyOne = '?';
constexpr int kIpv4Parts = 4;
constexpr std::size_t kMaxPartDigits = 3;
constexpr std::uint32_t kMaxPartValue = 255;

// ASCII, nearly every character a host or URL holds, without decoding.
inline std::size_t characterLength(std::string_view s, std::size_t pos) noexcept {
  if (static_cast<unsigned char>(s[pos]) < 0x80) {
    return 1;
  }
  return text::decodeUtf8(s, pos).length;
}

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

std::optional<std::uint32_t> parseDottedIpv4(std::string_view text) noexcept {
  std::uint32_t address = 0;
  std::size_t pos = 0;
  for (int part = 0; part < kIpv4Parts; ++part) {
    if (part > 0) {
      if (pos >= text.size() || text[pos] != kDot) {
        return std::nullopt;
      }
      ++pos;
    }
    std::uint32_t value = 0;
    std::size_t digits = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      if (++digits > kMaxPartDigits) {
        return std::nullopt;
      }
      value = value * 10 + static_cast<std::uint32_t>(text[pos] - '0');
      ++pos;
    }
    if (digits == 0 || value > kMaxPartValue) {
      return std::nullopt;
    }
    address = (address << 8U) | value;
  }
  if (pos != text.size()) {
    return std::nullopt;
  }
  return address;
}

bool sameNetwork(std::uint32_t address, std::uint32_t pattern, std::uint32_t mask) noexcept {
  return (address & mask) == (pattern & mask);
}

bool shExpMatch(std::string_view str, std::string_view pattern) noexcept {
  // Greedy matching that, on a mismatch, lets the most recent `*` absorb one
  // more character and retries from there. Earlier stars never need to be
  // revisited, so the work stays bounded by |str| * |pattern|.
  constexpr std::size_t kNoStar = std::string_view::npos;
  std::size_t s = 0;
  std::size_t p = 0;
  std::size_t starPattern = kNoStar;  // the pattern position just after the last `*`
  std::size_t starString = 0;         // where in `str` that star's run currently ends
  while (s < str.size()) {
    if (p < pattern.size()) {
      if (pattern[p] == kAnyRun) {
        starPattern = ++p;
        starString = s;
        continue;
      }
      const std::size_t strLength = characterLength(str, s);
      if (pattern[p] == kAnyOne) {
        s += strLength;
        ++p;
        continue;
      }
      const std::size_t patternLength = characterLength(pattern, p);
      if (patternLength == strLength &&
          (strLength == 1 ? str[s] == pattern[p]
                          : str.substr(s, strLength) == pattern.substr(p, patternLength))) {
        s += strLength;
        p += patternLength;
        continue;
      }
    }
    if (starPattern == kNoStar) {
      return false;
    }
    starString += characterLength(str, starString);
    s = starString;
    p = starPattern;
  }
  while (p < pattern.size() && pattern[p] == kAnyRun) {
    ++p;
  }
  return p == pattern.size();
}

}  // namespace platform::pac::helpers
