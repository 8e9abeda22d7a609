// The property name that an object literal's key stands for.
#pragma once

#include <string>
#include <string_view>

namespace platform::syntax {

/// The name a numeric literal key gives, as the language converts the number
/// to text: `1.0`, `0x1` and `1e0` all give "1". `literal` is a valid
/// numeric literal as the lexer read it.
[[nodiscard]] std::string numberKey(std::string_view literal);

/// The name a string literal key gives: `literal` with its quotes removed
/// and its escapes decoded, in UTF-8 (a surrogate pair written as two `\u`
/// escapes is joined). `literal` is a valid string literal as the lexer read it.
[[nodiscard]] std::string stringKey(std::string_view literal);

}  // namespace platform::syntax
