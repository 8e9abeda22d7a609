#include "platform/pac/script_errors.h"

namespace platform::pac {

namespace {

constexpr std::string_view kReferenceError = "ReferenceError";
constexpr std::string_view kEngineUndefinedPrefix = "identifier '";
constexpr std::string_view kEngineUndefinedSuffix = "' undefined";
constexpr std::string_view kNotDefinedSuffix = "' is not defined";
constexpr std::string_view kSeparator = ": ";

}  // namespace

std::string describeError(std::string_view name, std::string_view message) {
  std::string text;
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

}  // namespace platform::pac
