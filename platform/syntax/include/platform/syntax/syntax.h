// The ES5.1 syntax checker that explains a script the engine refused.
//
// The engine tells only the line of a syntax error. This checker reads the
// same text with its own lexer and recursive-descent recogniser (no tree is
// built) and finds the first error with its line, its column and a message in
// the usual forms ("Unexpected token )", "Unexpected identifier", ...).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace platform::syntax {

/// The first syntax error of a text.
struct SyntaxError {
  /// Line of the offending token, counted from 1. LF, CR, CR LF (as one),
  /// U+2028 and U+2029 end a line.
  std::size_t line = 0;
  /// Column of the offending token's first byte, counted in bytes from 1; for
  /// "Unexpected end of input" the position just past the text.
  std::size_t column = 0;
  std::string message;

  bool operator==(const SyntaxError&) const = default;
};

/// What the checker accepts beyond ECMAScript 5.1.
struct Dialect {
  /// Duktape's `const`: a statement of the form of `var` whose every name
  /// has an initializer (not in the head of a `for`).
  bool constDeclarations = false;
};

/// The language Duktape compiles: ECMAScript 5.1 with its `const`.
inline constexpr Dialect kDuktape{true};

/// Checks `source` (any bytes; the text is read as UTF-8) as an ECMAScript 5.1
/// Program, including the early errors and the strict-mode rules. Returns
/// nothing when the text is a valid program, and also when the check itself
/// runs out of memory. Never throws. The time taken is linear in the size of
/// the text, and nesting is bounded, so a deeply nested text gives an error
/// report instead of exhausting the stack (it needs well under 512 KiB).
[[nodiscard]] std::optional<SyntaxError> check(std::string_view source,
                                               const Dialect& dialect = {}) noexcept;

/// "(anonymous): Line L:C message", the form in which a script that does not
/// compile is reported, whoever found the error.
[[nodiscard]] std::string describe(long line, long column, std::string_view message);

/// `error` in the form above.
[[nodiscard]] std::string describe(const SyntaxError& error);

}  // namespace platform::syntax
