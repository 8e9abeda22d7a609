#include "platform/flag/flag.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

using platform::flag::FlagSet;
using platform::flag::ParseStatus;

constexpr const char* kProgram = "tarnwick";
constexpr const char* kSummary =
    "  -pacFile string\n"
    "    \tPath to PAC file\n"
    "  -url string\n"
    "    \tURL of the requested site\n";
const std::string kUsage = std::string("Usage of tarnwick:\n") + kSummary;

// The program's two options, defined the way the program defines them.
struct Options {
  FlagSet set{kProgram};
  std::string pacFile = "unset";
  std::string url = "unset";

  Options() {
    set.defineString("pacFile", &pacFile, "", "Path to PAC file");
    set.defineString("url", &url, "", "URL of the requested site");
  }
};

TEST(FlagSet, SummaryAndUsageTexts) {
  Options options;
  EXPECT_EQ(options.set.optionSummary(), kSummary);
  EXPECT_EQ(options.set.usage(), kUsage);
}

TEST(FlagSet, DefiningSetsTheDefault) {
  Options options;
  EXPECT_EQ(options.pacFile, "");
  EXPECT_EQ(options.url, "");
}

TEST(FlagSet, SummarySortsByNameBytesWhateverTheDefinitionOrder) {
  FlagSet set("prog");
  std::string a, b, c;
  set.defineString("url", &a, "", "u");
  set.defineString("Zeta", &b, "", "z");
  set.defineString("pacFile", &c, "", "p");
  EXPECT_EQ(set.optionSummary(),
            "  -Zeta string\n    \tz\n"
            "  -pacFile string\n    \tp\n"
            "  -url string\n    \tu\n");
}

TEST(FlagSet, SummaryShowsANonEmptyDefault) {
  FlagSet set("prog");
  std::string mode;
  set.defineString("mode", &mode, "fast", "How to run");
  EXPECT_EQ(mode, "fast");
  EXPECT_EQ(set.optionSummary(), "  -mode string\n    \tHow to run (default \"fast\")\n");
}

TEST(FlagSet, UsageNamesTheProgramAsGiven) {
  FlagSet set("/usr/local/bin/tarnwick");
  EXPECT_EQ(set.usage(), "Usage of /usr/local/bin/tarnwick:\n");
  FlagSet unnamed("");
  EXPECT_EQ(unnamed.usage(), "Usage of :\n");
}

struct ParseCase {
  const char* label;
  std::vector<std::string> args;
  ParseStatus status;
  std::string errorLine;  // for `error`: the line before the usage text
  std::string pacFile;
  std::string url;
};

