/*
 * Cuts source text into tokens on demand and checks their lexical form, without computing the
 * values of numbers or strings. Each call to next() skips trivia, then picks a scanner by what
 * stands at the shared cursor pos_, and that scanner leaves the cursor just past the token. A
 * slash comes out as a punctuator, because only the caller can tell a division from a regular
 * expression; where an expression may begin, the caller passes that token to regularExpression(),
 * which rescans from it. A lexical error is thrown as a Failure with a byte offset, so a scanner
 * that returns has found a well-formed token.
 */
#include "lexer.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "platform/text/text.h"
#include "regexp.h"

namespace platform::syntax {

namespace {

constexpr std::string_view kIllegal = "Unexpected token ILLEGAL";
constexpr std::string_view kRegExpMissingSlash = "Invalid regular expression: missing /";
constexpr std::string_view kInvalidRegExp = "Invalid regular expression";
constexpr std::string_view kInvalidRegExpFlags = "Invalid regular expression flags";

constexpr std::array<std::string_view, 29> kKeywords = {
    "break",  "case",    "catch", "continue", "debugger", "default", "delete",     "do",
    "else",   "finally", "for",   "function", "if",       "in",      "instanceof", "new",
    "return", "switch",  "this",  "throw",    "try",      "typeof",  "var",        "void",
    "while",  "with",    "null",  "true",     "false"};
constexpr std::array<std::string_view, 7> kFutureReserved = {"class",   "const",  "enum", "export",
                                                             "extends", "import", "super"};
// Not consulted by wordKind(): these words come out as plain identifiers, and
// isStrictModeReserved() lets a caller that knows the code is strict refuse them.
constexpr std::array<std::string_view, 9> kStrictReserved = {"implements", "interface", "let",
                                                             "package",    "private",   "protected",
                                                             "public",     "static",    "yield"};

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& words, std::string_view word) {
  return std::find(words.begin(), words.end(), word) != words.end();
}

bool isAsciiIdentifierStart(char32_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '$' || c == '_';
}

// White space other than line terminators: TAB, VT, FF, SP, NBSP, BOM and
// the other space separators.
bool isWhiteSpace(char32_t c) {
  if (c == '\t' || c == '\v' || c == '\f' || c == ' ' || c == 0xA0 || c == 0xFEFF) {
    return true;
  }
  return c > 0x7F && text::generalCategory(c) == text::GeneralCategory::Zs;
}

}  // namespace

bool isIdentifierStart(char32_t c) {
  if (c < 0x80) {
    return isAsciiIdentifierStart(c);
  }
  // ES5.1 sees text as UTF-16 units, where a character above U+FFFF is two surrogates and neither
  // is a letter. So U+10400 is refused although its category is Lu.
  if (c > 0xFFFF) {
    return false;
  }
  switch (text::generalCategory(c)) {
    case text::GeneralCategory::Lu:
    case text::GeneralCategory::Ll:
    case text::GeneralCategory::Lt:
    case text::GeneralCategory::Lm:
    case text::GeneralCategory::Lo:
    case text::GeneralCategory::Nl:
      return true;
    default:
      return false;
  }
}

bool isIdentifierPart(char32_t c) {
  if (c < 0x80) {
    return isAsciiIdentifierStart(c) || (c >= '0' && c <= '9');
  }
  // The zero-width non-joiner and joiner may stand inside a name but not begin one.
  if (c == 0x200C || c == 0x200D) {
    return true;
  }
  if (isIdentifierStart(c)) {
    return true;
  }
  if (c > 0xFFFF) {
    return false;
  }
  switch (text::generalCategory(c)) {
    case text::GeneralCategory::Mn:
    case text::GeneralCategory::Mc:
    case text::GeneralCategory::Nd:
    case text::GeneralCategory::Pc:
      return true;
    default:
      return false;
  }
}

TokenKind wordKind(std::string_view name) {
  if (contains(kKeywords, name)) {
    return TokenKind::Keyword;
  }
  if (contains(kFutureReserved, name)) {
    return TokenKind::FutureReserved;
  }
  return TokenKind::Identifier;
}

bool isStrictModeReserved(std::string_view name) { return contains(kStrictReserved, name); }

void Lexer::fail(std::size_t at, std::string_view message) const {
  throw Failure{at, std::string(message)};
}

