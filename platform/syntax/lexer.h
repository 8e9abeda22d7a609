// Tokens of ECMAScript 5.1 source text read as UTF-8.
#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>

namespace platform::syntax {

/// The first error, thrown by the lexer and the parser and caught by `check`;
/// it never leaves this library. `at` is a byte offset: lines and columns are
/// counted only for the one place that is reported, which keeps tokens small.
struct Failure {
  std::size_t at = 0;
  std::string message;
};

enum class TokenKind {
  End,
  Identifier,      // also the words reserved only in strict mode, and words written with escapes
  Keyword,         // the keywords and the literals null, true and false
  FutureReserved,  // class const enum export extends import super
  Punctuator,
  Number,
  String,
  RegularExpression,
};

struct Token {
  TokenKind kind = TokenKind::End;
  std::size_t start = 0;  // byte offset of the first byte
  std::size_t end = 0;    // offset just past the token
  /// A line terminator stands between the previous token and this one.
  bool newlineBefore = false;
  /// A number written with a leading zero (legacy octal, or `08`), or a
  /// string holding an octal escape (or `\8`, `\9`): both refused in strict code.
  bool octal = false;
  /// An identifier written with at least one `\uXXXX` escape.
  bool escaped = false;
  /// Identifiers and keywords: the name, escapes decoded to UTF-8. It views
  /// the source text, or the lexer's own copy of a name written with escapes,
  /// and lives as long as the lexer.
  std::string_view name;
};

/// Length of the line terminator at `offset` of `text` (LF, CR, CR LF, U+2028
/// or U+2029), or 0.
std::size_t lineTerminatorLength(std::string_view text, std::size_t offset);

/// Reads tokens one at a time; whether a `/` starts a regular expression is
/// the parser's call (see `regularExpression`). Throws `Failure` on text that
/// begins no token.
class Lexer {
 public:
  explicit Lexer(std::string_view source) : source_(source) {}

  /// The token after the last one read.
  Token next();

  /// Reads the regular-expression literal that begins at `slash`, the `/` or
  /// `/=` token read last, and checks its pattern and flags.
  Token regularExpression(const Token& slash);

  [[nodiscard]] std::string_view text(const Token& token) const {
    return source_.substr(token.start, token.end - token.start);
  }
  [[nodiscard]] std::string_view source() const { return source_; }

 private:
  bool skipTrivia();
  void scanIdentifier(Token& token);
  void scanNumber(Token& token);
  void scanString(Token& token);
  void scanPunctuator(Token& token);
  [[nodiscard]] std::size_t lineTerminatorLength(std::size_t offset) const {
    return syntax::lineTerminatorLength(source_, offset);
  }
  [[nodiscard]] bool identifierStartAt(std::size_t offset) const;
  [[noreturn]] void fail(std::size_t at, std::string_view message) const;

  std::string_view source_;
  std::deque<std::string> decodedNames_;  // names written with escapes; a deque keeps them in place
  std::size_t pos_ = 0;
};

/// Code point classes of the lexical grammar (UTF-16 code units: code points
/// above U+FFFF are no identifier characters, as in ES5).
bool isIdentifierStart(char32_t c);
bool isIdentifierPart(char32_t c);

/// True for the digits of legacy octal literals and escapes, 0 to 7.
constexpr bool isOctalDigit(char c) { return c >= '0' && c <= '7'; }

/// What the name `name` is when written without escapes: `Keyword` (the
/// literals null, true and false included), `FutureReserved`, or else
/// `Identifier`.
[[nodiscard]] TokenKind wordKind(std::string_view name);

/// True for the words reserved in strict code only: implements, interface,
/// let, package, private, protected, public, static and yield.
[[nodiscard]] bool isStrictModeReserved(std::string_view name);

}  // namespace platform::syntax
