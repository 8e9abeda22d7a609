#include "platform/url/url.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/error/error.h"
#include "platform/text/text.h"
#include "platform/url/url_parts.h"

namespace platform::url {

namespace {

// Error texts. A parse error reads: kParseOperation, the quoted text, kReasonSeparator, reason.
constexpr std::string_view kParseOperation = "parse ";
constexpr std::string_view kReasonSeparator = ": ";
constexpr std::string_view kInvalidControlCharacter = "net/url: invalid control character in URL";
constexpr std::string_view kMissingScheme = "missing protocol scheme";
constexpr std::string_view kColonInFirstSegment = "first path segment in URL cannot contain colon";
constexpr std::string_view kMissingBracket = "missing ']' in host";
constexpr std::string_view kInvalidPortBefore = "invalid port ";
constexpr std::string_view kInvalidPortAfter = " after host";
constexpr std::string_view kInvalidEscape = "invalid URL escape ";
constexpr std::string_view kInvalidHostCharacterBefore = "invalid character ";
constexpr std::string_view kInvalidHostCharacterAfter = " in host name";
constexpr std::string_view kInvalidUserinfo = "net/url: invalid userinfo";

// What a redacted text shows in place of a password.
constexpr std::string_view kRedactedPassword = "***";

// A reference made of this text alone is the "any resource" form of a request target.
constexpr std::string_view kAsterisk = "*";
// Opens the escape that marks an IPv6 zone ("%25" is the escaped '%').
constexpr std::string_view kZoneEscape = "%25";
// Put before a relative path whose first segment would otherwise read as a scheme.
constexpr std::string_view kCurrentDirectory = "./";
constexpr std::string_view kAuthorityStart = "//";
constexpr std::string_view kRootDotSegment = "/.";

// Characters, besides letters and digits, that each context allows as they are.
constexpr std::string_view kHostPunctuation = "-._~!$&'()*+,;=:[]<>\"";
constexpr std::string_view kUserinfoPunctuation = "-._:~!$&'()*+,;=%@";
constexpr std::string_view kEncodedPathPunctuation = "-._~!$&'()*+,;=:@[]%/";
constexpr std::string_view kPathKept = "-._~$&+,/:;=@";
constexpr std::string_view kFragmentKept = "-._~$&+,/:;=?@!()*";
constexpr std::string_view kUserPasswordKept = "-._~$&+,;=";

constexpr std::string_view kLowerHex = "0123456789abcdef";
constexpr std::string_view kUpperHex = "0123456789ABCDEF";

// Quoting: the short escapes, and the prefixes of the numeric ones.
struct ShortEscape {
  char32_t codePoint;
  std::string_view text;
};
constexpr std::array<ShortEscape, 7> kShortEscapes{{{U'\a', "\\a"},
                                                    {U'\b', "\\b"},
                                                    {U'\f', "\\f"},
                                                    {U'\n', "\\n"},
                                                    {U'\r', "\\r"},
                                                    {U'\t', "\\t"},
                                                    {U'\v', "\\v"}}};
constexpr std::string_view kByteEscape = "\\x";
constexpr std::string_view kShortUnicodeEscape = "\\u";
constexpr std::string_view kLongUnicodeEscape = "\\U";
constexpr char32_t kDelete = 0x7F;

// How a part of a URL is decoded: which escapes and which bare characters it accepts.
enum class Decoding {
  host,  // only "%25" and escapes of bytes from 0x80 up; bare ASCII limited to host characters
  zone,  // an IPv6 zone: escapes of '%', the blank and host characters
  plain  // any escape; bare characters are not checked
};

// Unescaping yields the decoded text or the reason it failed.
using Unescaped = Outcome<std::string, std::string>;

constexpr bool isAsciiLetter(unsigned char c) noexcept {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

constexpr bool isAlphanumeric(unsigned char c) noexcept {
  return isAsciiLetter(c) || text::isDecimalDigit(static_cast<char>(c));
}

// Letters, digits, or one of `punctuation`. Bytes from 0x80 up never match.
constexpr bool isAllowed(unsigned char c, std::string_view punctuation) noexcept {
  return isAlphanumeric(c) || punctuation.find(static_cast<char>(c)) != punctuation.npos;
}

// `isAllowed` for each byte, looked up: parsing and writing test every byte.
using ByteSet = std::array<bool, 256>;

constexpr ByteSet allowed(std::string_view punctuation) noexcept {
  ByteSet set{};
  for (std::size_t c = 0; c < set.size(); ++c) {
    set[c] = isAllowed(static_cast<unsigned char>(c), punctuation);
  }
  return set;
}

constexpr ByteSet kHostCharacters = allowed(kHostPunctuation);
constexpr ByteSet kUserinfoCharacters = allowed(kUserinfoPunctuation);
constexpr ByteSet kEncodedPathCharacters = allowed(kEncodedPathPunctuation);
constexpr ByteSet kPathKeptCharacters = allowed(kPathKept);
constexpr ByteSet kFragmentKeptCharacters = allowed(kFragmentKept);
constexpr ByteSet kUserPasswordKeptCharacters = allowed(kUserPasswordKept);

constexpr bool isHostCharacter(unsigned char c) noexcept { return kHostCharacters[c]; }

// True for each byte of `s` in `set`; without a branch a byte, for the
// hosts and paths of every question.
constexpr bool allIn(std::string_view s, const ByteSet& set) noexcept {
  unsigned all = 1;
  for (const char c : s) {
    all &= static_cast<unsigned>(set[static_cast<unsigned char>(c)]);
  }
  return all != 0;
}

std::string withReason(std::string_view reasonStart, std::string_view quoted,
                       std::string_view reasonEnd = {}) {
  std::string reason(reasonStart);
  reason += quote(quoted);
  reason += reasonEnd;
  return reason;
}

// Decodes the %XX escapes of `s`, checking them (and for hosts the bare characters) in one
// left-to-right pass; the first fault gives the reason.
Unescaped unescape(std::string_view s, Decoding decoding) {
  std::string out;
  out.reserve(s.size());
  std::size_t run = 0;  // the first byte not yet copied
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == '%') {
      if (i + 2 >= s.size() || !text::isHexDigit(s[i + 1]) || !text::isHexDigit(s[i + 2])) {
        return {{}, withReason(kInvalidEscape, s.substr(i, 3))};
      }
      const std::string_view escape = s.substr(i, 3);
      const unsigned high = text::hexDigitValue(s[i + 1]);
      const auto value = static_cast<unsigned char>((high << 4U) | text::hexDigitValue(s[i + 2]));
      // A host may escape only '%' and bytes outside ASCII; a zone also the blank and the
      // characters a host could hold as they are. Bytes outside ASCII stand in a zone as they
      // are, and the written-back form escapes them, so their escapes are read back too.
      const bool refused = (decoding == Decoding::host && high < 8 && escape != kZoneEscape) ||
                           (decoding == Decoding::zone && escape != kZoneEscape && value != ' ' &&
                            value < 0x80 && !isHostCharacter(value));
      if (refused) {
        return {{}, withReason(kInvalidEscape, escape)};
      }
      out.append(s.substr(run, i - run));
      out.push_back(static_cast<char>(value));
      i += 3;
      run = i;
      continue;
    }
    if (decoding != Decoding::plain && c < 0x80 && !isHostCharacter(c)) {
      return {{},
              withReason(kInvalidHostCharacterBefore, s.substr(i, 1), kInvalidHostCharacterAfter)};
    }
    ++i;
  }
  out.append(s.substr(run));
  return {std::move(out), {}};
}

// True when every '%' of `s` begins an escape: what decoding a part that
// accepts any escape checks.
bool hasValidEscapes(std::string_view s) noexcept {
  for (std::size_t i = s.find('%'); i != s.npos; i = s.find('%', i + 3)) {
    if (i + 2 >= s.size() || !text::isHexDigit(s[i + 1]) || !text::isHexDigit(s[i + 2])) {
      return false;
    }
  }
  return true;
}

// Appends `s` with each byte outside `keep` written as '%' and two upper-case
// hexadecimal digits.
void appendEscaped(std::string& out, std::string_view s, const ByteSet& keep) {
  std::size_t run = 0;  // the first byte not yet copied
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (!keep[c]) {
      out.append(s.substr(run, i - run));
      out.push_back('%');
      out.push_back(kUpperHex[c >> 4U]);
      out.push_back(kUpperHex[c & 0xFU]);
      run = i + 1;
    }
  }
  out.append(s.substr(run));
}

