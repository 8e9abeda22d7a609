// The browser profiles through the evaluator, on the test's engine: each
// helper's answers, types and failures as Chromium and Firefox give them,
// the lookups' bound, myIpAddress's probe and its fallbacks, the answer's
// type, alert and the trace; and what a question costs there.
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ios>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "local_address.h"  // the evaluator's own headers, reached through platform::pac_internal
#include "platform/net/lookup.h"
#include "platform/pac/options.h"
#include "platform/pac/pac.h"
#include "support/pac_engine.h"

namespace platform::pac {
namespace {

using Addresses = std::map<std::string, std::vector<std::string>>;

// The names the tests' resolver knows.
const Addresses kNames = {
    {"www.example.com", {"2001:db8::1", "192.0.2.10", "192.0.2.11"}},
    {"v4.example.com", {"192.0.2.20"}},
    {"v6only", {"2001:db8::2"}},
    {"machine", {"2001:db8::50", "192.0.2.50"}},
};

// Every name asked of the resolver, in order; shared with its threads.
struct Asked {
  std::mutex mutex;
  std::vector<std::string> names;

  std::vector<std::string> take() {
    const std::lock_guard<std::mutex> lock(mutex);
    return std::move(names);
  }
};

// 2026-03-04 (a Wednesday) 12:00:00 UTC.
constexpr std::int64_t kNow = 1772625600;

// What an evaluator in a profile reads from the world, all of it made up
// here: no network, no real clock, no real host name.
struct Stage {
  std::shared_ptr<Asked> asked = std::make_shared<Asked>();
  std::vector<std::string> console;
  std::vector<std::string> alerts;
  std::vector<TraceCall> trace;
  std::vector<std::vector<TraceValue>> traceArguments;  // the calls' arguments, owned

  Options options(Profile profile, Addresses names = kNames) {
    Options out;
    out.profile = profile;
    out.addressResolver = [asked = asked, names = std::move(names)](const std::string& name) {
      {
        const std::lock_guard<std::mutex> lock(asked->mutex);
        asked->names.push_back(name);
      }
      const auto found = names.find(name);
      return found == names.end() ? std::vector<std::string>{} : found->second;
    };
    out.hostName = [] { return std::optional<std::string>("machine"); };
    out.clock = [] { return kNow; };
    out.console = [this](std::string_view line) { console.emplace_back(line); };
    out.alert = [this](std::string_view text) { alerts.emplace_back(text); };
    // Loopback answers are never taken: the probes find nothing.
    out.probe = AddressProbe{{"127.0.0.1"}, {"::1"}};
    return out;
  }
};

std::unique_ptr<Evaluator> makeEvaluator(Options options) {
  auto created = testing_support::createEvaluator(std::move(options));
  EXPECT_TRUE(created.ok()) << (created.error ? created.error->error.text() : "");
  return std::move(created.value);
}

// A script that evaluates the host it is given as an expression and answers
// with its type and text, or with what it threw.
constexpr std::string_view kEvaluating = R"js(
function describe(v) { return (v === null ? 'null' : typeof v) + ':' + String(v); }
function FindProxyForURL(url, host) {
  try {
    return describe(eval(host));
  } catch (e) {
    if (typeof e === 'string') return 'threw string:' + e;
    return 'threw ' + e.name + (e.name === 'TypeError' ? ': ' + e.message : '');
  }
}
)js";

struct Case {
  std::string expression;
  std::string expected;
};

// Each expression asked as a question of its own.
void expectAnswers(Evaluator& evaluator, const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    evaluator.beginQuestion();
    const auto answer = evaluator.query("http://x/", c.expression);
    ASSERT_TRUE(answer.ok()) << c.expression << ": " << answer.error->error.text();
    EXPECT_EQ(answer.value, c.expected) << c.expression;
  }
}

// ---- the helpers ----

