#include "platform/pac/resolver.h"

namespace platform::pac {

namespace {

const std::optional<std::string> kUnresolved;

}  // namespace

const std::optional<std::string>& ResolverCache::resolve(std::string_view name) {
  if (name.find('\0') != std::string_view::npos) {
    return kUnresolved;
  }
  std::string key(name);
  if (const auto known = answers_.find(key); known != answers_.end()) {
    return known->second;
  }
  std::optional<std::string> answer = resolver_(key);
  return answers_.emplace(std::move(key), std::move(answer)).first->second;
}

}  // namespace platform::pac