TEST(FlagSet, Parse) {
  const ParseCase cases[] = {
      {"no arguments", {}, ParseStatus::ok, "", "", ""},
      {"both, separate values",
       {"-pacFile", "a.pac", "-url", "http://10.1.2.3/"},
       ParseStatus::ok,
       "",
       "a.pac",
       "http://10.1.2.3/"},
      {"two dashes and equals",
       {"--pacFile", "a.pac", "--url=http://10.1.2.3/"},
       ParseStatus::ok,
       "",
       "a.pac",
       "http://10.1.2.3/"},
      {"one dash and equals", {"-pacFile=a.pac"}, ParseStatus::ok, "", "a.pac", ""},
      {"value holds equals", {"-url=a=b"}, ParseStatus::ok, "", "", "a=b"},
      {"empty value after equals", {"-url="}, ParseStatus::ok, "", "", ""},
      {"both explicitly empty", {"-url=", "-pacFile="}, ParseStatus::ok, "", "", ""},
      {"empty separate value", {"-url", ""}, ParseStatus::ok, "", "", ""},
      {"value that looks like an option", {"-url", "-x"}, ParseStatus::ok, "", "", "-x"},
      {"value that names the other option",
       {"-url", "-pacFile"},
       ParseStatus::ok,
       "",
       "",
       "-pacFile"},
      {"value that is a terminator", {"-url", "--"}, ParseStatus::ok, "", "", "--"},
      {"repeated option keeps the last value",
       {"-url", "a", "--url=b", "-url", "c"},
       ParseStatus::ok,
       "",
       "",
       "c"},
      {"a word stops parsing",
       {"-pacFile", "a.pac", "extra", "-url", "u"},
       ParseStatus::ok,
       "",
       "a.pac",
       ""},
      {"a word first", {"extra", "-url", "u"}, ParseStatus::ok, "", "", ""},
      {"a lone dash stops parsing", {"-", "-url", "u"}, ParseStatus::ok, "", "", ""},
      {"an empty argument stops parsing", {"", "-url", "u"}, ParseStatus::ok, "", "", ""},
      {"errors after the stop are not read", {"x", "---x", "-nope"}, ParseStatus::ok, "", "", ""},
      {"a terminator ends the options", {"--", "-url", "u"}, ParseStatus::ok, "", "", ""},
      {"terminator at the end", {"-url", "u", "--"}, ParseStatus::ok, "", "", "u"},
      {"the options end at the first terminator",
       {"-url", "u", "--", "--"},
       ParseStatus::ok,
       "",
       "",
       "u"},
      {"value after equals then a word", {"-url=", "x"}, ParseStatus::ok, "", "", ""},
      {"bytes that are not UTF-8 in a value",
       {"-url", "\xff\xfe\x80", "-pacFile=\xc3"},
       ParseStatus::ok,
       "",
       "\xc3",
       "\xff\xfe\x80"},

      {"three dashes", {"---x"}, ParseStatus::error, "bad flag syntax: ---x", "", ""},
      {"three dashes alone", {"---"}, ParseStatus::error, "bad flag syntax: ---", "", ""},
      {"one dash then equals", {"-=x"}, ParseStatus::error, "bad flag syntax: -=x", "", ""},
      {"two dashes then equals", {"--=x"}, ParseStatus::error, "bad flag syntax: --=x", "", ""},
      {"one dash and equals alone", {"-="}, ParseStatus::error, "bad flag syntax: -=", "", ""},
      {"bad syntax after a good option",
       {"-url", "u", "--=url=v"},
       ParseStatus::error,
       "bad flag syntax: --=url=v",
       "",
       "u"},

      {"unknown, one dash",
       {"-x"},
       ParseStatus::error,
       "flag provided but not defined: -x",
       "",
       ""},
      {"unknown, two dashes",
       {"--x"},
       ParseStatus::error,
       "flag provided but not defined: -x",
       "",
       ""},
      {"unknown with a value",
       {"-x=1"},
       ParseStatus::error,
       "flag provided but not defined: -x",
       "",
       ""},
      {"unknown with an empty value",
       {"--x="},
       ParseStatus::error,
       "flag provided but not defined: -x",
       "",
       ""},
      {"names match byte for byte",
       {"-URL", "u"},
       ParseStatus::error,
       "flag provided but not defined: -URL",
       "",
       ""},
      {"a prefix of a name is not the name",
       {"-pac", "a"},
       ParseStatus::error,
       "flag provided but not defined: -pac",
       "",
       ""},
      {"an upper-case help is not help",
       {"-H"},
       ParseStatus::error,
       "flag provided but not defined: -H",
       "",
       ""},
      {"unknown name with bytes that are not UTF-8",
       {"-\xc3\x28=v"},
       ParseStatus::error,
       "flag provided but not defined: -\xc3\x28",
       "",
       ""},

      {"needs an argument", {"-url"}, ParseStatus::error, "flag needs an argument: -url", "", ""},
      {"needs an argument, two dashes",
       {"-pacFile", "a.pac", "--url"},
       ParseStatus::error,
       "flag needs an argument: -url",
       "a.pac",
       ""},

      {"-h", {"-h"}, ParseStatus::help, "", "", ""},
      {"-help", {"-help"}, ParseStatus::help, "", "", ""},
      {"--h", {"--h"}, ParseStatus::help, "", "", ""},
      {"--help", {"--help"}, ParseStatus::help, "", "", ""},
      {"-help with a value", {"-help=1"}, ParseStatus::help, "", "", ""},
      {"--h with an empty value", {"--h="}, ParseStatus::help, "", "", ""},
      {"help after an option",
       {"-url", "u", "-h", "-pacFile", "p"},
       ParseStatus::help,
       "",
       "",
       "u"},
  };

  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.label);
    Options options;
    const auto result = options.set.parse(c.args);
    EXPECT_EQ(result.status, c.status);
    switch (c.status) {
      case ParseStatus::ok:
        EXPECT_EQ(result.diagnostic, "");
        break;
      case ParseStatus::help:
        EXPECT_EQ(result.diagnostic, kUsage);
        break;
      case ParseStatus::error:
        EXPECT_EQ(result.diagnostic, c.errorLine + "\n" + kUsage);
        break;
    }
    EXPECT_EQ(options.pacFile, c.pacFile);
    EXPECT_EQ(options.url, c.url);
  }
}