// What both browsers answer alike.
const std::vector<Case> kCommon = {
    {"dnsDomainIs('www.example.com', '.example.com')", "boolean:true"},
    {"dnsDomainIs('www.example.org', '.example.com')", "boolean:false"},
    {"localHostOrDomainIs('www', 'www.example.com')", "boolean:true"},
    {"localHostOrDomainIs('www.other.com', 'www.example.com')", "boolean:false"},
    {"dnsDomainLevels('a.b.c')", "number:2"},
    {"dnsResolve('nowhere')", "null:null"},
    {"dnsResolve('')", "null:null"},
    {"dnsResolve('v4.example.com')", "string:192.0.2.20"},
    {"isResolvable('nowhere')", "boolean:false"},
    {"isResolvable('v4.example.com')", "boolean:true"},
    // isInNet: a dotted host as it is, any other through dnsResolve.
    {"isInNet('192.0.2.10', '192.0.2.0', '255.255.255.0')", "boolean:true"},
    {"isInNet('192.0.3.10', '192.0.2.0', '255.255.255.0')", "boolean:false"},
    {"isInNet('v4.example.com', '192.0.2.0', '255.255.255.0')", "boolean:true"},
    {"isInNet('v4.example.com', '10.0.0.0', '255.0.0.0')", "boolean:false"},
    {"isInNet('nowhere', '0.0.0.0', '0.0.0.0')", "boolean:false"},
    {"isInNet('v6only', '0.0.0.0', '0.0.0.0')", "boolean:false"},
    {"isInNet('192.0.2.10', '192.0.2', '255.255.255.0')", "boolean:false"},
    {"isInNet('192.0.2.10', '192.0.2.0', '255.255.255')", "boolean:false"},
    {"shExpMatch('www.example.com', '*.example.com')", "boolean:true"},
    {"shExpMatch('www.example.com', '*.example.org')", "boolean:false"},
    {"shExpMatch('wwwxexample', 'www.example')", "boolean:false"},
    {"shExpMatch('ab', 'a?')", "boolean:true"},
    // `*` and `?` are the regular expression's `.`: no line terminator, and
    // a character beyond U+FFFF is two of them.
    {"shExpMatch('axb', 'a*') && shExpMatch('a\\nb', 'a*b')", "boolean:false"},
    {"shExpMatch('a.example.com', '*') && shExpMatch('a\\nexample.com', '*')", "boolean:false"},
    {"shExpMatch('a\\u2028b', 'a?b')", "boolean:false"},
    {"shExpMatch('\\ud83d\\ude00', '?' + '?')", "boolean:true"},
    {"shExpMatch('\\ud83d\\ude00', '?')", "boolean:false"},
    {"shExpMatch('\\u00e9t\\u00e9', '?t?')", "boolean:true"},
    // Patterns that mean more as a regular expression: the engine's.
    {"shExpMatch('bb', '[ab]b')", "boolean:true"},
    {"shExpMatch('cb', '[ab]b')", "boolean:false"},
    {"shExpMatch('aaab', 'a+b')", "boolean:true"},
    {"shExpMatch('x.example.com', '(x|y).example.com')", "boolean:true"},
    // The syntax anywhere in a long pattern: its first, middle or last eight bytes.
    {"shExpMatch('www.example.com.org', 'www.exa(m)ple.com.org')", "boolean:true"},
    {"shExpMatch('www.example.com', 'www.example.co[m]')", "boolean:true"},
    {"shExpMatch('w.example.com', '^w.example.com')", "boolean:true"},
    {"shExpMatch('www.example.com', 'www.example.com+')", "boolean:true"},
    {"shExpMatch('z.example.com', '(x|y).example.com')", "boolean:false"},
    {"shExpMatch('bb', '[ab]b') && shExpMatch('cb', '[ab]b')", "boolean:false"},
    {"shExpMatch('a', '(')", "threw SyntaxError"},
    {"shExpMatch('a', '[')", "threw SyntaxError"},
    {"convert_addr('1.2.3.4')", "number:16909060"},
    {"isValidIpAddress('1.2.3.4')", "boolean:true"},
    {"isValidIpAddress('1.2.3')", "boolean:false"},
    {"alert('hello')", "undefined:undefined"},
    {"myIpAddress() === myIpAddress()", "boolean:true"},
    {"weekdayRange('WED', 'GMT')", "boolean:true"},
    {"weekdayRange('MON', 'TUE', 'GMT')", "boolean:false"},
    {"dateRange(2026)", "boolean:true"},
    {"timeRange(12, 'GMT')", "boolean:true"},
    {"timeRange(13, 14, 'GMT')", "boolean:false"},
    {"timeRange()", "threw string:timeRange: bad number of arguments"},
    {"timeRange(1, 2, 3, 'GMT')", "threw string:timeRange: bad number of arguments"},
    {"typeof console.log", "string:function"},
};

