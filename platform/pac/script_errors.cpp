/*
 * Rewrites an engine's error texts as the reasons reported for a script. Both functions see only
 * text and know the engine's wording by fixed beginnings and endings. A message worded otherwise
 * falls through: describeError then joins name and message as they are, and describeEngineLimit
 * returns nothing.
 */
#include "platform/pac/script_errors.h"

#include <array>

namespace platform::pac {

namespace {

// The engine's messages for its hard limits on one function, and what they mean.
struct EngineLimit {
  std::string_view message;
  std::string_view meaning;
};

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

}  // namespace

std::string describeError(std::string_view name, std::string_view message) {
  std::string text;
  // The size test keeps the prefix and the suffix from sharing one quote: "identifier ' undefined"
  // has 22 characters and passes both matches, but the two together need 23, and the length
  // computed below would wrap around.
  if (name == kReferenceError && message.starts_with(kEngineUndefinedPrefix) &&
      message.size() >= kEngineUndefinedPrefix.size() + kEngineUndefinedSuffix.size() &&
      message.ends_with(kEngineUndefinedSuffix)) {
    const std::string_view identifier = message.substr(
        kEngineUndefinedPrefix.size(),
        message.size() - kEngineUndefinedPrefix.size() - kEngineUndefinedSuffix.size());
    // The opening quote and the suffix take 17 characters, so 20 covers both without a second
    // allocation.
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

}  // namespace platform::pac
