#include "glob.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/text/text.h"

namespace platform::pac::glob {

namespace {

constexpr char kDot = '.';
constexpr char kAnyRun = '*';
constexpr char kAnyOne = '?';

// ASCII, nearly every character a host or URL holds, without decoding.
inline std::size_t characterLength(std::string_view s, std::size_t pos) noexcept {
  if (static_cast<unsigned char>(s[pos]) < 0x80) {
    return 1;
  }
  return text::decodeUtf8(s, pos).length;
}

// --- The browsers' patterns --------------------------------------------------

// The characters besides `.`, `*` and `?` that mean something in a regular
// expression; a pattern holding none of them is a plain glob.
constexpr std::array<bool, 256> kRegexpSyntax = [] {
  std::array<bool, 256> table{};
  for (const char c : std::string_view("\\^$+()[]{}|")) {
    table[static_cast<unsigned char>(c)] = true;
  }
  return table;
}();

bool isPlainGlob(std::string_view pattern) noexcept {
  return std::ranges::none_of(pattern,
                              [](char c) { return kRegexpSyntax[static_cast<unsigned char>(c)]; });
}

// LF, CR, U+2028 and U+2029 (E2 80 A8 and E2 80 A9), which `.` does not match.
bool holdsLineTerminator(std::string_view s) noexcept {
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '\n' || c == '\r') {
      return true;
    }
    if (c == '\xE2' && i + 2 < s.size() && s[i + 1] == '\x80' &&
        (s[i + 2] == '\xA8' || s[i + 2] == '\xA9')) {
      return true;
    }
  }
  return false;
}

// A place in a UTF-8 text counted in UTF-16 code units, as the language
// counts a string: inside a character beyond U+FFFF after its first half.
struct Cursor {
  std::size_t pos = 0;
  bool secondHalf = false;
};

// The code unit at `c`, and `c` moved past it. A byte that begins no valid
// sequence is U+FFFD, one unit, as the engine receives it.
inline std::uint32_t takeUnit(std::string_view s, Cursor& c) noexcept {
  const auto byte = static_cast<unsigned char>(s[c.pos]);
  if (byte < 0x80) {
    ++c.pos;
    return byte;
  }
  constexpr char32_t kFirstSupplementary = 0x10000;
  constexpr std::uint32_t kHighSurrogate = 0xD800;
  constexpr std::uint32_t kLowSurrogate = 0xDC00;
  constexpr unsigned kHalfBits = 10;
  constexpr std::uint32_t kHalfMask = 0x3FF;
  const text::Decoded d = text::decodeUtf8(s, c.pos);
  if (d.codePoint < kFirstSupplementary) {
    c.pos += d.length;
    return d.codePoint;
  }
  const std::uint32_t offset = d.codePoint - kFirstSupplementary;
  if (!c.secondHalf) {
    c.secondHalf = true;
    return kHighSurrogate + (offset >> kHalfBits);
  }
  c.secondHalf = false;
  c.pos += d.length;
  return kLowSurrogate + (offset & kHalfMask);
}

// `*` any run of code units, `?` exactly one, every other character itself;
// the whole of `str`. As shExpMatch: on a mismatch the latest `*`
// takes one unit more, so the work stays within |str| * |pattern|.
bool globMatch(std::string_view str, std::string_view pattern) noexcept {
  Cursor s;
  Cursor p;
  bool star = false;
  Cursor starPattern;  // just after the latest `*`
  Cursor starString;   // where that star's run ends for now
  while (s.pos < str.size()) {
    if (p.pos < pattern.size()) {
      // `*` and `?` are ASCII, so never met in the middle of a character.
      const char pc = pattern[p.pos];
      if (pc == kAnyRun) {
        ++p.pos;
        star = true;
        starPattern = p;
        starString = s;
        continue;
      }
      if (pc == kAnyOne) {
        takeUnit(str, s);
        ++p.pos;
        continue;
      }
      Cursor nextP = p;
      Cursor nextS = s;
      if (takeUnit(pattern, nextP) == takeUnit(str, nextS)) {
        p = nextP;
        s = nextS;
        continue;
      }
    }
    if (!star) {
      return false;
    }
    takeUnit(str, starString);
    s = starString;
    p = starPattern;
  }
  while (p.pos < pattern.size() && pattern[p.pos] == kAnyRun) {
    ++p.pos;
  }
  return p.pos == pattern.size();
}

