/*
 * Turns command-line arguments into values stored in the caller's variables, and builds the usage
 * text that goes with them. The define methods write the default through the caller's pointer and
 * append a record to options_, so they must run before parse for their names to be known. parse
 * walks the arguments from the front, looks names up in options_ and writes accepted values
 * straight away, so options read before an error keep their new values. Errors and help requests
 * both end in usage(), which puts the program name above optionSummary().
 */
#include "platform/flag/flag.h"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/url/url.h"

namespace platform::flag {
namespace {

// The texts the option set writes to standard error.
constexpr std::string_view kBadSyntax = "bad flag syntax: ";
constexpr std::string_view kNotDefined = "flag provided but not defined: -";
constexpr std::string_view kNeedsArgument = "flag needs an argument: -";
constexpr std::string_view kUsagePrefix = "Usage of ";
constexpr std::string_view kUsageSuffix = ":\n";
constexpr std::string_view kSummaryNamePrefix = "  -";
constexpr std::string_view kStringType = "string";
constexpr std::string_view kInvalidValue = "invalid value ";
constexpr std::string_view kInvalidBoolean = "invalid boolean value ";
constexpr std::string_view kForFlag = " for flag -";
constexpr std::string_view kFor = " for -";
constexpr std::string_view kParseError = ": parse error";
constexpr std::string_view kSummaryUsageIndent = "\n    \t";
constexpr std::string_view kDefaultPrefix = " (default ";
constexpr std::string_view kDefaultSuffix = ")";

// The names that ask for the usage text when no option of that name exists.
constexpr std::string_view kHelpShort = "h";
constexpr std::string_view kHelpLong = "help";

// "--" on its own ends the options.
constexpr std::string_view kTerminator = "--";

// Reserves the joint length first, so the two appends need no further allocation.
std::string concat(std::string_view a, std::string_view b) {
  std::string out;
  out.reserve(a.size() + b.size());
  out.append(a);
  out.append(b);
  return out;
}

// The values a boolean option takes after '='.
std::optional<bool> parseBool(std::string_view text) {
  // The match is exact, so a mixed spelling such as "tRUE" is refused.
  if (text == "1" || text == "t" || text == "T" || text == "TRUE" || text == "true" ||
      text == "True") {
    return true;
  }
  if (text == "0" || text == "f" || text == "F" || text == "FALSE" || text == "false" ||
      text == "False") {
    return false;
  }
  // Empty text ends here too, so "-name=" on a boolean option is a parse error and not true.
  return std::nullopt;
}

}  // namespace

FlagSet::FlagSet(std::string programName) : programName_(std::move(programName)) {}

void FlagSet::defineString(std::string_view name, std::string* value, std::string_view defaultValue,
                           std::string_view usage) {
  *value = std::string(defaultValue);
  Option option;
  option.name = std::string(name);
  option.value = value;
  option.defaultValue = std::string(defaultValue);
  option.typeName = std::string(kStringType);
  // Makes the summary show the default through url::quote; defineChecked leaves this false and its
  // default appears bare.
  option.quoteDefault = true;
  option.usage = std::string(usage);
  options_.push_back(std::move(option));
}

// The default is stored without being passed to check, which parse runs only on values given in
// the arguments.
void FlagSet::defineChecked(std::string_view name, std::string* value,
                            std::string_view defaultValue, std::string_view typeName,
                            std::string_view usage, Check check) {
  *value = std::string(defaultValue);
  Option option;
  option.name = std::string(name);
  option.value = value;
  option.defaultValue = std::string(defaultValue);
  option.typeName = std::string(typeName);
  option.usage = std::string(usage);
  option.check = std::move(check);
  options_.push_back(std::move(option));
}

void FlagSet::defineBool(std::string_view name, bool* value, bool defaultValue,
                         std::string_view usage) {
  *value = defaultValue;
  Option option;
  option.name = std::string(name);
  // parse takes a non-null flag as the mark of a boolean option; value stays null for these.
  option.flag = value;
  // A false default is recorded as empty text, so the summary prints no default for it.
  option.defaultValue = defaultValue ? "true" : "";
  option.usage = std::string(usage);
  options_.push_back(std::move(option));
}

ParseResult FlagSet::parse(const std::vector<std::string>& args) {
  // Completes an error line with a line feed and the usage text, which is built only when a
  // failure occurs.
  auto fail = [this](std::string line) {
    line.push_back('\n');
    line.append(usage());
    return ParseResult{ParseStatus::error, std::move(line)};
  };

  for (std::size_t index = 0; index < args.size(); ++index) {
    std::string_view arg = args[index];
    // A lone "-" and an empty argument also stop parsing as non-options. The length test comes
    // first, so arg[1] exists below.
    if (arg.size() < 2 || arg.front() != '-' || arg == kTerminator) {
      break;
    }

    // Both "-name" and "--name" give "name". With three dashes, "---x" leaves "-x", which the next
    // test rejects as bad syntax, as it does "-=x".
    std::string_view name = arg.substr(arg[1] == '-' ? 2 : 1);
    if (name.empty() || name.front() == '-' || name.front() == '=') {
      return fail(concat(kBadSyntax, arg));
    }

    // The name cannot begin with '=', so the search starts at its second byte.
    std::string_view value;
    bool hasValue = false;
    // Splits at the first '=' only: "-name=a=b" gives the name "name" and the value "a=b". With
    // "-name=" the value is empty but present, so a string option becomes empty and does not take
    // the next argument.
    if (std::size_t equals = name.find('=', 1); equals != std::string_view::npos) {
      value = name.substr(equals + 1);
      name = name.substr(0, equals);
      hasValue = true;
    }

    auto option = std::ranges::find_if(
        options_, [name](const Option& candidate) { return candidate.name == name; });
    if (option == options_.end()) {
      // Reached only when no option has this name, so a program that defines its own "h" or "help"
      // gets ordinary handling for it.
      if (name == kHelpShort || name == kHelpLong) {
        return ParseResult{ParseStatus::help, usage()};
      }
      return fail(concat(kNotDefined, name));
    }

    if (option->flag != nullptr) {
      // A bare "-name" counts as true, and the argument after it is never consumed.
      const std::optional<bool> set = hasValue ? parseBool(value) : std::optional<bool>(true);
      if (!set) {
        std::string line(kInvalidBoolean);
        line += url::quote(value);
        line += kFor;
        line += name;
        line += kParseError;
        return fail(std::move(line));
      }
      *option->flag = *set;
      continue;
    }
    // The next argument is taken whatever it looks like: in "-name --", the value is "--" and
    // parsing goes on after it.
    if (!hasValue) {
      if (index + 1 >= args.size()) {
        return fail(concat(kNeedsArgument, name));
      }
      // Moving the index here keeps the loop from reading the value again as an option.
      ++index;
      value = args[index];
    }
    // Options from defineString hold no check, and calling an empty std::function would throw. The
    // check runs before the assignment, so a refused value leaves the variable as it was.
    if (option->check) {
      if (std::optional<std::string> refused = option->check(value)) {
        std::string line(kInvalidValue);
        line += url::quote(value);
        line += kForFlag;
        line += name;
        line += ": ";
        line += *refused;
        return fail(std::move(line));
      }
    }
    option->value->assign(value);
  }
  return ParseResult{};
}

std::string FlagSet::optionSummary() const {
  // Sorts pointers because the method is const; options_ keeps its definition order and no option
  // is copied.
  std::vector<const Option*> sorted;
  sorted.reserve(options_.size());
  for (const Option& option : options_) {
    sorted.push_back(&option);
  }
  // std::string compares bytes as unsigned values, so this is byte order.
  std::ranges::sort(sorted, [](const Option* a, const Option* b) { return a->name < b->name; });

  std::string out;
  for (const Option* option : sorted) {
    out.append(kSummaryNamePrefix);
    out.append(option->name);
    if (!option->typeName.empty()) {
      out.push_back(' ');
      out.append(option->typeName);
    }
    out.append(kSummaryUsageIndent);
    out.append(option->usage);
    // An empty default prints nothing, so a string option defined with "" shows no default at all.
    if (!option->defaultValue.empty()) {
      out.append(kDefaultPrefix);
      out.append(option->quoteDefault ? url::quote(option->defaultValue) : option->defaultValue);
      out.append(kDefaultSuffix);
    }
    out.push_back('\n');
  }
  return out;
}

std::string FlagSet::usage() const {
  std::string out;
  out.append(kUsagePrefix);
  out.append(programName_);
  out.append(kUsageSuffix);
  out.append(optionSummary());
  return out;
}

}  // namespace platform::flag