const std::vector<Case> kChromium = {
    {"isPlainHostName('www')", "boolean:true"},
    {"isPlainHostName('www.example.com')", "boolean:false"},
    {"isPlainHostName('::1')", "boolean:false"},
    {"isPlainHostName(1)", "threw TypeError: isPlainHostName: the argument is not a string"},
    {"isPlainHostName()", "threw TypeError: isPlainHostName: the argument is not a string"},
    {"isPlainHostName(new String('www'))",
     "threw TypeError: isPlainHostName: the argument is not a string"},
    // The first IPv4 address; null, never the empty text, for anything else.
    {"dnsResolve('www.example.com')", "string:192.0.2.10"},
    {"dnsResolve('v6only')", "null:null"},
    {"dnsResolve(5)", "null:null"},
    {"dnsResolve()", "null:null"},
    {"dnsResolve(null)", "null:null"},
    {"isResolvable('v6only')", "boolean:false"},
    {"isResolvable(5)", "boolean:false"},
    {"isInNet('www.example.com', '192.0.2.0', '255.255.255.0')", "boolean:true"},
    {"dnsResolveEx('www.example.com')", "string:2001:db8::1;192.0.2.10;192.0.2.11"},
    {"dnsResolveEx('v6only')", "string:2001:db8::2"},
    {"dnsResolveEx('nowhere')", "string:"},
    {"dnsResolveEx(5)", "undefined:undefined"},
    {"isResolvableEx('v6only')", "boolean:true"},
    {"isResolvableEx('nowhere')", "boolean:false"},
    {"isResolvableEx(5)", "boolean:false"},
    {"sortIpAddressList('10.0.0.2;10.0.0.1')", "string:10.0.0.1;10.0.0.2"},
    {"sortIpAddressList('10.0.0.1;not')", "boolean:false"},
    {"sortIpAddressList('')", "boolean:false"},
    {"sortIpAddressList(5)", "null:null"},
    {"isInNetEx('10.1.2.3', '10.0.0.0/8')", "boolean:true"},
    {"isInNetEx('11.1.2.3', '10.0.0.0/8')", "boolean:false"},
    {"isInNetEx('10.1.2.3')", "null:null"},
    {"isInNetEx(10, '10.0.0.0/8')", "null:null"},
    {"isInNetEx('10.1.2.3', 8)", "null:null"},
    // The machine's name resolved, the probes finding only loopback.
    {"myIpAddress()", "string:192.0.2.50"},
    {"myIpAddressEx()", "string:2001:db8::50;192.0.2.50"},
};

const std::vector<Case> kFirefox = {
    {"isPlainHostName('www')", "boolean:true"},
    {"isPlainHostName('www.example.com')", "boolean:false"},
    {"isPlainHostName('::1')", "boolean:false"},
    {"isPlainHostName(1)", "boolean:true"},  // its text, "1"
    // The first address of any family.
    {"dnsResolve('www.example.com')", "string:2001:db8::1"},
    {"dnsResolve('v6only')", "string:2001:db8::2"},
    {"isResolvable('v6only')", "boolean:true"},
    // isInNet's name resolves to an IPv6 address first: not in an IPv4 network.
    {"isInNet('www.example.com', '192.0.2.0', '255.255.255.0')", "boolean:false"},
    {"myIpAddress()", "string:2001:db8::50"},
    {"typeof dnsResolveEx", "string:undefined"},
    {"typeof isResolvableEx", "string:undefined"},
    {"typeof myIpAddressEx", "string:undefined"},
    {"typeof sortIpAddressList", "string:undefined"},
    {"typeof isInNetEx", "string:undefined"},
    {"dnsResolveEx('www.example.com')", "threw ReferenceError"},
    {"sortIpAddressList('10.0.0.1')", "threw ReferenceError"},
};

void expectProfile(Profile profile, const std::vector<Case>& own) {
  Stage world;
  auto evaluator = makeEvaluator(world.options(profile));
  ASSERT_FALSE(evaluator->loadScript(std::string(kEvaluating)));
  expectAnswers(*evaluator, kCommon);
  expectAnswers(*evaluator, own);
  EXPECT_EQ(world.alerts, std::vector<std::string>{"hello"});
  EXPECT_TRUE(world.console.empty());
}

TEST(PacProfileTest, ChromiumHelpers) { expectProfile(Profile::chromium, kChromium); }

TEST(PacProfileTest, FirefoxHelpers) { expectProfile(Profile::firefox, kFirefox); }

TEST(PacProfileTest, DefaultEnvironmentHasNoBrowserHelper) {
  Stage world;
  Options options = world.options(Profile::tarnwick);
  options.resolver = [](const std::string&) { return std::optional<std::string>(); };
  auto evaluator = makeEvaluator(std::move(options));
  ASSERT_FALSE(evaluator->loadScript(std::string(kEvaluating)));
  expectAnswers(*evaluator, {
                                {"typeof alert", "string:undefined"},
                                {"typeof dnsResolveEx", "string:undefined"},
                                {"typeof convert_addr", "string:undefined"},
                                {"dnsResolve('nowhere')", "string:"},
                                {"isPlainHostName(1)", "boolean:true"},
                                {"shExpMatch('bb', '[ab]b')", "boolean:false"},
                            });
  // Its answer is converted, whatever FindProxyForURL returns.
  auto numbers = makeEvaluator(world.options(Profile::tarnwick));
  ASSERT_FALSE(numbers->loadScript("function FindProxyForURL() { return 5; }"));
  EXPECT_EQ(numbers->query("http://x/", "x").value, "5");
}