// `^pattern$` with `.` escaped, `*` as `.*` and `?` as `.`.
std::string regexpSource(std::string_view pattern) {
  std::string source;
  source.reserve(pattern.size() * 2 + 2);
  source += '^';
  for (const char c : pattern) {
    if (c == kDot) {
      source += "\\.";
    } else if (c == kAnyRun) {
      source += ".*";
    } else if (c == kAnyOne) {
      source += kDot;
    } else {
      source += c;
    }
  }
  source += '$';
  return source;
}

// --- Globs that need no regular expression ----------------------------------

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
bool plainAsciiSubject(std::string& plainSubject, std::string_view text) {
  if (sameText(text, plainSubject)) {
    return true;
  }
  constexpr unsigned char kFirstNonAscii = 0x80;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= kFirstNonAscii || c == '\n' || c == '\r') {
      return false;
    }
  }
  plainSubject.assign(text);
  return true;
}

// What shExpMatch can answer without matching character by character.
enum class Shape { literal, asciiSuffix, other };

Shape shapeOf(std::string_view pattern) noexcept {
  constexpr unsigned char kFirstNonAscii = 0x80;
  // A wildcard last, past the first character ("www.*", "*.example.*"):
  // known without reading the rest.
  if (pattern.size() > 1 && (pattern.back() == kAnyRun || pattern.back() == kAnyOne)) {
    return Shape::other;
  }
  const bool leadingStar = !pattern.empty() && pattern.front() == kAnyRun;
  bool beyondAscii = false;
  for (std::size_t i = leadingStar ? 1 : 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    if (c == kAnyRun || c == kAnyOne) {
      return Shape::other;
    }
    beyondAscii |= static_cast<unsigned char>(c) >= kFirstNonAscii;
  }
  if (!leadingStar) {
    return Shape::literal;
  }
  return beyondAscii ? Shape::other : Shape::asciiSuffix;
}

}  // namespace

bool shExpMatch(std::string_view str, std::string_view pattern) noexcept {
  // Most patterns scripts hold are a name or `*` and a name ("*.example.com").
  // A pattern without `*` and `?` matches only the same bytes. `*` and a
  // name of ASCII matches the texts that end with it: every ASCII byte
  // begins a character, valid sequences beyond ASCII holding none, so the
  // run before it is always whole characters.
  switch (shapeOf(pattern)) {
    case Shape::literal:
      return str == pattern;
    case Shape::asciiSuffix:
      return str.ends_with(pattern.substr(1));
    case Shape::other:
      break;
  }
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

ShExp browserShExpMatch(std::string_view str, std::string_view pattern) {
  if (isPlainGlob(pattern) && !holdsLineTerminator(str)) {
    return {globMatch(str, pattern) ? ShExp::Kind::match : ShExp::Kind::noMatch, {}};
  }
  return {ShExp::Kind::regexp, regexpSource(pattern)};
}

ShExp browserShExpMatch(std::string_view str, std::string_view pattern, std::string& plainSubject) {
  // On ASCII, with no line terminator in the text, and a pattern that is a
  // glob and nothing more, the browsers' regular expression matches as the
  // default environment's glob does (one character, one byte, one code
  // unit): it answers, for less.
  if (plainAsciiGlob(pattern) && plainAsciiSubject(plainSubject, str)) {
    return {shExpMatch(str, pattern) ? ShExp::Kind::match : ShExp::Kind::noMatch, {}};
  }
  return browserShExpMatch(str, pattern);
}

}  // namespace platform::pac::glob
