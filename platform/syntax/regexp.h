// Regular-expression patterns of ES5 with the usual web extensions.
#pragma once

#include <string_view>

namespace platform::syntax {

/// True when `pattern` (the text between the slashes of a literal) is a valid
/// pattern: balanced groups, quantifiers that follow something they can
/// repeat, `{n,m}` with n <= m and character-class ranges in order. A lone
/// `{`, `}` or `]` is an ordinary character, and so is a backslash before any
/// character, as browsers and the engine read them. Groups nested more than
/// 256 deep make the pattern invalid, which bounds the stack it takes.
[[nodiscard]] bool isValidPattern(std::string_view pattern);

}  // namespace platform::syntax