// True when `written` is `s` escaped as `appendEscaped` escapes it.
bool escapesTo(std::string_view s, std::string_view written, const ByteSet& keep) noexcept {
  std::size_t at = 0;
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (keep[c]) {
      if (at == written.size() || written[at] != ch) {
        return false;
      }
      ++at;
    } else {
      if (written.size() - at < 3 || written[at] != '%' || written[at + 1] != kUpperHex[c >> 4U] ||
          written[at + 2] != kUpperHex[c & 0xFU]) {
        return false;
      }
      at += 3;
    }
  }
  return at == written.size();
}

// Empty, or ':' followed by digits only.
bool isValidOptionalPort(std::string_view port) noexcept {
  if (port.empty()) {
    return true;
  }
  if (port.front() != ':') {
    return false;
  }
  for (const char c : port.substr(1)) {
    if (!text::isDecimalDigit(c)) {
      return false;
    }
  }
  return true;
}

std::string invalidPort(std::string_view colonPort) {
  return withReason(kInvalidPortBefore, colonPort, kInvalidPortAfter);
}

// Checks the host with its port and decodes it: the port first, then the characters.
Unescaped parseHost(std::string_view host) {
  if (host.starts_with('[')) {
    const std::size_t close = host.rfind(']');
    if (close == host.npos) {
      return {{}, std::string(kMissingBracket)};
    }
    const std::string_view colonPort = host.substr(close + 1);
    if (!isValidOptionalPort(colonPort)) {
      return {{}, invalidPort(colonPort)};
    }
    const std::size_t zone = host.substr(0, close).find(kZoneEscape);
    if (zone != host.npos) {
      Unescaped address = unescape(host.substr(0, zone), Decoding::host);
      if (!address.ok()) {
        return address;
      }
      Unescaped zoneId = unescape(host.substr(zone, close - zone), Decoding::zone);
      if (!zoneId.ok()) {
        return zoneId;
      }
      Unescaped rest = unescape(host.substr(close), Decoding::host);
      if (!rest.ok()) {
        return rest;
      }
      return {address.value + zoneId.value + rest.value, {}};
    }
  } else if (const std::size_t colon = host.rfind(':'); colon != host.npos) {
    const std::string_view colonPort = host.substr(colon);
    if (!isValidOptionalPort(colonPort)) {
      return {{}, invalidPort(colonPort)};
    }
  }
  return unescape(host, Decoding::host);
}

