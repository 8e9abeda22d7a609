// The browser profiles' environments: what each of the natives Chromium and
// Firefox give a script does once its arguments are texts.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "browser.h"
#include "dates.h"
#include "environment.h"
#include "helpers.h"
#include "local_address.h"
#include "system.h"

namespace platform::pac {

namespace {

using H = Helper;

constexpr const char* kNotAString = "isPlainHostName: the argument is not a string";
constexpr char kAddressSeparator = ';';

bool isString(std::uint64_t strings, std::size_t index) {
  return index < 64 && (strings >> index & 1U) != 0;
}

NativeValue kindOnly(NativeValue::Kind kind) {
  NativeValue out;
  out.kind = kind;
  return out;
}

NativeValue boolean(bool value) {
  NativeValue out;
  out.kind = NativeValue::Kind::boolean;
  out.boolean = value;
  return out;
}

NativeValue number(double value) {
  NativeValue out;
  out.kind = NativeValue::Kind::number;
  out.number = value;
  return out;
}

NativeValue text(NativeValue::Kind kind, std::string_view value) {
  NativeValue out;
  out.kind = kind;
  out.text = value;
  return out;
}

NativeValue text(std::string_view value) { return text(NativeValue::Kind::text, value); }

NativeValue textOrNull(const std::optional<std::string_view>& value) {
  return value ? text(*value) : kindOnly(NativeValue::Kind::null);
}

bool isIpv4(std::string_view address) { return address.find(':') == std::string_view::npos; }

// The profile's dnsResolve of a text: Chromium's first IPv4 address,
// Firefox's first of any family; nothing for the empty name or a failure.
std::optional<std::string_view> resolveOne(World& world, std::string_view name) {
  if (name.empty()) {
    return std::nullopt;
  }
  const std::vector<std::string>& addresses = world.resolver.resolveAll(name, world.deadlineAt());
  if (world.profile == Profile::firefox) {
    if (addresses.empty()) {
      return std::nullopt;
    }
    return addresses.front();
  }
  const auto found = std::find_if(addresses.begin(), addresses.end(),
                                  [](const std::string& address) { return isIpv4(address); });
  if (found == addresses.end()) {
    return std::nullopt;
  }
  return *found;
}

// `list` joined by `;` into the world's result.
std::string_view joined(World& world, const std::vector<std::string>& list) {
  world.result.clear();
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i > 0) {
      world.result += kAddressSeparator;
    }
    world.result += list[i];
  }
  return world.result;
}

// Every address of a name, `;` between; the empty text for a failure.
std::string_view resolveAll(World& world, std::string_view name) {
  if (name.empty()) {
    world.result.clear();
    return world.result;
  }
  return joined(world, world.resolver.resolveAll(name, world.deadlineAt()));
}

bool isInNet(World& world, std::span<const std::string_view> args) {
  const std::optional<std::uint32_t> pattern = browser::dottedQuad(args[1]);
  const std::optional<std::uint32_t> mask = browser::dottedQuad(args[2]);
  if (!pattern || !mask) {
    return false;
  }
  std::optional<std::uint32_t> host = browser::dottedQuad(args[0]);
  if (!host) {
    const std::optional<std::string_view> resolved = resolveOne(world, args[0]);
    if (!resolved) {
      return false;
    }
    host = browser::dottedQuad(*resolved);
    if (!host) {
      return false;  // an IPv6 address
    }
  }
  return helpers::sameNetwork(*host, *pattern, *mask);
}

// The addresses of the machine's name.
std::vector<std::string> machineAddresses(World& world) {
  const std::optional<std::string>& name = world.machineName();
  if (!name || name->empty()) {
    return {};
  }
  return world.resolver.resolveAll(*name, world.deadlineAt());
}

std::optional<std::string> probe(const std::string& target) {
  return system::localAddressTowards(target);
}

// myIpAddress (`all` false) or myIpAddressEx (`all` true).
NativeValue myIpAddress(World& world, bool all) {
  if (world.myIpAddress) {
    return text(*world.myIpAddress);
  }
  const local::NameAddresses name = [&world] { return machineAddresses(world); };
  if (world.profile == Profile::firefox) {
    world.result = local::firefoxAddress(world.probe, probe, name).value_or("127.0.0.1");
    return text(world.result);
  }
  const std::vector<std::string> candidates = local::chromiumCandidates(world.probe, probe, name);
  if (all) {
    return text(joined(world, candidates));
  }
  world.result = local::preferringIpv4(candidates);
  return text(world.result);
}

using DateHelper = browser::DateAnswer (*)(std::span<const std::string_view>,
                                           const dates::CivilTime&, const dates::CivilTime&);

