// A compact JSON writer for the reports: objects and arrays of strings,
// booleans, numbers and null, with HTML characters, U+2028, U+2029 and
// control characters escaped in strings, and every byte that is not valid
// UTF-8 written as \ufffd.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/error/error.h"

namespace platform::json {

/// Appends `s` to `out` as a JSON string literal, quotes included.
void appendString(std::string& out, std::string_view s);

/// Appends `s` as it stands inside a JSON string literal, without the quotes:
/// the pieces of one string written one after another, each of them whole
/// characters.
void appendEscaped(std::string& out, std::string_view s);

/// Builds one JSON text token by token, with no blanks between tokens. Members
/// are written in the order given; callers that need sorted keys sort them.
class Writer {
 public:
  void beginObject();
  void endObject();
  /// The key of the next member of the innermost object.
  void key(std::string_view name);
  void string(std::string_view value);
  void beginArray();
  void endArray();
  void boolean(bool value);
  /// The shortest text that reads back as `value`; NaN and the infinities as
  /// null, -0 as 0.
  void number(double value);
  void null();
  /// A value that another writer finished, copied as it stands.
  void raw(std::string_view json);

  /// The finished text. Fails when the calls did not form one complete value
  /// (an object left open, a key without a value, a value without a key).
  [[nodiscard]] Outcome<std::string> finish() const;

 private:
  struct Level {
    bool first = true;
    bool awaitingValue = false;  // in an object: a key was written
    bool array = false;
  };
  // False (and the writer misused) when no value may stand here; writes the
  // comma between the values of an array.
  bool beginValue();
  void endValue();
  std::string out_;
  std::vector<Level> levels_;
  bool complete_ = false;
  bool misused_ = false;
};

}  // namespace platform::json
