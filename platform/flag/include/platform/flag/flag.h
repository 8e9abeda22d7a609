// The option set: options written -name value or -name=value (boolean ones
// -name or -name=value), with one or two dashes, the option summary and the
// option errors.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::flag {

enum class ParseStatus {
  ok,     // every option read; parsing stopped at a non-option, at "--", or at the end
  help,   // -h, -help, --h or --help: `diagnostic` holds the usage text alone
  error,  // `diagnostic` holds the error line, a line feed and the usage text
};

struct ParseResult {
  ParseStatus status = ParseStatus::ok;
  std::string diagnostic;  // what to write to standard error; empty when `ok`
};

/// The reason a value is refused, or nothing when it is accepted.
using Check = std::function<std::optional<std::string>(std::string_view value)>;

/// A set of options. Values are written through the pointers given at
/// definition, which must outlive the set.
class FlagSet {
 public:
  /// `programName` is the name shown in "Usage of %s:".
  explicit FlagSet(std::string programName);

  /// Defines the option `name` (each name once), sets `*value` to
  /// `defaultValue`, and records `usage` for the option summary.
  void defineString(std::string_view name, std::string* value, std::string_view defaultValue,
                    std::string_view usage);

  /// Defines a string option whose values `check` must accept; a refused
  /// value fails parsing with `invalid value "<value>" for flag -<name>: <reason>`.
  /// The summary shows `typeName` after the name and a default as written.
  void defineChecked(std::string_view name, std::string* value, std::string_view defaultValue,
                     std::string_view typeName, std::string_view usage, Check check);

  /// Defines a boolean option: `-name` alone sets it, `-name=value` takes
  /// 1, t, T, TRUE, true, True, 0, f, F, FALSE, false or False; another value
  /// fails parsing with `invalid boolean value "<value>" for -<name>: parse error`.
  /// A value after a blank is not the option's: `-name false` leaves "false"
  /// as the first argument that is not an option.
  void defineBool(std::string_view name, bool* value, bool defaultValue, std::string_view usage);

  /// Parses `args` (the arguments after the program name). A repeated option
  /// keeps its last value; the arguments after the point where parsing
  /// stopped are not read.
  [[nodiscard]] ParseResult parse(const std::vector<std::string>& args);

  /// The options sorted by name: "  -name string\n    \tusage\n" each.
  [[nodiscard]] std::string optionSummary() const;

  /// "Usage of <programName>:\n" followed by the option summary.
  [[nodiscard]] std::string usage() const;

 private:
  struct Option {
    std::string name;
    std::string* value = nullptr;  // a string option's
    bool* flag = nullptr;          // a boolean option's
    std::string defaultValue;      // as the summary shows it; empty: none shown
    std::string typeName;          // after the name in the summary; empty for a boolean
    bool quoteDefault = false;     // a string's default is shown quoted
    std::string usage;
    Check check;
  };
  std::string programName_;
  std::vector<Option> options_;
};

}  // namespace platform::flag