NativeValue runDateHelper(World& world, std::span<const std::string_view> args, DateHelper helper) {
  const std::int64_t now = world.clock();
  const std::optional<dates::CivilTime> local = dates::breakDown(now, false);
  const std::optional<dates::CivilTime> utc = dates::breakDown(now, true);
  if (!local || !utc) {
    return boolean(false);
  }
  browser::DateAnswer answer = helper(args, *local, *utc);
  if (answer.thrown) {
    world.result = std::move(*answer.thrown);
    return text(NativeValue::Kind::thrown, world.result);
  }
  return boolean(answer.value);
}

// Bytes that keep a pattern from being a plain ASCII glob: the syntax of
// regular expressions besides `.`, `*` and `?`, and every byte of a
// character beyond ASCII.
constexpr std::array<bool, 256> kNotPlainGlob = [] {
  std::array<bool, 256> table{};
  for (const char c : std::string_view("\\^$+()[]{}|")) {
    table[static_cast<unsigned char>(c)] = true;
  }
  constexpr std::size_t kFirstNonAscii = 0x80;
  for (std::size_t byte = kFirstNonAscii; byte < table.size(); ++byte) {
    table[byte] = true;
  }
  return table;
}();

// Eight bytes at a time, as one 64-bit word: bit 7 of each byte set when
// that byte is beyond ASCII or in one of the ranges that hold the syntax of
// regular expressions ($ % & ' ( ) + [ ] ^ { | } ~, DEL and the backslash;
// `*` excepted).
// More than the syntax itself is caught (% & ' ~ DEL), never less: a word
// with a byte caught is looked at again byte by byte. On bytes of 7 bits,
// adding 0x80 - c to each sets its bit 7 exactly when the byte is at least
// c, without a carry into the next byte.
constexpr std::uint64_t kEachByte = 0x0101010101010101U;
constexpr std::uint64_t kBit7 = 0x8080808080808080U;
constexpr std::uint64_t kLow7 = 0x7f7f7f7f7f7f7f7fU;
constexpr std::size_t kWord = sizeof(std::uint64_t);

constexpr std::uint64_t atLeast(std::uint64_t low7, unsigned c) {
  return (low7 + kEachByte * (0x80U - c)) & kBit7;
}

constexpr std::uint64_t caught(std::uint64_t word) {
  const std::uint64_t low7 = word & kLow7;
  const std::uint64_t dollarToPlus = atLeast(low7, '$') & ~atLeast(low7, ',');
  const std::uint64_t star = atLeast(low7, '*') & ~atLeast(low7, '+');
  const std::uint64_t brackets = atLeast(low7, '[') & ~atLeast(low7, '_');
  const std::uint64_t braces = atLeast(low7, '{');
  return ((dollarToPlus & ~star) | brackets | braces | word) & kBit7;
}

// Every byte of the syntax is caught, and none of what host patterns hold.
constexpr bool catchesExactly() {
  for (unsigned c = 0; c < 0x80U; ++c) {
    const bool syntax =
        std::string_view("\\^$+()[]{}|").find(static_cast<char>(c)) != std::string_view::npos;
    const bool host =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
        std::string_view(".-_*?:/=").find(static_cast<char>(c)) != std::string_view::npos;
    const bool isCaught = caught(kEachByte * c) != 0;
    if ((syntax && !isCaught) || (host && isCaught)) {
      return false;
    }
  }
  return caught(kEachByte * 0x80U) != 0 && caught(kEachByte * 0xffU) != 0;
}
static_assert(catchesExactly());

std::uint64_t wordAt(std::string_view text, std::size_t at) {
  std::uint64_t word = 0;
  std::memcpy(&word, text.data() + at, kWord);
  return word;
}

// Byte by byte, exactly.
bool plainAsciiGlobBytes(std::string_view pattern) {
  bool notPlain = false;
  for (const char c : pattern) {
    notPlain |= kNotPlainGlob[static_cast<unsigned char>(c)];
  }
  return !notPlain;
}

// A script may ask this thousands of times a question: whole words first,
// the last one overlapping the one before when the length is no multiple of
// eight, then bytes for a pattern shorter than a word or a word caught.
bool plainAsciiGlob(std::string_view pattern) {
  const std::size_t size = pattern.size();
  if (size < kWord) {
    return plainAsciiGlobBytes(pattern);
  }
  std::uint64_t any = caught(wordAt(pattern, size - kWord));
  for (std::size_t at = 0; at + kWord < size; at += kWord) {
    any |= caught(wordAt(pattern, at));
  }
  return any == 0 || plainAsciiGlobBytes(pattern);
}