std::size_t lineTerminatorLength(std::string_view text, std::size_t offset) {
  // The end of the text also gives 0, so loops that run until a terminator need their own end
  // test.
  if (offset >= text.size()) {
    return 0;
  }
  const char c = text[offset];
  if (c == '\n') {
    return 1;
  }
  if (c == '\r') {
    // CR LF is consumed as one terminator of length 2; a CR alone has length 1.
    return offset + 1 < text.size() && text[offset + 1] == '\n' ? 2 : 1;
  }
  // U+2028 and U+2029 are E2 80 A8 and E2 80 A9.
  if (c == '\xE2' && offset + 2 < text.size() && text[offset + 1] == '\x80' &&
      (text[offset + 2] == '\xA8' || text[offset + 2] == '\xA9')) {
    return 3;
  }
  return 0;
}

bool Lexer::identifierStartAt(std::size_t offset) const {
  if (offset >= source_.size()) {
    return false;
  }
  // A backslash counts before its escape is checked. That is enough to refuse a name right after a
  // number; scanIdentifier() does the full check.
  if (source_[offset] == '\\') {
    return true;
  }
  const text::Decoded d = text::decodeUtf8(source_, offset);
  return d.valid && isIdentifierStart(d.codePoint);
}

// Skips white space, line terminators and comments; true when a line
// terminator was among them.
bool Lexer::skipTrivia() {
  bool newline = false;
  while (pos_ < source_.size()) {
    const char c = source_[pos_];
    if (const std::size_t n = lineTerminatorLength(pos_); n != 0) {
      pos_ += n;
      newline = true;
    } else if (c == ' ' || c == '\t' || c == '\v' || c == '\f') {
      ++pos_;
    } else if (c == '/' && pos_ + 1 < source_.size() && source_[pos_ + 1] == '/') {
      pos_ += 2;
      // Stops in front of the terminator, so that the outer loop consumes it and records the
      // newline.
      while (pos_ < source_.size() && lineTerminatorLength(pos_) == 0) {
        ++pos_;
      }
    } else if (c == '/' && pos_ + 1 < source_.size() && source_[pos_ + 1] == '*') {
      const std::size_t start = pos_;
      pos_ += 2;
      for (;;) {
        if (pos_ >= source_.size()) {
          fail(start, kIllegal);
        }
        if (source_[pos_] == '*' && pos_ + 1 < source_.size() && source_[pos_ + 1] == '/') {
          pos_ += 2;
          break;
        }
        // A line break inside a block comment counts as one between the tokens, which matters for
        // automatic semicolon insertion.
        if (const std::size_t length = lineTerminatorLength(pos_); length != 0) {
          pos_ += length;
          newline = true;
        } else {
          ++pos_;
        }
      }
    } else if (static_cast<unsigned char>(c) >= 0x80) {
      const text::Decoded d = text::decodeUtf8(source_, pos_);
      if (!d.valid || !isWhiteSpace(d.codePoint)) {
        // Left in place for next(), which starts a name here or fails on the byte.
        break;
      }
      pos_ += d.length;
    } else {
      break;
    }
  }
  return newline;
}

Token Lexer::next() {
  Token token;
  token.newlineBefore = skipTrivia();
  token.start = pos_;
  // The end token is empty and sits at the size of the text; further calls return it again.
  if (pos_ >= source_.size()) {
    token.kind = TokenKind::End;
    token.end = pos_;
    return token;
  }
  const char c = source_[pos_];
  if (c == '\\' || identifierStartAt(pos_)) {
    scanIdentifier(token);
  } else if (text::isDecimalDigit(c) ||
             (c == '.' && pos_ + 1 < source_.size() && text::isDecimalDigit(source_[pos_ + 1]))) {
    scanNumber(token);
  } else if (c == '"' || c == '\'') {
    scanString(token);
  } else {
    scanPunctuator(token);
  }
  token.end = pos_;
  return token;
}

void Lexer::scanIdentifier(Token& token) {
  std::string decoded;  // only for a name written with escapes
  bool first = true;
  while (pos_ < source_.size()) {
    const char c = source_[pos_];
    if (c == '\\') {
      const std::size_t escape = pos_;
      // An escape is six bytes, a backslash, "u" and four hex digits. The length is tested first,
      // which keeps the reads below within the text.
      if (pos_ + 6 > source_.size() || source_[pos_ + 1] != 'u') {
        fail(escape, kIllegal);
      }
      char32_t code = 0;
      for (std::size_t k = 2; k < 6; ++k) {
        if (!text::isHexDigit(source_[pos_ + k])) {
          fail(escape, kIllegal);
        }
        code = code * 16 + text::hexDigitValue(source_[pos_ + k]);
      }
      if (first ? !isIdentifierStart(code) : !isIdentifierPart(code)) {
        fail(escape, kIllegal);
      }
      if (!token.escaped) {
        decoded.assign(source_.substr(token.start, pos_ - token.start));
        token.escaped = true;
      }
      text::appendUtf8(decoded, code);
      pos_ += 6;
    } else {
      const text::Decoded d = text::decodeUtf8(source_, pos_);
      if (!d.valid || !(first ? isIdentifierStart(d.codePoint) : isIdentifierPart(d.codePoint))) {
        break;
      }
      if (token.escaped) {
        decoded.append(source_.substr(pos_, d.length));
      }
      pos_ += d.length;
    }
    first = false;
  }
  token.kind = TokenKind::Identifier;
  if (token.escaped) {
    // The decoded spelling is not in the source, so the lexer keeps the string itself and names
    // the token from it.
    token.name = decodedNames_.emplace_back(std::move(decoded));
  } else {
    token.name = source_.substr(token.start, pos_ - token.start);
    token.kind = wordKind(token.name);
  }
}

