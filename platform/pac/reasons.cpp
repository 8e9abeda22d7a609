/*
 * Turns engine errors and exceeded bounds into the one-line reasons that a failure carries. Each
 * function builds its text from its arguments and constants alone, so there is no shared state and
 * no call order within the file. The order matters in the runner's `failureOf`: a RangeError
 * raised while compiling goes to `describeEngineLimit` first, and to `describeError` when that
 * gives nothing. Syntax errors take a separate path that checks the source again for a position.
 */
#include "reasons.h"

#include <array>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/syntax/syntax.h"
#include "platform/text/text.h"

namespace platform::pac {

namespace {

// The engine's messages for its hard limits on one function, and what they mean.
struct EngineLimit {
  std::string_view message;
  std::string_view meaning;
};

// Matched as prefixes of the engine's message, so these texts must follow its wording exactly.
// None is a prefix of another, so their order is free.
constexpr std::array<EngineLimit, 5> kEngineLimits = {{
    {"temp limit", "more than 65535 temporaries in one function"},
    {"register limit", "more than 65535 registers in one function"},
    {"const limit", "more than 65535 constants in one function"},
    {"function limit", "more than 65535 inner functions in one function"},
    {"bytecode limit", "more bytecode in one function than the engine can address"},
}};

constexpr std::string_view kReferenceError = "ReferenceError";
constexpr std::string_view kEngineUndefinedPrefix = "identifier '";
constexpr std::string_view kEngineUndefinedSuffix = "' undefined";
constexpr std::string_view kNotDefinedSuffix = "' is not defined";
constexpr std::string_view kSeparator = ": ";

constexpr std::string_view kEngineLineSuffix = " (line ";
constexpr long kColumn = 1;

// `message` without the engine's trailing " (line N)" or
// " (line N, end of input)".
std::string_view withoutLineSuffix(std::string_view message) {
  // The last occurrence counts, so the same words quoted earlier in the message survive.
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

// The parenthesis left open here is closed by `outOfTimeText` after the duration.
constexpr std::string_view kOutOfTime = "the script ran out of time (";
constexpr std::string_view kLargerThanBudget = "larger than its memory budget of ";

}  // namespace

std::string describeError(std::string_view name, std::string_view message) {
  std::string text;
  // The length test stops one quote from serving both prefix and suffix: "identifier ' undefined"
  // has 22 characters, the two need 23, and the subtraction below would wrap around.
  if (name == kReferenceError && message.starts_with(kEngineUndefinedPrefix) &&
      message.size() >= kEngineUndefinedPrefix.size() + kEngineUndefinedSuffix.size() &&
      message.ends_with(kEngineUndefinedSuffix)) {
    const std::string_view identifier = message.substr(
        kEngineUndefinedPrefix.size(),
        message.size() - kEngineUndefinedPrefix.size() - kEngineUndefinedSuffix.size());
    text.reserve(name.size() + kSeparator.size() + identifier.size() + 20);
    text += name;
    text += kSeparator;
    text += '\'';
    text += identifier;
    text += kNotDefinedSuffix;
    return text;
  }
  if (message.empty()) {
    return std::string(name);
  }
  if (name.empty()) {
    return std::string(message);
  }
  text.reserve(name.size() + kSeparator.size() + message.size());
  text += name;
  text += kSeparator;
  text += message;
  return text;
}

std::optional<std::string> describeEngineLimit(std::string_view message) {
  for (const EngineLimit& limit : kEngineLimits) {
    if (!message.starts_with(limit.message)) {
      continue;
    }
    const std::string_view rest = message.substr(limit.message.size());
    if (!rest.empty() && rest.front() != ' ') {
      continue;
    }
    std::string text(kTooLargeForTheEngine);
    text += limit.meaning;
    text += rest;
    return text;
  }
  return std::nullopt;
}

// `engineLine` matters only in the fallback; the runner passes 0 when the engine gave no line.
std::string describeSyntaxError(std::string_view source, std::string_view engineMessage,
                                long engineLine) {
  // The engine tells only the line; our own checker finds the exact token.
  if (const std::optional<syntax::SyntaxError> found = syntax::check(source, syntax::kDuktape)) {
    return syntax::describe(*found);
  }
  // The checker saw no fault where the engine did: the engine's own words.
  return syntax::describe(engineLine, kColumn, withoutLineSuffix(engineMessage));
}

std::string outOfTimeText(std::chrono::milliseconds scriptTime) {
  std::string text(kOutOfTime);
  text += platform::text::durationText(scriptTime);
  text += ')';
  return text;
}

std::string scriptTooLargeText(std::size_t memoryBudget) {
  std::string text(kTooLargeForTheEngine);
  text += kLargerThanBudget;
  // Names the budget that was exceeded, not the size of the script.
  text += platform::text::byteCountText(memoryBudget);
  return text;
}

}  // namespace platform::pac
