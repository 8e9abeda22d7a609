// The option set: string options written -name value or -name=value, with one
// or two dashes, the option summary and the option errors.
#pragma once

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

/// A set of string options. Values are written through the pointers given at
/// definition, which must outlive the set.
class FlagSet {
 public:
  /// `programName` is the name shown in "Usage of %s:".
  explicit FlagSet(std::string programName);

  /// Defines the option `name` (each name once), sets `*value` to
  /// `defaultValue`, and records `usage` for the option summary.
  void defineString(std::string_view name, std::string* value, std::string_view defaultValue,
                    std::string_view usage);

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
    std::string* value;
    std::string defaultValue;
    std::string usage;
  };
  std::string programName_;
  std::vector<Option> options_;
};

}  // namespace platform::flag
