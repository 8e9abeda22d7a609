#include "platform/pac/syntax_error.h"

#include "platform/pac/syntax/syntax.h"

namespace platform::pac {

namespace {

constexpr std::string_view kScriptName = "(anonymous)";
constexpr std::string_view kLineWord = ": Line ";
constexpr std::string_view kEngineLineSuffix = " (line ";
constexpr long kColumn = 1;

// `message` without the engine's trailing " (line N)" or
// " (line N, end of input)".
std::string_view withoutLineSuffix(std::string_view message) {
  const std::size_t at = message.rfind(kEngineLineSuffix);
  if (at == std::string_view::npos || !message.ends_with(')')) {
    return message;
  }
  const std::string_view rest = message.substr(at + kEngineLineSuffix.size());
  if (rest.empty() || rest.front() < '0' || rest.front() > '9') {
    return message;
  }
  return message.substr(0, at);
}

}  // namespace

std::string describeSyntaxError(std::string_view source, std::string_view engineMessage,
                                long engineLine) {
  // The engine tells only the line; our own checker finds the exact token.
  if (const std::optional<syntax::SyntaxError> found = syntax::check(source)) {
    return syntax::describe(*found);
  }
  // The checker saw no fault where the engine did: the engine's own words.
  std::string text(kScriptName);
  text += kLineWord;
  text += std::to_string(engineLine);
  text += ':';
  text += std::to_string(kColumn);
  text += ' ';
  text += withoutLineSuffix(engineMessage);
  return text;
}

}  // namespace platform::pac