// What `parseHost` accepts of a host without escapes, checked without
// decoding it: host characters, and bytes from 0x80 up as they stand.
constexpr ByteSet kPlainHostBytes = [] {
  ByteSet set = kHostCharacters;
  for (std::size_t c = 0x80; c < set.size(); ++c) {
    set[c] = true;
  }
  return set;
}();

bool isValidPlainHost(std::string_view host) noexcept {
  if (!allIn(host, kPlainHostBytes)) {
    return false;
  }
  std::string_view colonPort;
  if (host.starts_with('[')) {
    const std::size_t close = host.rfind(']');
    if (close == host.npos) {
      return false;
    }
    colonPort = host.substr(close + 1);
  } else if (const std::size_t colon = host.rfind(':'); colon != host.npos) {
    colonPort = host.substr(colon);
  }
  return isValidOptionalPort(colonPort);
}

bool isValidUserinfo(std::string_view userinfo) noexcept {
  return allIn(userinfo, kUserinfoCharacters);
}

// Fills the host and the user information of `url` from an authority (the text between "//"
// and the next '/'). Returns the reason of the first fault, or nothing.
std::optional<std::string> parseAuthority(std::string_view authority, Url& url) {
  const std::size_t at = authority.rfind('@');
  Unescaped host = parseHost(at == authority.npos ? authority : authority.substr(at + 1));
  if (!host.ok()) {
    return host.error;
  }
  url.host = std::move(host.value);
  if (at == authority.npos) {
    return std::nullopt;
  }
  const std::string_view userinfo = authority.substr(0, at);
  if (!isValidUserinfo(userinfo)) {
    return std::string(kInvalidUserinfo);
  }
  Userinfo user;
  const std::size_t colon = userinfo.find(':');
  Unescaped username = unescape(userinfo.substr(0, colon), Decoding::plain);
  if (!username.ok()) {
    return username.error;
  }
  user.username = std::move(username.value);
  if (colon != userinfo.npos) {
    Unescaped password = unescape(userinfo.substr(colon + 1), Decoding::plain);
    if (!password.ok()) {
      return password.error;
    }
    user.password = std::move(password.value);
    user.passwordSet = true;
  }
  url.user = std::move(user);
  return std::nullopt;
}

constexpr bool isControlByte(unsigned char b) noexcept { return b < 0x20 || b == kDelete; }

