// Name resolution for the address helpers, remembered per evaluator.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/pac/pac.h"

namespace platform::pac {

/// Resolves names through a `Resolver` and keeps every answer, failures
/// included, so each name is asked for once per evaluator.
///
/// Each question runs on a thread of its own (a system resolver may take
/// long, and cannot be interrupted), which is waited for at most until a
/// deadline. A thread given up keeps only what it owns: the name, a copy of
/// the resolver and the place for its answer, all shared with nothing here.
class ResolverCache {
 public:
  explicit ResolverCache(Resolver resolver);

  /// The first IPv4 address of `name` (UTF-8), dotted; nothing when it does
  /// not resolve, or when no answer came by `deadline` (that is not
  /// remembered). A name holding a NUL byte never resolves and is not asked
  /// for. Rethrows what the resolver threw. The reference stays valid for
  /// the cache's lifetime.
  /// Forgets every answer; references given out before become invalid.
  void forget() noexcept { answers_.clear(); }

  [[nodiscard]] const std::optional<std::string>& resolve(
      std::string_view name, std::chrono::steady_clock::time_point deadline);

 private:
  std::shared_ptr<const Resolver> resolver_;
  std::unordered_map<std::string, std::optional<std::string>> answers_;
};

}  // namespace platform::pac
