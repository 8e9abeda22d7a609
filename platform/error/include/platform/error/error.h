// The one error type of the program: a line of text beside a result.
#pragma once

#include <optional>
#include <string>
#include <utility>

namespace platform {

/// A failure, described by one line of text.
class Error {
 public:
  explicit Error(std::string text) : text_(std::move(text)) {}

  [[nodiscard]] const std::string& text() const noexcept { return text_; }

  bool operator==(const Error&) const = default;

 private:
  std::string text_;
};

/// Absent on success.
using MaybeError = std::optional<Error>;

/// A value and the error that stands in its place. When `error` holds a value,
/// `value` is the type's empty state and carries no meaning.
template <typename T, typename E = Error>
struct Outcome {
  T value{};
  std::optional<E> error;

  [[nodiscard]] bool ok() const noexcept { return !error.has_value(); }
};

}  // namespace platform