void Lexer::scanNumber(Token& token) {
  token.kind = TokenKind::Number;
  // Returns how many characters it took, so that callers can insist on at least one digit.
  const auto digitsWhile = [&](bool (*accept)(char)) {
    const std::size_t from = pos_;
    while (pos_ < source_.size() && accept(source_[pos_])) {
      ++pos_;
    }
    return pos_ - from;
  };
  const char c = source_[pos_];
  const char after = pos_ + 1 < source_.size() ? source_[pos_ + 1] : '\0';
  bool decimal = true;
  if (c == '0' && (after == 'x' || after == 'X')) {
    pos_ += 2;
    if (digitsWhile(text::isHexDigit) == 0) {
      fail(token.start, kIllegal);
    }
    decimal = false;
  } else if (c == '0' && text::isDecimalDigit(after)) {
    // A leading zero: legacy octal when every digit is below 8, else a
    // decimal number written with a leading zero. Strict code refuses both.
    token.octal = true;
    ++pos_;
    const std::size_t from = pos_;
    digitsWhile(text::isDecimalDigit);
    // 017 is octal, so a following "." or "e" is not part of it; 019 is decimal and may go on, as
    // in 019.5.
    decimal = source_.substr(from, pos_ - from).find_first_of("89") != std::string_view::npos;
    if (decimal && pos_ < source_.size() && source_[pos_] == '.') {
      ++pos_;
      digitsWhile(text::isDecimalDigit);
    }
  } else {
    // May take no digits: for .5 the number starts at the point, and next() has already seen the
    // digit after it.
    digitsWhile(text::isDecimalDigit);
    if (pos_ < source_.size() && source_[pos_] == '.') {
      ++pos_;
      digitsWhile(text::isDecimalDigit);
    }
  }
  if (decimal && pos_ < source_.size() && (source_[pos_] == 'e' || source_[pos_] == 'E')) {
    ++pos_;
    if (pos_ < source_.size() && (source_[pos_] == '+' || source_[pos_] == '-')) {
      ++pos_;
    }
    if (digitsWhile(text::isDecimalDigit) == 0) {
      fail(token.start, kIllegal);
    }
  }
  // A number may not run straight into an identifier or another digit (`3in`).
  if (identifierStartAt(pos_) || (pos_ < source_.size() && text::isDecimalDigit(source_[pos_]))) {
    // Reported where the stray character stands, not at the start of the number: for `3in`, at the
    // "i".
    fail(pos_, kIllegal);
  }
}

void Lexer::scanString(Token& token) {
  token.kind = TokenKind::String;
  const char quote = source_[pos_];
  ++pos_;
  for (;;) {
    if (pos_ >= source_.size() || lineTerminatorLength(pos_) != 0) {
      fail(token.start, kIllegal);
    }
    const char c = source_[pos_];
    if (c == quote) {
      ++pos_;
      return;
    }
    if (c != '\\') {
      ++pos_;
      continue;
    }
    ++pos_;
    if (pos_ >= source_.size()) {
      fail(token.start, kIllegal);
    }
    const char e = source_[pos_];
    if (const std::size_t n = lineTerminatorLength(pos_); n != 0) {
      // A line continuation: the string goes on on the next line.
      pos_ += n;
    } else if (e == 'x' || e == 'u') {
      const std::size_t digits = e == 'x' ? 2 : 4;
      for (std::size_t k = 1; k <= digits; ++k) {
        // Counts from 1 because pos_ is still on the "x" or "u"; the step below passes that letter
        // and its digits.
        if (pos_ + k >= source_.size() || !text::isHexDigit(source_[pos_ + k])) {
          fail(token.start, kIllegal);
        }
      }
      pos_ += digits + 1;
    } else if (isOctalDigit(e)) {
      const char following = pos_ + 1 < source_.size() ? source_[pos_ + 1] : '\0';
      // \0 with no decimal digit after it is the ordinary NUL escape; \01 and \08 are marked as
      // octal.
      if (e != '0' || text::isDecimalDigit(following)) {
        token.octal = true;
        // Keeps the value within one byte: \377 takes three digits, while \400 takes only "40" and
        // leaves the last 0 as a plain character.
        const std::size_t most = e <= '3' ? 3 : 2;
        std::size_t k = 0;
        while (k < most && pos_ < source_.size() && isOctalDigit(source_[pos_])) {
          ++pos_;
          ++k;
        }
      } else {
        ++pos_;
      }
    } else if (e == '8' || e == '9') {
      token.octal = true;
      ++pos_;
    } else {
      // Steps over one byte, so an escaped quote does not close the string. The remaining bytes of
      // a longer character pass as ordinary content.
      ++pos_;
    }
  }
}