// Every URL a question asks about is looked through for control bytes: where
// the compiler has vectors of bytes (GCC and Clang, on every target), sixteen
// at a time, the last group ending with the text.
#if defined(__GNUC__)
constexpr std::size_t kLanes = 16;
using Lanes = unsigned char __attribute__((vector_size(kLanes)));

bool hasControlByteIn(const char* p) noexcept {
  Lanes bytes;
  std::memcpy(&bytes, p, sizeof(bytes));
  const Lanes control = (bytes < 0x20) | (bytes == 0x7F);
  std::array<std::uint64_t, 2> halves{};
  std::memcpy(halves.data(), &control, sizeof(control));
  return (halves[0] | halves[1]) != 0;
}

bool hasControlByte(std::string_view s) noexcept {
  if (s.size() < kLanes) {
    return std::ranges::any_of(s,
                               [](char c) { return isControlByte(static_cast<unsigned char>(c)); });
  }
  for (std::size_t pos = 0; s.size() - pos > kLanes; pos += kLanes) {
    if (hasControlByteIn(s.data() + pos)) {
      return true;
    }
  }
  return hasControlByteIn(s.data() + s.size() - kLanes);
}
#else
bool hasControlByte(std::string_view s) noexcept {
  return std::any_of(s.begin(), s.end(),
                     [](char c) { return isControlByte(static_cast<unsigned char>(c)); });
}
#endif

struct SchemeSplit {
  std::string_view scheme;  // empty when the text has none
  std::string_view rest;
  bool missing = false;  // the text begins with ':'
};

// A scheme is a letter followed by letters, digits, '+', '-' or '.', ended by ':'.
SchemeSplit splitScheme(std::string_view s) noexcept {
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (isAsciiLetter(c)) {
      continue;
    }
    if (text::isDecimalDigit(s[i]) || c == '+' || c == '-' || c == '.') {
      if (i == 0) {
        return {{}, s};
      }
      continue;
    }
    if (c == ':') {
      if (i == 0) {
        return {{}, {}, true};
      }
      return {s.substr(0, i), s.substr(i + 1)};
    }
    return {{}, s};
  }
  return {{}, s};
}

// Parses the text before the fragment. Returns the reason of the first fault, or nothing.
std::optional<std::string> parseReference(std::string_view s, Url& url) {
  if (hasControlByte(s)) {
    return std::string(kInvalidControlCharacter);
  }
  if (s == kAsterisk) {
    url.path = std::string(kAsterisk);
    return std::nullopt;
  }
  const SchemeSplit split = splitScheme(s);
  if (split.missing) {
    return std::string(kMissingScheme);
  }
  url.scheme = text::toLowerAscii(split.scheme);
  std::string_view rest = split.rest;

  if (rest.ends_with('?') && rest.find('?') == rest.size() - 1) {
    url.forceQuery = true;
    rest.remove_suffix(1);
  } else if (const std::size_t question = rest.find('?'); question != rest.npos) {
    url.rawQuery = rest.substr(question + 1);
    rest = rest.substr(0, question);
  }

  if (!rest.starts_with('/')) {
    if (!url.scheme.empty()) {
      // A scheme followed by a rootless path: the rest is kept as it is.
      url.opaque = rest;
      return std::nullopt;
    }
    // Without a scheme, "name:" would be taken for one when the text is written back.
    if (rest.substr(0, rest.find('/')).find(':') != rest.npos) {
      return std::string(kColonInFirstSegment);
    }
  }

  if ((!url.scheme.empty() || !rest.starts_with("///")) && rest.starts_with(kAuthorityStart)) {
    std::string_view authority = rest.substr(kAuthorityStart.size());
    rest = {};
    if (const std::size_t slash = authority.find('/'); slash != authority.npos) {
      rest = authority.substr(slash);
      authority = authority.substr(0, slash);
    }
    if (auto reason = parseAuthority(authority, url)) {
      return reason;
    }
  }

  Unescaped path = unescape(rest, Decoding::plain);
  if (!path.ok()) {
    return path.error;
  }
  url.path = std::move(path.value);
  if (!escapesTo(url.path, rest, kPathKeptCharacters)) {
    url.rawPath = rest;
  }
  return std::nullopt;
}

Outcome<Url> failure(std::string_view quoted, std::string_view reason) {
  std::string text(kParseOperation);
  text += quote(quoted);
  text += kReasonSeparator;
  text += reason;
  return {{}, Error(std::move(text))};
}