// Whether two texts are the same, a word at a time.
bool sameText(std::string_view a, std::string_view b) {
  const std::size_t size = a.size();
  if (size != b.size()) {
    return false;
  }
  if (size < kWord) {
    return a == b;
  }
  std::uint64_t differ = wordAt(a, size - kWord) ^ wordAt(b, size - kWord);
  for (std::size_t at = 0; at + kWord < size; at += kWord) {
    differ |= wordAt(a, at) ^ wordAt(b, at);
  }
  return differ == 0;
}

// ASCII without a line terminator. A script asks about the same host over
// and over: the last text that passed is kept, and comparing with it is
// cheaper than looking at each byte again.
bool plainAsciiSubject(World& world, std::string_view text) {
  if (sameText(text, world.plainSubject)) {
    return true;
  }
  constexpr unsigned char kFirstNonAscii = 0x80;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= kFirstNonAscii || c == '\n' || c == '\r') {
      return false;
    }
  }
  world.plainSubject.assign(text);
  return true;
}

NativeValue shExpMatch(World& world, std::span<const std::string_view> args) {
  // On ASCII, with no line terminator in the text, and a pattern that is a
  // glob and nothing more, the browsers' regular expression matches as the
  // default environment's glob does (one character, one byte, one code
  // unit): it answers, for less.
  if (plainAsciiGlob(args[1]) && plainAsciiSubject(world, args[0])) {
    return boolean(helpers::shExpMatch(args[0], args[1]));
  }
  browser::ShExp answer = browser::shExpMatch(args[0], args[1]);
  switch (answer.kind) {
    case browser::ShExp::Kind::match:
      return boolean(true);
    case browser::ShExp::Kind::noMatch:
      return boolean(false);
    case browser::ShExp::Kind::regexp:
      break;
  }
  world.result = std::move(answer.source);
  return text(NativeValue::Kind::regexp, world.result);
}

}  // namespace

NativeValue runBrowserHelper(World& world, Helper helper, std::span<const std::string_view> args,
                             std::uint64_t strings) {
  const bool chromium = world.profile == Profile::chromium;
  switch (helper) {
    case H::isPlainHostName:
      if (!chromium) {
        return boolean(browser::firefoxIsPlainHostName(args[0]));
      }
      if (!isString(strings, 0)) {
        return text(NativeValue::Kind::typeError, kNotAString);
      }
      return boolean(browser::chromiumIsPlainHostName(args[0]));
    case H::dnsDomainIs:
      return boolean(helpers::dnsDomainIs(args[0], args[1]));
    case H::localHostOrDomainIs:
      return boolean(helpers::localHostOrDomainIs(args[0], args[1]));
    case H::isResolvable:
      return boolean((!chromium || isString(strings, 0)) && resolveOne(world, args[0]));
    case H::isInNet:
      return boolean(isInNet(world, args));
    case H::dnsResolve:
      if (chromium && !isString(strings, 0)) {
        return kindOnly(NativeValue::Kind::null);
      }
      return textOrNull(resolveOne(world, args[0]));
    case H::myIpAddress:
      return myIpAddress(world, false);
    case H::dnsDomainLevels:
      return number(helpers::dnsDomainLevels(args[0]));
    case H::shExpMatch:
      return shExpMatch(world, args);
    case H::weekdayRange:
      return runDateHelper(world, args, browser::weekdayRange);
    case H::dateRange:
      return runDateHelper(world, args, browser::dateRange);
    case H::timeRange:
      return runDateHelper(world, args, browser::timeRange);
    case H::alert:
      if (world.alert) {
        world.alert(args[0]);
      } else {
        world.console(args[0]);
      }
      return {};
    case H::dnsResolveEx:
      if (!isString(strings, 0)) {
        return {};  // undefined
      }
      return text(resolveAll(world, args[0]));
    case H::isResolvableEx:
      return boolean(isString(strings, 0) && !resolveAll(world, args[0]).empty());
    case H::myIpAddressEx:
      return myIpAddress(world, true);
    case H::sortIpAddressList: {
      if (!isString(strings, 0)) {
        return kindOnly(NativeValue::Kind::null);
      }
      std::optional<std::string> sorted = browser::sortIpAddressList(args[0]);
      if (!sorted) {
        return boolean(false);
      }
      world.result = std::move(*sorted);
      return text(world.result);
    }
    case H::isInNetEx:
      if (!isString(strings, 0) || !isString(strings, 1)) {
        return kindOnly(NativeValue::Kind::null);
      }
      return boolean(browser::isInNetEx(args[0], args[1]));
    case H::convertAddr:
      return number(browser::convertAddr(args[0]));
    case H::isValidIpAddress:
      return boolean(browser::isValidIpAddress(args[0]));
    case H::consoleLine:
      return writeLine(world, args);
    case H::consoleSilent:
      break;
  }
  return {};
}

}  // namespace platform::pac