// A typed native reads no value that is not a string: its toString never runs.
TEST(PacProfileTest, TypedNativesConvertNothingElse) {
  Stage world;
  auto evaluator = makeEvaluator(world.options(Profile::chromium));
  ASSERT_FALSE(evaluator->loadScript(R"js(
    var converted = [];
    function named(name) {
      return {toString: function () { converted.push(name); return 'www.example.com'; }};
    }
    function FindProxyForURL(url, host) {
      converted = [];
      var out = [dnsResolve(named('a')), dnsResolveEx(named('b')), isResolvable(named('c')),
                 sortIpAddressList(named('d')), isInNetEx(named('e'), '10.0.0.0/8')];
      try { isPlainHostName(named('f')); } catch (e) { out.push(e.name); }
      // An untyped helper converts its argument as the language does.
      out.push(dnsDomainIs(named('g'), '.com'));
      return out.join(',') + ' converted ' + converted.join('');
    }
  )js"));
  const auto answer = evaluator->query("http://x/", "x");
  ASSERT_TRUE(answer.ok()) << answer.error->error.text();
  EXPECT_EQ(answer.value, ",,false,,,TypeError,true converted g");
  EXPECT_TRUE(world.asked->take().empty());
}

// shExpMatch builds its RegExp with the engine's own constructor and test,
// whatever the script made of the globals.
TEST(PacProfileTest, ShExpMatchIgnoresTheScriptsRegExp) {
  for (const Profile profile : {Profile::chromium, Profile::firefox}) {
    Stage world;
    auto evaluator = makeEvaluator(world.options(profile));
    ASSERT_FALSE(evaluator->loadScript(R"js(
      var Original = RegExp;
      Original.prototype.test = function () { return 'script'; };
      Original.prototype.exec = function () { return null; };
      RegExp = function () { throw 'the script RegExp'; };
      function FindProxyForURL(url, host) {
        return [shExpMatch('bb', '[ab]b'), shExpMatch('cb', '[ab]b'), shExpMatch('bb', '[ab]b'),
                shExpMatch(host, '(a|b)*')].join(',');
      }
    )js"));
    for (int question = 0; question < 2; ++question) {
      evaluator->beginQuestion();
      const auto answer = evaluator->query("http://x/", "abab");
      ASSERT_TRUE(answer.ok()) << answer.error->error.text();
      EXPECT_EQ(answer.value, "true,false,true,true");
    }
    // An invalid pattern is the engine's SyntaxError, uncaught here.
    ASSERT_FALSE(
        evaluator->loadScript("function FindProxyForURL() { return shExpMatch('a', '(');}"));
    const auto failed = evaluator->query("http://x/", "x");
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error->kind, FailureKind::query);
    EXPECT_TRUE(failed.error->error.text().starts_with("SyntaxError"))
        << failed.error->error.text();
  }
}

// ---- lookups ----

TEST(PacProfileTest, AtMostTwentyNamesAQuestion) {
  Addresses names;
  for (int i = 0; i < 30; ++i) {
    std::string address = "192.0.2.";
    address += std::to_string(i);
    std::string name = "h";
    name += std::to_string(i);
    names[name] = {address};
  }
  names["machine"] = {"192.0.2.200"};
  Stage world;
  auto evaluator = makeEvaluator(world.options(Profile::chromium, names));
  ASSERT_FALSE(evaluator->loadScript(R"js(
    function FindProxyForURL(url, host) {
      var out = [];
      for (var i = 0; i < +host; i++) out.push(dnsResolve('h' + i));
      out.push(dnsResolve('h0'), dnsResolveEx('h1'), isResolvable('h2'));  // known: answered
      out.push(isInNet('h29', '0.0.0.0', '0.0.0.0'), isResolvableEx('h28'), myIpAddress());
      return out.join(',');
    }
  )js"));
  std::string first20;
  for (int i = 0; i < 20; ++i) {
    first20 += "192.0.2.";
    first20 += std::to_string(i);
    first20 += ',';
  }
  struct Question {
    std::string host;
    std::string expected;
    std::size_t asked;
  };
  const std::vector<Question> questions = {
      // Twenty names asked; every later one fails unasked, the machine's name too.
      {"25", first20 + ",,,,,192.0.2.0,192.0.2.1,true,false,false,127.0.0.1", 20},
      // A new question asks afresh: 17 names, h29, h28 and the machine's.
      {"17",
       first20.substr(0, first20.find("192.0.2.17")) +
           "192.0.2.0,192.0.2.1,true,true,true,192.0.2.200",
       20},
  };
  for (const Question& q : questions) {
    evaluator->beginQuestion();
    const auto answer = evaluator->query("http://x/", q.host);
    ASSERT_TRUE(answer.ok()) << answer.error->error.text();
    EXPECT_EQ(answer.value, q.expected) << q.host;
    EXPECT_EQ(world.asked->take().size(), q.asked) << q.host;
  }
}

TEST(PacProfileTest, ResolverOfTheDefaultEnvironmentStandsIn) {
  Stage world;
  Options options = world.options(Profile::chromium);
  options.addressResolver = nullptr;
  options.resolver = [](const std::string& name) {
    return name == "one" ? std::optional<std::string>("192.0.2.1") : std::nullopt;
  };
  auto evaluator = makeEvaluator(std::move(options));
  ASSERT_FALSE(evaluator->loadScript(std::string(kEvaluating)));
  expectAnswers(*evaluator,
                {{"dnsResolveEx('one')", "string:192.0.2.1"}, {"dnsResolve('two')", "null:null"}});
}

// ---- myIpAddress ----

TEST(PacProfileTest, MyIpAddressOption) {
  for (const Profile profile : {Profile::chromium, Profile::firefox}) {
    Stage world;
    Options options = world.options(profile);
    options.myIpAddress = "192.0.2.99";
    auto evaluator = makeEvaluator(std::move(options));
    ASSERT_FALSE(evaluator->loadScript(std::string(kEvaluating)));
    expectAnswers(*evaluator, {{"myIpAddress()", "string:192.0.2.99"}});
    if (profile == Profile::chromium) {
      expectAnswers(*evaluator, {{"myIpAddressEx()", "string:192.0.2.99"}});
    }
    EXPECT_TRUE(world.asked->take().empty());
  }
}

// Loopback answers are never taken, so probes towards loopback targets
// show the order of the fallbacks: the machine's name, then the private
// targets, then 127.0.0.1.
TEST(PacProfileTest, MyIpAddressFallbacks) {
  struct Row {
    Profile profile;
    std::vector<std::string> machine;  // the machine's name's addresses
    std::string expected;              // myIpAddress() + ' ' + myIpAddressEx() in Chromium
  };
  const std::vector<Row> rows = {
      {Profile::chromium, {"2001:db8::5", "192.0.2.5"}, "192.0.2.5 2001:db8::5;192.0.2.5"},
      {Profile::chromium, {"2001:db8::5"}, "2001:db8::5 2001:db8::5"},
      // Loopback never; link-local only when nothing else is found.
      {Profile::chromium, {"127.0.1.1", "::1", "169.254.1.1", "192.0.2.6"}, "192.0.2.6 192.0.2.6"},
      {Profile::chromium, {"fe80::1", "169.254.1.1"}, "169.254.1.1 fe80::1;169.254.1.1"},
      {Profile::chromium, {"127.0.1.1"}, "127.0.0.1 "},
      {Profile::chromium, {}, "127.0.0.1 "},
      {Profile::firefox, {"2001:db8::5", "192.0.2.5"}, "2001:db8::5"},
      {Profile::firefox, {"127.0.1.1", "fe80::1", "192.0.2.7"}, "192.0.2.7"},
      {Profile::firefox, {"127.0.1.1"}, "127.0.0.1"},
  };
  for (const Row& row : rows) {
    Stage world;
    auto evaluator = makeEvaluator(world.options(row.profile, {{"machine", row.machine}}));
    ASSERT_FALSE(evaluator->loadScript(
        row.profile == Profile::chromium
            ? "function FindProxyForURL() { return myIpAddress() + ' ' + myIpAddressEx(); }"
            : "function FindProxyForURL() { return myIpAddress(); }"));
    const auto answer = evaluator->query("http://x/", "x");
    ASSERT_TRUE(answer.ok()) << answer.error->error.text();
    EXPECT_EQ(answer.value, row.expected);
    const std::vector<std::string> asked = world.asked->take();
    EXPECT_FALSE(asked.empty());
    for (const std::string& name : asked) {
      EXPECT_EQ(name, "machine");
    }
  }
}

// The order of the steps, with probes that answer as told.
TEST(PacProfileTest, CandidateSteps) {
  struct Row {
    std::map<std::string, std::string> probes;  // target -> local address
    std::vector<std::string> machine;
    std::vector<std::string> chromium;
    std::optional<std::string> firefox;
  };
  const AddressProbe targets{{"pub4", "pub6"}, {"priv1", "priv2"}};
  const std::vector<Row> rows = {
      // Both public probes count; the name is not asked then.
      {{{"pub4", "192.0.2.1"}, {"pub6", "2001:db8::1"}, {"priv1", "10.0.0.5"}},
       {"192.0.2.9"},
       {"192.0.2.1", "2001:db8::1"},
       "192.0.2.1"},
      {{{"pub6", "2001:db8::1"}}, {"192.0.2.9"}, {"2001:db8::1"}, "2001:db8::1"},
      // The name, when the public probes give nothing usable.
      {{{"pub4", "127.0.0.1"}, {"priv1", "10.0.0.5"}}, {"192.0.2.9"}, {"192.0.2.9"}, "192.0.2.9"},
      // Then the private probes.
      {{{"priv1", "10.0.0.5"}, {"priv2", "fd00::5"}}, {"::1"}, {"10.0.0.5", "fd00::5"}, "10.0.0.5"},
      // A link-local public answer loses to a later step's usable one.
      {{{"pub4", "169.254.0.1"}, {"priv2", "10.0.0.7"}}, {}, {"10.0.0.7"}, "10.0.0.7"},
      {{{"pub4", "169.254.0.1"}, {"priv2", "fe80::7"}},
       {},
       {"169.254.0.1", "fe80::7"},
       "169.254.0.1"},
      {{{"pub4", "0.0.0.0"}, {"pub6", "::"}, {"priv1", "::ffff:127.0.0.1"}}, {}, {}, std::nullopt},
      // Each address once.
      {{{"pub4", "192.0.2.1"}, {"pub6", "192.0.2.1"}}, {}, {"192.0.2.1"}, "192.0.2.1"},
  };
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Row& row = rows[i];
    const local::Probe probe = [&row](const std::string& target) -> std::optional<std::string> {
      const auto found = row.probes.find(target);
      return found == row.probes.end() ? std::nullopt : std::optional<std::string>(found->second);
    };
    const local::NameAddresses name = [&row] { return row.machine; };
    EXPECT_EQ(local::chromiumCandidates(targets, probe, name), row.chromium) << i;
    EXPECT_EQ(local::firefoxAddress(targets, probe, name), row.firefox) << i;
  }
  EXPECT_EQ(local::preferringIpv4({"2001:db8::1", "192.0.2.1"}), "192.0.2.1");
  EXPECT_EQ(local::preferringIpv4({"2001:db8::1"}), "2001:db8::1");
  EXPECT_EQ(local::preferringIpv4({}), "127.0.0.1");
}

// In a network namespace of its own, with one address of its own and a
// route through loopback: the probe finds that address. Runs this program
// again under `unshare -rn`; skipped where that is not allowed.
constexpr const char* kInNamespace = "TARNWICK_TEST_IN_NAMESPACE";

TEST(PacProfileTest, ProbeInANetworkNamespace) {
  if (std::getenv(kInNamespace) != nullptr) {
    // The routed target gives the namespace's address; the one without a
    // route gives nothing, and the machine's name is the answer.
    EXPECT_EQ(net::localAddressTowards("198.51.100.1"), "192.0.2.1");
    EXPECT_EQ(net::localAddressTowards("203.0.113.1"), std::nullopt);
    // The machine's name: Chromium takes its IPv4 address, Firefox its first.
    const std::vector<std::tuple<Profile, std::string, std::string>> rows = {
        {Profile::chromium, "198.51.100.1", "192.0.2.1"},
        {Profile::chromium, "203.0.113.1", "192.0.2.50"},
        {Profile::firefox, "198.51.100.1", "192.0.2.1"},
        {Profile::firefox, "203.0.113.1", "2001:db8::50"},
    };
    for (const auto& [profile, target, expected] : rows) {
      Stage world;
      Options options = world.options(profile);
      options.probe = AddressProbe{{target}, {}};
      auto evaluator = makeEvaluator(std::move(options));
      ASSERT_FALSE(evaluator->loadScript("function FindProxyForURL() { return myIpAddress(); }"));
      EXPECT_EQ(evaluator->query("http://x/", "x").value, expected) << target;
    }
    return;
  }
  if (std::system("unshare -rn true >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "no network namespace can be made here";
  }
  char self[4096] = {};
  const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(length, 0);
  const std::string command =
      std::string("unshare -rn sh -c 'ip link set lo up && ip addr add 192.0.2.1/32 dev lo && ") +
      "ip route add 198.51.100.0/24 dev lo src 192.0.2.1 || exit 77; " + kInNamespace + "=1 exec " +
      self + " --gtest_filter=PacProfileTest.ProbeInANetworkNamespace'";
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) {
    GTEST_SKIP() << "the namespace's address or route cannot be set";
  }
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// ---- the answer, alert, the trace ----

TEST(PacProfileTest, AnswerMustBeAString) {
  struct Row {
    std::string returned;
    std::optional<std::string> answer;  // nothing: the failure
  };
  const std::vector<Row> rows = {
      {"'DIRECT'", "DIRECT"},
      {"''", ""},
      {"5", std::nullopt},
      {"null", std::nullopt},
      {"undefined", std::nullopt},
      {"new String('DIRECT')", std::nullopt},
      {"{toString: function () { return 'DIRECT'; }}", std::nullopt},
      {"['DIRECT']", std::nullopt},
  };
  for (const Profile profile : {Profile::chromium, Profile::firefox}) {
    for (const Row& row : rows) {
      Stage world;
      auto evaluator = makeEvaluator(world.options(profile));
      ASSERT_FALSE(
          evaluator->loadScript("function FindProxyForURL() { return " + row.returned + "; }"));
      const auto answer = evaluator->query("http://x/", "x");
      if (row.answer) {
        ASSERT_TRUE(answer.ok()) << row.returned;
        EXPECT_EQ(answer.value, *row.answer);
      } else {
        ASSERT_FALSE(answer.ok()) << row.returned;
        EXPECT_EQ(answer.error->kind, FailureKind::query);
        EXPECT_EQ(answer.error->error.text(), "FindProxyForURL did not return a string");
      }
    }
  }
  Stage world;
  auto evaluator = makeEvaluator(world.options(Profile::chromium));
  ASSERT_FALSE(evaluator->loadScript("function FindProxyForURLEx() { return 'DIRECT'; }"));
  const auto missing = evaluator->query("http://x/", "x");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error->error.text(), "FindProxyForURL is not defined");
  // A helper that is not there is the usual ReferenceError.
  auto firefox = makeEvaluator(world.options(Profile::firefox));
  ASSERT_FALSE(firefox->loadScript("function FindProxyForURL() { return myIpAddressEx(); }"));
  const auto absent = firefox->query("http://x/", "x");
  ASSERT_FALSE(absent.ok());
  EXPECT_EQ(absent.error->error.text(), "ReferenceError: 'myIpAddressEx' is not defined");
}

TEST(PacProfileTest, AlertTexts) {
  const std::string script = R"js(
    function FindProxyForURL() {
      alert('one');
      alert(2, 'ignored');
      alert({toString: function () { return 'three'; }});
      alert();
      return 'DIRECT';
    }
  )js";
  const std::vector<std::string> expected = {"one", "2", "three", "undefined"};
  for (const Profile profile : {Profile::chromium, Profile::firefox}) {
    Stage world;
    auto evaluator = makeEvaluator(world.options(profile));
    ASSERT_FALSE(evaluator->loadScript(script));
    ASSERT_TRUE(evaluator->query("http://x/", "x").ok());
    EXPECT_EQ(world.alerts, expected);
    EXPECT_TRUE(world.console.empty());
    // Without a sink of their own, the texts are console lines.
    Stage plain;
    Options options = plain.options(profile);
    options.alert = nullptr;
    auto toConsole = makeEvaluator(std::move(options));
    ASSERT_FALSE(toConsole->loadScript(script));
    ASSERT_TRUE(toConsole->query("http://x/", "x").ok());
    EXPECT_EQ(plain.console, expected);
  }
}

