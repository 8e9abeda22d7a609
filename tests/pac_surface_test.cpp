// The built-ins a script sees, on Duktape and on SpiderMonkey side by side:
// every global and every own property of the language's standard objects
// and their prototypes is the same on both, but for the few that the README
// names (The script environment); the language's own are all there, and
// what one engine adds beyond it is not.
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/pac/options.h"
#include "platform/pac/pac.h"
#include "support/engines.h"

namespace platform::pac {
namespace {

// Answers, for the host `global` or the path of a standard object
// (`Array.prototype`), the names of its own properties, sorted, joined by
// commas; `absent` for a path that leads nowhere.
constexpr std::string_view kProbe = R"js(
var global = this;
function FindProxyForURL(url, host) {
  var path = host.split("."), value = global;
  for (var i = path[0] === "global" ? 1 : 0; i < path.length; i++) {
    if (value === undefined || value === null) {
      return "absent";
    }
    value = value[path[i]];
  }
  if (value === undefined || value === null) {
    return "absent";
  }
  return Object.getOwnPropertyNames(value).sort().join(",");
}
)js";

// The objects compared.
const std::vector<std::string> kObjects = [] {
  std::vector<std::string> out{"global", "Math", "JSON"};
  for (const char* constructor :
       {"Object", "Function", "Array", "String", "Number", "Boolean", "Date", "RegExp", "Error",
        "EvalError", "RangeError", "ReferenceError", "SyntaxError", "TypeError", "URIError"}) {
    out.emplace_back(constructor);
    out.push_back(std::string(constructor) + ".prototype");
  }
  return out;
}();

// What stays different, each on one engine only.
struct Kept {
  std::string_view engine;
  std::string_view object;
  std::string_view name;
};
const std::vector<Kept> kKept = [] {
  std::vector<Kept> out = {
      // Scripts use it to set finalizers, and answer with it today.
      {"duktape", "global", "Duktape"},
      // Duktape's error line, which the reasons of a failure read.
      {"duktape", "Error.prototype", "fileName"},
      {"duktape", "Error.prototype", "lineNumber"},
      // The language's: RegExp.prototype is a RegExp itself, and this one
      // cannot be deleted.
      {"duktape", "RegExp.prototype", "lastIndex"},
  };
  // SpiderMonkey's regular expressions take their fast path only while
  // RegExp.prototype is untouched; its legacy statics cannot be deleted.
  for (const char* name : {"compile", "dotAll", "hasIndices", "sticky", "unicode"}) {
    out.push_back({"spidermonkey", "RegExp.prototype", name});
  }
  for (const char* name :
       {"$&", "$'", "$+", "$1", "$2", "$3", "$4", "$5", "$6", "$7", "$8", "$9", "$_", "$`", "input",
        "lastMatch", "lastParen", "leftContext", "rightContext"}) {
    out.push_back({"spidermonkey", "RegExp", name});
  }
  return out;
}();

std::set<std::string> split(const std::string& list) {
  std::set<std::string> out;
  std::istringstream in(list);
  for (std::string name; std::getline(in, name, ',');) {
    out.insert(name);
  }
  return out;
}

using Surface = std::map<std::string, std::set<std::string>>;

// Every object's names on `engine`.
Surface surfaceOf(EngineChoice choice) {
  Options options;
  options.engine = choice;
  options.console = [](std::string_view) {};
  auto created = Evaluator::create(std::move(options));
  EXPECT_TRUE(created.ok());
  Surface out;
  if (!created.ok()) {
    return out;
  }
  Evaluator& evaluator = *created.value;
  EXPECT_FALSE(evaluator.loadScript(std::string(kProbe)).has_value());
  for (const std::string& object : kObjects) {
    auto answer = evaluator.query("http://example.com/", object);
    EXPECT_FALSE(answer.error.has_value()) << object;
    out[object] = split(answer.value);
  }
  return out;
}

// Each engine's, read once.
const Surface& duktapeSurface() {
  static const Surface surface = surfaceOf(EngineChoice::duktape);
  return surface;
}

const Surface& spiderMonkeySurface() {
  static const Surface surface = surfaceOf(EngineChoice::spidermonkey);
  return surface;
}

// The engines this build has, by name.
std::vector<std::pair<std::string, const Surface*>> engines() {
  std::vector<std::pair<std::string, const Surface*>> out{{"duktape", &duktapeSurface()}};
  if (testing_support::kSpiderMonkey) {
    out.emplace_back("spidermonkey", &spiderMonkeySurface());
  }
  return out;
}

std::string joined(const std::set<std::string>& names) {
  std::string out;
  for (const std::string& name : names) {
    out += out.empty() ? "" : ",";
    out += name;
  }
  return out;
}

TEST(PacSurfaceTest, SameOnBothEngines) {
  if (!testing_support::kSpiderMonkey) {
    GTEST_SKIP() << "this build has no SpiderMonkey engine";
  }
  for (const std::string& object : kObjects) {
    std::set<std::string> onlyDuktape;
    std::set<std::string> onlySpiderMonkey;
    const std::set<std::string>& duktape = duktapeSurface().at(object);
    const std::set<std::string>& spidermonkey = spiderMonkeySurface().at(object);
    for (const std::string& name : duktape) {
      if (spidermonkey.count(name) == 0) {
        onlyDuktape.insert(name);
      }
    }
    for (const std::string& name : spidermonkey) {
      if (duktape.count(name) == 0) {
        onlySpiderMonkey.insert(name);
      }
    }
    std::set<std::string> keptDuktape;
    std::set<std::string> keptSpiderMonkey;
    for (const Kept& kept : kKept) {
      if (kept.object == object) {
        (kept.engine == "duktape" ? keptDuktape : keptSpiderMonkey).emplace(kept.name);
      }
    }
    EXPECT_EQ(joined(onlyDuktape), joined(keptDuktape)) << object << " on Duktape alone";
    EXPECT_EQ(joined(onlySpiderMonkey), joined(keptSpiderMonkey))
        << object << " on SpiderMonkey alone";
  }
}

TEST(PacSurfaceTest, TheLanguageIsThereAndNothingBeyondIt) {
  struct Case {
    std::string_view object;
    std::string_view name;
    bool present;
  };
  const std::vector<Case> cases = {
      // ECMAScript 5's own (and what both engines had before, which stays).
      {"global", "parseInt", true},
      {"global", "escape", true},
      {"global", "JSON", true},
      {"global", "console", true},
      {"Object", "getOwnPropertyNames", true},
      {"Object", "defineProperty", true},
      {"Function.prototype", "bind", true},
      {"Function.prototype", "toString", true},
      {"Array", "isArray", true},
      {"Array.prototype", "indexOf", true},
      {"Array.prototype", "reduceRight", true},
      {"String.prototype", "trim", true},
      {"String.prototype", "substr", true},
      {"String.prototype", "startsWith", true},
      {"Date.prototype", "toISOString", true},
      {"Math", "log2", true},
      // Duktape's own.
      {"global", "Buffer", false},
      {"global", "CBOR", false},
      {"global", "TextEncoder", false},
      {"global", "performance", false},
      // SpiderMonkey's, of later editions.
      {"global", "Map", false},
      {"global", "Promise", false},
      {"global", "Intl", false},
      {"global", "InternalError", false},
      {"Object", "values", false},
      {"Array", "from", false},
      {"Array.prototype", "includes", false},
      {"Array.prototype", "find", false},
      {"String.prototype", "padStart", false},
      {"String.prototype", "trimStart", false},
      {"String.prototype", "anchor", false},
      {"Function.prototype", "caller", false},
      {"Math", "cosh", false},
  };
  for (const auto& [engine, surface] : engines()) {
    for (const Case& c : cases) {
      const std::set<std::string>& names = surface->at(std::string(c.object));
      EXPECT_EQ(names.count(std::string(c.name)) != 0, c.present)
          << c.object << "." << c.name << " on " << engine;
    }
  }
}

}  // namespace
}  // namespace platform::pac
