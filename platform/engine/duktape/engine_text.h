// Text crossing the engine boundary. Duktape keeps strings in an extended UTF-8 in which
// a UTF-16 surrogate is written as its own 3-byte sequence, so a character
// beyond U+FFFF built from escapes arrives as two such halves. Everything the
// engine hands out is UTF-8: a surrogate pair becomes one 4-byte sequence,
// a lone surrogate becomes U+FFFD, and all other bytes pass unchanged.
#pragma once

#include <string>
#include <string_view>

#include "duktape.h"

namespace platform::engine {

/// `source` as Duktape holds text: as `toEngineSource` (engine.h), and each character
/// beyond U+FFFF as its two surrogates, so that the script's strings count
/// UTF-16 code units as the language has it (and as other engines do).
[[nodiscard]] std::string_view toDuktapeSource(std::string_view source, std::string& buffer);

/// `engine` converted to UTF-8 (see above).
[[nodiscard]] std::string fromEngineText(std::string_view engine);

/// `engine` converted to UTF-8, without copying when it holds no surrogate:
/// the result views either `engine` itself or `buffer`, which it overwrites.
[[nodiscard]] std::string_view fromEngineText(std::string_view engine, std::string& buffer);

/// The text of the value at `index`, converted in place with ToString; raises
/// the script's error when the conversion throws. The view lives as long as
/// the value stays on the stack.
[[nodiscard]] std::string_view argumentText(duk_context* ctx, duk_idx_t index);

/// Pushes `text` as a string, as text: each byte that does not begin a valid
/// UTF-8 sequence (surrogates included) becomes U+FFFD, as for a script's
/// source, a character beyond U+FFFF its two surrogates, every other byte is
/// kept. The engine's string operations fail on
/// bytes it cannot decode, and it takes a string that begins with 0x80, 0x81,
/// 0x82 or 0xFF for a symbol; valid text is neither.
void pushText(duk_context* ctx, std::string_view text);

/// The engine's own bytes of the string at `index` (empty for another value).
[[nodiscard]] std::string_view engineText(duk_context* ctx, duk_idx_t index);

}  // namespace platform::engine