// Any argument list, whatever its bytes, parses to one of the three outcomes
// with a diagnostic of the documented shape.
TEST(FlagSet, ParseIsTotalOverArbitraryBytes) {
  static constexpr char kAlphabet[] = "-=hurlpacFile\0\x80\xc3\xff x";
  const std::string alphabet(kAlphabet, sizeof kAlphabet - 1);
  std::uint32_t state = 12345;
  auto next = [&state] {
    state = state * 1103515245u + 12345u;
    return state >> 16;
  };
  for (int round = 0; round < 2000; ++round) {
    std::vector<std::string> args(next() % 5);
    for (std::string& arg : args) {
      const std::size_t length = next() % 7;
      for (std::size_t i = 0; i < length; ++i) {
        arg.push_back(alphabet[next() % alphabet.size()]);
      }
    }
    Options options;
    const auto result = options.set.parse(args);
    switch (result.status) {
      case ParseStatus::ok:
        EXPECT_EQ(result.diagnostic, "");
        break;
      case ParseStatus::help:
        EXPECT_EQ(result.diagnostic, kUsage);
        break;
      case ParseStatus::error:
        ASSERT_GT(result.diagnostic.size(), kUsage.size());
        EXPECT_EQ(result.diagnostic.substr(result.diagnostic.size() - kUsage.size()), kUsage);
        break;
    }
  }
}

// A boolean option and a checked one beside a string option.
struct MixedOptions {
  FlagSet set{"batch"};
  std::string pacFile;
  std::string timeout;
  bool trace = true;

  MixedOptions() {
    set.defineString("pacFile", &pacFile, "", "Path to PAC file");
    set.defineChecked("timeout", &timeout, "30s", "duration", "Script time",
                      [](std::string_view value) -> std::optional<std::string> {
                        if (value.empty() || value.front() == '-') {
                          return std::string("must be positive");
                        }
                        return std::nullopt;
                      });
    set.defineBool("trace", &trace, false, "Trace helper calls");
  }
};

TEST(FlagSet, BooleanAndCheckedOptionsInTheSummary) {
  MixedOptions options;
  EXPECT_FALSE(options.trace);
  EXPECT_EQ(options.timeout, "30s");
  EXPECT_EQ(options.set.optionSummary(),
            "  -pacFile string\n    \tPath to PAC file\n"
            "  -timeout duration\n    \tScript time (default 30s)\n"
            "  -trace\n    \tTrace helper calls\n");
}

TEST(FlagSet, BooleanAndCheckedValues) {
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> errorLine;  // nullopt: parsed
    bool trace;
    std::string timeout;
    std::string pacFile;
  };
  const Case cases[] = {
      {{"-trace"}, std::nullopt, true, "30s", ""},
      {{"--trace", "-pacFile", "p"}, std::nullopt, true, "30s", "p"},
      {{"-trace=false"}, std::nullopt, false, "30s", ""},
      {{"-trace=1"}, std::nullopt, true, "30s", ""},
      {{"-trace=T"}, std::nullopt, true, "30s", ""},
      {{"-trace=False"}, std::nullopt, false, "30s", ""},
      // The value after a blank is not the option's: parsing stops there.
      {{"-trace", "false", "-pacFile", "p"}, std::nullopt, true, "30s", ""},
      {{"-trace=yes"}, "invalid boolean value \"yes\" for -trace: parse error", false, "30s", ""},
      {{"-trace="}, "invalid boolean value \"\" for -trace: parse error", false, "30s", ""},
      {{"-timeout", "2m"}, std::nullopt, false, "2m", ""},
      {{"-timeout=-1s"},
       "invalid value \"-1s\" for flag -timeout: must be positive",
       false,
       "30s",
       ""},
      {{"-timeout", ""},
       "invalid value \"\" for flag -timeout: must be positive",
       false,
       "30s",
       ""},
      {{"-timeout"}, "flag needs an argument: -timeout", false, "30s", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "" : c.args.front());
    MixedOptions options;
    const auto result = options.set.parse(c.args);
    if (c.errorLine) {
      EXPECT_EQ(result.status, ParseStatus::error);
      EXPECT_EQ(result.diagnostic, *c.errorLine + "\n" + options.set.usage());
      continue;
    }
    EXPECT_EQ(result.status, ParseStatus::ok) << result.diagnostic;
    EXPECT_EQ(options.trace, c.trace);
    EXPECT_EQ(options.timeout, c.timeout);
    EXPECT_EQ(options.pacFile, c.pacFile);
  }
}

}  // namespace