void Lexer::scanPunctuator(Token& token) {
  token.kind = TokenKind::Punctuator;
  const std::string_view rest = source_.substr(pos_);
  // Longest first within each leading character.
  static constexpr std::array<std::string_view, 47> kPunctuators = {
      ">>>=", "===", "!==", ">>>", "<<=", ">>=", "<=", ">=", "==", "!=", "++", "--",
      "<<",   ">>",  "&&",  "||",  "+=",  "-=",  "*=", "%=", "&=", "|=", "^=", "/=",
      "{",    "}",   "(",   ")",   "[",   "]",   ".",  ";",  ",",  "<",  ">",  "+",
      "-",    "*",   "%",   "&",   "|",   "^",   "!",  "~",  "?",  ":",  "="};
  for (std::string_view p : kPunctuators) {
    if (rest.starts_with(p)) {
      pos_ += p.size();
      return;
    }
  }
  // The table holds "/=" but not a lone slash, which is matched here.
  if (rest.front() == '/') {
    ++pos_;
    return;
  }
  fail(token.start, kIllegal);
}

Token Lexer::regularExpression(const Token& slash) {
  Token token;
  token.kind = TokenKind::RegularExpression;
  token.newlineBefore = slash.newlineBefore;
  token.start = slash.start;
  // Goes back to just after the slash, whatever was scanned since. A token "/=" works too: its "="
  // becomes the first character of the pattern.
  pos_ = slash.start + 1;
  bool inClass = false;
  for (;;) {
    if (pos_ >= source_.size() || lineTerminatorLength(pos_) != 0) {
      fail(token.start, kRegExpMissingSlash);
    }
    const char c = source_[pos_];
    if (c == '\\') {
      // Passes the backslash here and the escaped character at the end of the loop, so \/ does not
      // end the pattern and \[ opens no class.
      ++pos_;
      if (pos_ >= source_.size() || lineTerminatorLength(pos_) != 0) {
        fail(token.start, kRegExpMissingSlash);
      }
    } else if (c == '[') {
      inClass = true;
    } else if (c == ']') {
      inClass = false;
    } else if (c == '/' && !inClass) {
      // A slash inside a class is an ordinary character: /[/]/ has the pattern "[/]".
      break;
    }
    ++pos_;
  }
  const std::string_view pattern = source_.substr(slash.start + 1, pos_ - slash.start - 1);
  ++pos_;
  bool seen[3] = {false, false, false};
  while (pos_ < source_.size()) {
    const char c = source_[pos_];
    // A backslash is no identifier part, so without this test the loop would end quietly and leave
    // the escape to the next token.
    if (c == '\\') {
      fail(token.start, kInvalidRegExpFlags);
    }
    const text::Decoded d = text::decodeUtf8(source_, pos_);
    if (!d.valid || !isIdentifierPart(d.codePoint)) {
      break;
    }
    const std::size_t which = c == 'g' ? 0 : c == 'i' ? 1 : c == 'm' ? 2 : 3;
    // Index 3 stands for an unknown flag and must be tested first, since `seen` has only three
    // entries. A repeated flag, as in /a/gg, fails too.
    if (which == 3 || seen[which]) {
      fail(token.start, kInvalidRegExpFlags);
    }
    seen[which] = true;
    pos_ += d.length;
  }
  // Checked after the flags, so when both are wrong the flags are what is reported.
  if (!isValidPattern(pattern)) {
    fail(token.start, kInvalidRegExp);
  }
  token.end = pos_;
  return token;
}

}  // namespace platform::syntax
