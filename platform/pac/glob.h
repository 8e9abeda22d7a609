// shExpMatch, every way it is answered: the default environment's glob on
// UTF-8 characters, and the browsers' pattern turned into a regular
// expression, with the globs that need no engine answered here.
#pragma once

#include <string>
#include <string_view>

namespace platform::pac::glob {

/// The default environment's shExpMatch, a shell pattern matched against
/// the whole of `str`: `*` matches any run of characters (the empty one
/// too), `?` exactly one character, and every other character only itself.
/// Characters are UTF-8 sequences; a byte that begins no valid sequence
/// counts as one character. Case-sensitive; runs in O(|str| * |pattern|).
[[nodiscard]] bool shExpMatch(std::string_view str, std::string_view pattern) noexcept;

/// What the browsers' `shExpMatch(str, pattern)` gives. The browsers turn
/// the pattern into a regular expression: `.` escaped, `*` made `.*`, `?`
/// made `.`, anchored at both ends, case-sensitive; every other character
/// keeps its meaning in a regular expression. For a pattern with no other
/// character that means something there, and a `str` with no line
/// terminator, that is a plain glob on UTF-16 code units and is answered
/// here (`match` or `noMatch`); otherwise the answer is the engine's:
/// `regexp` with `source`, the expression to build (`new RegExp(source)`,
/// which may throw) and test `str` with.
struct ShExp {
  enum class Kind { match, noMatch, regexp };
  Kind kind = Kind::noMatch;
  std::string source;
};
[[nodiscard]] ShExp browserShExpMatch(std::string_view str, std::string_view pattern);

/// The same answer, for less on what scripts ask over and over: an ASCII
/// `str` without a line terminator and a pattern of ASCII without the
/// syntax of regular expressions are matched as the default environment's
/// glob does (one character, one byte, one code unit). `plainSubject` is
/// the last `str` found to be such a text, kept by the caller between
/// calls; it is updated here.
[[nodiscard]] ShExp browserShExpMatch(std::string_view str, std::string_view pattern,
                                      std::string& plainSubject);

}  // namespace platform::pac::glob