// Where the written path comes from: the path as written when that still
// reads as the path, else the path, escaped. Escaping keeps '/' and ':' and
// makes neither of any other byte, so where they stand in the source tells
// where they stand in the written path.
struct PathSource {
  std::string_view text;
  bool escaped = false;
};

PathSource pathSource(const UrlView& u) {
  if (!u.rawPath.empty() && allIn(u.rawPath, kEncodedPathCharacters)) {
    const Unescaped decoded = unescape(u.rawPath, Decoding::plain);
    if (decoded.ok() && decoded.value == u.path) {
      return {u.rawPath, false};
    }
  }
  if (u.path == kAsterisk) {
    return {kAsterisk, false};
  }
  return {u.path, true};
}

void write(std::string& out, const UrlView& u, bool redactPassword) {
  const std::size_t start = out.size();
  if (!u.scheme.empty()) {
    out += u.scheme;
    out.push_back(':');
  }
  if (!u.opaque.empty()) {
    out += u.opaque;
  } else {
    if (!u.scheme.empty() || !u.host.empty() || u.hasUser) {
      if (!u.host.empty() || !u.path.empty() || u.hasUser) {
        out += kAuthorityStart;
      }
      if (u.hasUser) {
        appendEscaped(out, u.username, kUserPasswordKeptCharacters);
        if (u.passwordSet) {
          out.push_back(':');
          if (redactPassword) {
            out += kRedactedPassword;
          } else {
            appendEscaped(out, u.password, kUserPasswordKeptCharacters);
          }
        }
        out.push_back('@');
      }
      appendEscaped(out, u.host, kHostCharacters);
    }
    const PathSource path = pathSource(u);
    if (!path.text.empty() && path.text.front() != '/' && !u.host.empty()) {
      out.push_back('/');
    }
    if (out.size() == start) {
      // A first segment holding ':' would read as a scheme, and a path
      // beginning with exactly two slashes (an escaped slash, decoded) as an
      // authority; three or more read as a path.
      if (path.text.starts_with(kAuthorityStart) && !path.text.starts_with("///")) {
        out += kRootDotSegment;
      } else if (path.text.substr(0, path.text.find('/')).find(':') != std::string_view::npos) {
        out += kCurrentDirectory;
      }
    }
    if (path.escaped) {
      appendEscaped(out, path.text, kPathKeptCharacters);
    } else {
      out += path.text;
    }
  }
  if (u.forceQuery || !u.rawQuery.empty()) {
    out.push_back('?');
    out += u.rawQuery;
  }
  if (!u.fragment.empty()) {
    out.push_back('#');
    appendEscaped(out, u.fragment, kFragmentKeptCharacters);
  }
}

std::string write(const Url& u, bool redactPassword) {
  std::string out;
  write(out, view(u), redactPassword);
  return out;
}

void appendHex(std::string& out, std::uint32_t value, int digits) {
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) {
    out.push_back(kLowerHex[(value >> static_cast<unsigned>(shift)) & 0xFU]);
  }
}

// The backslash form of a control character that has one, else empty.
std::string_view shortEscape(char32_t r) noexcept {
  for (const ShortEscape& e : kShortEscapes) {
    if (e.codePoint == r) {
      return e.text;
    }
  }
  return {};
}

// Reads "scheme://host" (a port included) with nothing after it, the form of
// the proxy URLs that answers name, into `url`: what the general path gives
// for it, without decoding. False, and `url` untouched, for any other text.
bool readSchemeAndHost(std::string_view s, Url& url) {
  const SchemeSplit split = splitScheme(s);
  if (split.scheme.empty() || !split.rest.starts_with(kAuthorityStart)) {
    return false;
  }
  // Neither '%' nor what ends a host ('/', '?', '#'), user information ('@')
  // or a control byte is a host character.
  const std::string_view host = split.rest.substr(kAuthorityStart.size());
  if (!isValidPlainHost(host)) {
    return false;
  }
  url.scheme = text::toLowerAscii(split.scheme);
  url.host = host;
  return true;
}

}  // namespace

