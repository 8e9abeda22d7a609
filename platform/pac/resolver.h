// Name resolution for the address helpers, remembered per evaluator.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/pac/pac.h"

namespace platform::pac {

/// Resolves names through a `Resolver` and keeps every answer, failures
/// included, so each name is asked for once per evaluator.
class ResolverCache {
 public:
  explicit ResolverCache(Resolver resolver) : resolver_(std::move(resolver)) {}

  /// The first IPv4 address of `name` (UTF-8), dotted; nothing when it does not
  /// resolve. A name holding a NUL byte never resolves and is not asked for.
  /// The reference stays valid for the cache's lifetime.
  [[nodiscard]] const std::optional<std::string>& resolve(std::string_view name);

 private:
  Resolver resolver_;
  std::unordered_map<std::string, std::optional<std::string>> answers_;
};

}  // namespace platform::pac
