// A compact JSON writer for the report: objects of strings, with HTML
// characters, U+2028, U+2029 and control characters escaped, and every byte
// that is not valid UTF-8 written as \ufffd.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/error/error.h"

namespace platform::json {

/// Appends `s` to `out` as a JSON string literal, quotes included.
void appendString(std::string& out, std::string_view s);

/// Builds one JSON text token by token, with no blanks between tokens. Members
/// are written in the order given; callers that need sorted keys sort them.
class Writer {
 public:
  void beginObject();
  void endObject();
  /// The key of the next member of the innermost object.
  void key(std::string_view name);
  void string(std::string_view value);

  /// The finished text. Fails when the calls did not form one complete value
  /// (an object left open, a key without a value, a value without a key).
  [[nodiscard]] Outcome<std::string> finish() const;

 private:
  struct Level {
    bool first = true;
    bool awaitingValue = false;
  };
  std::string out_;
  std::vector<Level> levels_;
  bool complete_ = false;
  bool misused_ = false;
};

}  // namespace platform::json