Outcome<Url> parse(std::string_view rawUrl) {
  Url url;
  if (readSchemeAndHost(rawUrl, url)) {
    return {std::move(url), {}};
  }
  const std::size_t hash = rawUrl.find('#');
  const std::string_view beforeFragment = rawUrl.substr(0, hash);
  if (auto reason = parseReference(beforeFragment, url)) {
    return failure(beforeFragment, *reason);
  }
  if (hash != rawUrl.npos) {
    Unescaped fragment = unescape(rawUrl.substr(hash + 1), Decoding::plain);
    if (!fragment.ok()) {
      return failure(rawUrl, *fragment.error);
    }
    url.fragment = std::move(fragment.value);
  }
  return {std::move(url), {}};
}

std::string toString(const Url& u) { return write(u, false); }

void appendText(std::string& out, const UrlView& u) { write(out, u, false); }

std::string toRedactedString(const Url& u) { return write(u, true); }

std::string hostname(const Url& u) {
  std::string_view host = u.host;
  if (const std::size_t colon = host.rfind(':');
      colon != host.npos && isValidOptionalPort(host.substr(colon))) {
    host = host.substr(0, colon);
  }
  if (host.size() >= 2 && host.starts_with('[') && host.ends_with(']')) {
    host = host.substr(1, host.size() - 2);
  }
  return std::string(host);
}

bool isPlainHost(std::string_view host) noexcept { return isValidPlainHost(host); }

std::string_view hostnameOf(std::string_view rawUrl, std::string& decoded) {
  // The checks of `parse`, in the parts that hold the host or may fail, with
  // nothing decoded: a host written with escapes is left to `parse` itself.
  const std::size_t hash = rawUrl.find('#');
  if (hash != rawUrl.npos && !hasValidEscapes(rawUrl.substr(hash + 1))) {
    return {};
  }
  const std::string_view beforeFragment = rawUrl.substr(0, hash);
  if (hasControlByte(beforeFragment) || beforeFragment == kAsterisk) {
    return {};
  }
  const SchemeSplit split = splitScheme(beforeFragment);
  if (split.missing) {
    return {};
  }
  std::string_view rest = split.rest.substr(0, split.rest.find('?'));
  if (!rest.starts_with('/')) {
    // A rootless path after a scheme has no host; without one, a first
    // segment holding ':' fails.
    return {};
  }
  std::string_view host;
  if ((!split.scheme.empty() || !rest.starts_with("///")) && rest.starts_with(kAuthorityStart)) {
    std::string_view authority = rest.substr(kAuthorityStart.size());
    rest = {};
    if (const std::size_t slash = authority.find('/'); slash != authority.npos) {
      rest = authority.substr(slash);
      authority = authority.substr(0, slash);
    }
    const std::size_t at = authority.rfind('@');
    host = at == authority.npos ? authority : authority.substr(at + 1);
    if (host.find('%') != host.npos) {
      const Outcome<Url> parsed = parse(rawUrl);
      decoded = parsed.ok() ? hostname(parsed.value) : std::string();
      return decoded;
    }
    if (!isValidPlainHost(host)) {
      return {};
    }
    if (at != authority.npos) {
      const std::string_view userinfo = authority.substr(0, at);
      if (!isValidUserinfo(userinfo) || !hasValidEscapes(userinfo)) {
        return {};
      }
    }
  }
  if (!hasValidEscapes(rest)) {
    return {};
  }
  if (const std::size_t colon = host.rfind(':');
      colon != host.npos && isValidOptionalPort(host.substr(colon))) {
    host = host.substr(0, colon);
  }
  if (host.size() >= 2 && host.starts_with('[') && host.ends_with(']')) {
    host = host.substr(1, host.size() - 2);
  }
  return host;
}

std::string quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out.push_back('"');
  for (std::size_t pos = 0; pos < s.size();) {
    const text::Decoded d = text::decodeUtf8(s, pos);
    if (!d.valid) {
      out += kByteEscape;
      appendHex(out, static_cast<unsigned char>(s[pos]), 2);
      ++pos;
      continue;
    }
    const char32_t r = d.codePoint;
    if (r == U'"' || r == U'\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(r));
    } else if (text::isPrint(r)) {  // DEL is not printable: it is written \u007f below
      out += s.substr(pos, d.length);
    } else if (const std::string_view named = shortEscape(r); !named.empty()) {
      out += named;
    } else if (r < 0x20) {
      out += kByteEscape;
      appendHex(out, r, 2);
    } else if (r < 0x10000) {
      out += kShortUnicodeEscape;
      appendHex(out, r, 4);
    } else {
      out += kLongUnicodeEscape;
      appendHex(out, r, 8);
    }
    pos += d.length;
  }
  out.push_back('"');
  return out;
}

}  // namespace platform::url
