// The natives each profile defines, on the test's engine, against the one
// table they are made from: every native of the profile is a function with
// the table's `length`, the empty `name` and the placeholder text of a native
// function; every native of another profile is absent; and the script sees
// no function of ours that the table does not name.
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "environment.h"  // the evaluator's own header, reached through platform::pac_internal
#include "platform/pac/options.h"
#include "platform/pac/pac.h"
#include "support/pac_engine.h"

namespace platform::pac {
namespace {

// Looks up the path given as the host (`isInNet`, `console.log`) and
// describes what it finds; with the host `*`, names every function among the
// enumerable globals and `console`'s properties that the script did not
// declare.
constexpr std::string_view kProbe = R"js(
var global = this;
function describe(f) {
  if (typeof f !== "function") {
    return typeof f;
  }
  return typeof f + "|" + f.length + "|" + JSON.stringify(f.name) + "|" + String(f);
}
function functionsOf(object, prefix, out) {
  for (var key in object) {
    if (typeof object[key] === "function") {
      out.push(prefix + key);
    }
  }
}
function FindProxyForURL(url, host) {
  if (host === "*") {
    var out = [];
    functionsOf(global, "", out);
    functionsOf(global.console, "console.", out);
    return out.join(",");
  }
  var path = host.split("."), value = global;
  for (var i = 0; i < path.length && value !== undefined; i++) {
    value = value[path[i]];
  }
  return describe(value);
}
)js";

// What a script sees of every native.
constexpr std::string_view kNativeText = "function () { [native code] }";

std::string pathOf(std::string_view object, std::string_view name) {
  return object.empty() ? std::string(name) : std::string(object) + "." + std::string(name);
}

std::string described(const NativeEntry& native) {
  const int length = native.length == kVariadic ? 0 : native.length;
  return "function|" + std::to_string(length) + "|\"\"|" + std::string(kNativeText);
}

std::unique_ptr<Evaluator> probeIn(Profile profile) {
  Options options;
  options.profile = profile;
  options.console = [](std::string_view) {};
  auto created = testing_support::createEvaluator(std::move(options));
  EXPECT_TRUE(created.ok());
  if (!created.ok()) {
    return nullptr;
  }
  EXPECT_FALSE(created.value->loadScript(std::string(kProbe)).has_value());
  return std::move(created.value);
}

std::string ask(Evaluator& evaluator, const std::string& path) {
  auto answer = evaluator.query("http://example.com/", path);
  EXPECT_FALSE(answer.error.has_value()) << path;
  return answer.value;
}

class PacNativesTest : public ::testing::TestWithParam<Profile> {};

TEST_P(PacNativesTest, EveryNativeAsTheTableSays) {
  const Profile profile = GetParam();
  const auto evaluator = probeIn(profile);
  ASSERT_NE(evaluator, nullptr);
  for (const NativeEntry& native : nativesOf(profile)) {
    const std::string path = pathOf(native.object, native.name);
    EXPECT_EQ(ask(*evaluator, path), described(native)) << path;
  }
  // A row of another profile only is not there at all.
  for (const NativeRow& row : kNativeTable) {
    if ((row.profiles & profileBit(profile)) == 0) {
      EXPECT_EQ(ask(*evaluator, pathOf(row.object, row.name)), "undefined") << row.name;
    }
  }
}

TEST_P(PacNativesTest, NoFunctionBeyondTheTable) {
  const Profile profile = GetParam();
  const auto evaluator = probeIn(profile);
  ASSERT_NE(evaluator, nullptr);
  // The globals in the table's order, then the script's own functions,
  // then console's methods.
  std::string globals;
  std::string methods;
  for (const NativeEntry& native : nativesOf(profile)) {
    std::string& list = native.object.empty() ? globals : methods;
    list += ',';
    list += pathOf(native.object, native.name);
  }
  const std::string expected =
      globals.substr(1) + ",describe,functionsOf,FindProxyForURL" + methods;
  EXPECT_EQ(ask(*evaluator, "*"), expected);
}

std::string profileName(const ::testing::TestParamInfo<Profile>& param) {
  switch (param.param) {
    case Profile::chromium:
      return "chromium";
    case Profile::firefox:
      return "firefox";
    case Profile::tarnwick:
      break;
  }
  return "tarnwick";
}

INSTANTIATE_TEST_SUITE_P(Profiles, PacNativesTest,
                         ::testing::Values(Profile::tarnwick, Profile::chromium, Profile::firefox),
                         profileName);

// The table itself, against what each browser gives a script: the helpers
// beyond the classic twelve, and the one that differs in what it reads.
TEST(PacNativesTableTest, EachBrowsersOwnHelpers) {
  struct Case {
    std::string_view name;
    Profiles in;
    Profiles typed;
  };
  const std::vector<Case> cases = {
      {"isPlainHostName", kEveryProfile, kChromium},
      {"dnsResolve", kEveryProfile, kChromium},
      {"alert", kBrowsers, 0},
      {"dnsResolveEx", kChromium, kChromium},
      {"isResolvableEx", kChromium, kChromium},
      {"myIpAddressEx", kChromium, 0},
      {"sortIpAddressList", kChromium, kChromium},
      {"isInNetEx", kChromium, kChromium},
      {"convert_addr", kBrowsers, 0},
      {"isValidIpAddress", kBrowsers, 0},
  };
  for (const Case& c : cases) {
    bool found = false;
    for (const NativeRow& row : kNativeTable) {
      if (row.object.empty() && row.name == c.name) {
        found = true;
        EXPECT_EQ(row.profiles, c.in) << c.name;
        EXPECT_EQ(row.typed, c.typed) << c.name;
      }
    }
    EXPECT_TRUE(found) << c.name;
  }
  EXPECT_EQ(nativesOf(Profile::tarnwick).size(), 22U);
  EXPECT_EQ(nativesOf(Profile::chromium).size(), 30U);
  EXPECT_EQ(nativesOf(Profile::firefox).size(), 25U);
}

}  // namespace
}  // namespace platform::pac