std::string describe(const TraceValue& value) {
  switch (value.kind) {
    case TraceValue::Kind::null:
      return "null";
    case TraceValue::Kind::boolean:
      return value.boolean ? "true" : "false";
    case TraceValue::Kind::number:
      return std::to_string(static_cast<long long>(value.number));
    case TraceValue::Kind::text:
      return "'" + value.text + "'";
  }
  return "?";
}

TEST(PacProfileTest, Trace) {
  Stage world;
  Options options = world.options(Profile::chromium);
  std::vector<std::string> calls;
  options.trace = [&calls](const TraceCall& call) {
    std::string line = std::string(call.name) + "(";
    for (std::size_t i = 0; i < call.arguments.size(); ++i) {
      line += (i > 0 ? ", " : "") + describe(call.arguments[i]);
    }
    calls.push_back(line + ") = " + describe(call.result));
  };
  auto evaluator = makeEvaluator(std::move(options));
  ASSERT_FALSE(evaluator->loadScript(R"js(
    function FindProxyForURL(url, host) {
      dnsResolve('nowhere');
      dnsResolve(5);
      dnsResolveEx('v6only');
      alert('not traced');
      console.log('nor this');
      try { isPlainHostName(1); } catch (e) {}
      try { shExpMatch('a', '('); } catch (e) {}
      shExpMatch('bb', '[ab]b');
      shExpMatch('www.example.com', '*.com');
      isInNetEx('10.0.0.1');
      dnsDomainLevels('a.b');
      return 'DIRECT';
    }
  )js"));
  ASSERT_TRUE(evaluator->query("http://x/", "x").ok());
  const std::vector<std::string> expected = {
      "dnsResolve('nowhere') = null",
      "dnsResolve(null) = null",
      "dnsResolveEx('v6only') = '2001:db8::2'",
      "shExpMatch('bb', '[ab]b') = true",
      "shExpMatch('www.example.com', '*.com') = true",
      "isInNetEx('10.0.0.1', null) = null",
      "dnsDomainLevels('a.b') = 1",
  };
  EXPECT_EQ(calls, expected);
}

// A script's compiled form serves every profile: kept in one, run in another.
TEST(PacProfileTest, CompiledFormsAcrossProfiles) {
  const std::string script =
      "function FindProxyForURL(url, host) { return typeof alert + ' ' + "
      "(typeof dnsResolveEx) + ' ' + shExpMatch(host, '[ab]b'); }";
  const std::vector<std::pair<Profile, std::string>> rows = {
      {Profile::tarnwick, "undefined undefined false"},
      {Profile::chromium, "function function true"},
      {Profile::firefox, "function undefined true"},
      {Profile::chromium, "function function true"},
  };
  char pattern[] = "/tmp/tarnwick_profile_XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string directory = pattern;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    Stage world;
    Options options = world.options(rows[i].first);
    options.compiledCache.directory = directory;
    auto evaluator = makeEvaluator(std::move(options));
    ASSERT_FALSE(evaluator->loadScript(script));
    EXPECT_EQ(evaluator->ranCompiled(), i > 0) << i;
    EXPECT_EQ(evaluator->query("http://x/", "bb").value, rows[i].second) << i;
  }
  std::filesystem::remove_all(directory);
}

