// Name resolution for the address helpers, remembered per evaluator.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/pac/pac.h"

namespace platform::pac {

/// The most names a browser profile asks the resolver for in one question.
inline constexpr std::size_t kBrowserLookupLimit = 20;

/// Resolves names through a `Resolver` (the default environment) or an
/// `AddressResolver` (the browser profiles) and keeps every answer, failures
/// included, so each name is asked for once until the answers are forgotten.
///
/// Each question runs on a thread of its own (a system resolver may take
/// long, and cannot be interrupted), which is waited for at most until a
/// deadline. A thread given up keeps only what it owns: the name, a copy of
/// the resolver and the place for its answer, all shared with nothing here.
class ResolverCache {
 public:
  explicit ResolverCache(Resolver resolver, AddressResolver addresses = {});

  /// The first IPv4 address of `name` (UTF-8), dotted; nothing when it does
  /// not resolve, or when no answer came by `deadline` (that is not
  /// remembered). A name holding a NUL byte never resolves and is not asked
  /// for. Rethrows what the resolver threw. The reference stays valid until
  /// the answers are forgotten.
  [[nodiscard]] const std::optional<std::string>& resolve(
      std::string_view name, std::chrono::steady_clock::time_point deadline);

  /// Every address of `name` through the address resolver, as `resolve`
  /// does (empty for a failure, and without an address resolver). At most kBrowserLookupLimit names
  /// are asked for until the answers are forgotten; past that, a name not asked for before gives
  /// the empty list without asking (not remembered).
  [[nodiscard]] const std::vector<std::string>& resolveAll(
      std::string_view name, std::chrono::steady_clock::time_point deadline);

  /// Forgets every answer, and the count of names asked for; references
  /// given out before become invalid.
  void forget() noexcept {
    answers_.clear();
    lists_.clear();
    asked_ = 0;
  }

 private:
  std::shared_ptr<const Resolver> resolver_;
  std::shared_ptr<const AddressResolver> addresses_;
  std::unordered_map<std::string, std::optional<std::string>> answers_;
  std::unordered_map<std::string, std::vector<std::string>> lists_;
  std::size_t asked_ = 0;
};

}  // namespace platform::pac