// ---- what a question costs ----

// The processor time of the whole process (the engine runs on a thread of
// its own), which other work on the machine disturbs less than the clock.
double processMicroseconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  constexpr double kMicro = 1e6;
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * kMicro +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

// Questions to the one script in each profile, asked round after round in
// turn, so that whatever else the machine does weighs on all alike; each
// profile's best round, in processor microseconds a question.
std::vector<double> microsecondsAQuestion(const std::vector<Profile>& profiles,
                                          const std::string& text, int count, int rounds) {
  std::vector<Stage> stages(profiles.size());
  std::vector<std::unique_ptr<Evaluator>> evaluators;
  for (std::size_t i = 0; i < profiles.size(); ++i) {
    Options options = stages[i].options(profiles[i]);
    options.resolver = [](const std::string&) { return std::optional<std::string>("192.0.2.1"); };
    evaluators.push_back(makeEvaluator(std::move(options)));
    EXPECT_FALSE(evaluators.back()->loadScript(text));
  }
  std::vector<double> best(profiles.size(), 0);
  for (int round = 0; round < rounds; ++round) {
    for (std::size_t i = 0; i < profiles.size(); ++i) {
      const double start = processMicroseconds();
      for (int question = 0; question < count; ++question) {
        evaluators[i]->beginQuestion();
        EXPECT_TRUE(evaluators[i]->query("http://www.example.com/a", "www.example.com").ok());
      }
      const double spent = (processMicroseconds() - start) / count;
      best[i] = round == 0 ? spent : std::min(best[i], spent);
    }
  }
  return best;
}

// Run by hand: TARNWICK_TEST_ENGINE=… pac_profile_test
// --gtest_also_run_disabled_tests --gtest_filter='*Cost*'. Prints each
// profile's processor time a question on a corpus script of thousands of
// shExpMatch calls, and its ratio to the default environment's.
TEST(PacProfileTest, DISABLED_Cost) {
  std::ifstream in(std::string(TARNWICK_CORPUS) + "/jtechpro__yoyo.pac", std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  const std::string text = s.str();
  ASSERT_FALSE(text.empty());
  const int count = testing_support::onSpiderMonkey() ? 200 : 20;
  const std::vector<double> best = microsecondsAQuestion(
      {Profile::tarnwick, Profile::chromium, Profile::firefox}, text, count, 25);
  std::printf("default %.1f us, chromium %.1f us (%.3f), firefox %.1f us (%.3f)\n", best[0],
              best[1], best[1] / best[0], best[2], best[2] / best[0]);
}

}  // namespace
}  // namespace platform::pac
