// Compiled entries that this cache did not seal: whatever bytes lie at an
// entry's name, the check hands an engine only what was sealed with the
// directory's key, and a load from such bytes runs the script's own text.
//
// The first byte of an input chooses how its other bytes become the entry:
//   0: as they are;
//   1: a genuine entry with the bytes XORed into it from its start (any
//      change to head, payload or seal);
//   2: a genuine entry's head and seal around the bytes as its payload (and
//      the head's size made to fit);
//   3: the bytes as a payload, sealed as a genuine entry is, but under a
//      key made of the input's first 32 bytes.
// Each entry is checked on both engines' formats (Duktape's and
// SpiderMonkey's heads), and then loaded by a real Duktape evaluator, and
// by SpiderMonkey where the build has it: the check must refuse every entry
// that differs from the genuine one, and the load must run from a kept form
// exactly when the entry is the genuine one, and answer as the script does.
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ios>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "compiled.h"
#include "platform/pac/options.h"
#include "platform/pac/pac.h"
#include "platform/store/digest.h"

namespace {

namespace pac = platform::pac;
namespace store = platform::store;

constexpr std::string_view kScript =
    "var hosts = {'a.example': 1, 'b.example': 2};\n"
    "function FindProxyForURL(url, host) {\n"
    "  return hosts[host] ? 'PROXY p' + hosts[host] + '.example:8080' : 'DIRECT';\n"
    "}\n";
constexpr std::string_view kAnswer = "PROXY p2.example:8080";
constexpr std::string_view kCheckIdentity = "fuzz";

/// The cache directory of this process, removed when it ends.
class Scratch {
 public:
  Scratch() {
    const char* dir = std::getenv("TMPDIR");
    std::string pattern =
        std::string(dir != nullptr ? dir : "/tmp") + "/tarnwick_compiled_fuzz.XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
      __builtin_trap();
    }
    path_ = pattern;
  }
  ~Scratch() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  Scratch(Scratch&&) = delete;
  Scratch& operator=(Scratch&&) = delete;

  [[nodiscard]] const std::string& path() const { return path_; }

 private:
  std::string path_;
};

const Scratch& scratch() {
  static const Scratch dir;
  return dir;
}

// The check alone and the engines' loads each have a cache directory of their own.
constexpr std::string_view kChecked = "/checked";
constexpr std::string_view kLoaded = "/loaded";

pac::CompiledCache cache(std::string_view which) {
  pac::CompiledCache settings;
  settings.directory = scratch().path() + std::string(which);
  return settings;
}

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void put(const std::string& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string entryPath(std::string_view which, std::string_view engine) {
  return scratch().path() + std::string(which) + "/compiled/" + std::string(engine) + "-" +
         store::hex(store::sha256(kScript));
}

/// The head (through its blank line) and the seal of `entry`, around its payload.
struct Parts {
  std::string head;
  std::string payload;
  std::string seal;
};

Parts partsOf(const std::string& entry) {
  const std::size_t headEnd = entry.find("\n\n") + 2;
  const std::size_t sizeAt = entry.rfind("\nsize ", headEnd) + 6;
  const std::size_t size = std::stoul(entry.substr(sizeAt, headEnd - 2 - sizeAt));
  return {entry.substr(0, headEnd), entry.substr(headEnd, size), entry.substr(headEnd + size)};
}

std::string withSize(std::string head, std::size_t size) {
  const std::size_t sizeAt = head.rfind("\nsize ") + 6;
  head.replace(sizeAt, head.size() - 2 - sizeAt, std::to_string(size));
  return head;
}

/// The entry an input makes of `genuine`.
std::string entryFrom(std::uint8_t mode, std::string_view bytes, const std::string& genuine) {
  switch (mode % 4) {
    case 1: {
      std::string changed = genuine;
      for (std::size_t i = 0; i < bytes.size() && i < changed.size(); ++i) {
        changed[i] = static_cast<char>(changed[i] ^ bytes[i]);
      }
      return changed;
    }
    case 2: {
      const Parts parts = partsOf(genuine);
      return withSize(parts.head, bytes.size()) + std::string(bytes) + parts.seal;
    }
    case 3: {
      const Parts parts = partsOf(genuine);
      const std::string_view key = bytes.substr(0, std::min<std::size_t>(32, bytes.size()));
      const std::string sealed = withSize(parts.head, bytes.size()) + std::string(bytes);
      return sealed + "mac " + store::hex(store::hmacSha256(key, sealed)) + "\n";
    }
    default:
      return std::string(bytes);
  }
}

/// A genuine entry of the script in `engine`'s format, made once for the
/// check alone.
const std::string& genuine(std::string_view engine) {
  static std::string duktape;
  static std::string spidermonkey;
  std::string& made = engine == "duktape" ? duktape : spidermonkey;
  if (made.empty()) {
    // A payload of bytes no engine reads: the check alone sees them.
    const pac::CompiledEntry entry(cache(kChecked), engine, std::string(kCheckIdentity), kScript);
    entry.keep("compiled form of the script\n\n\nmac \n");
    made = slurp(entryPath(kChecked, engine));
    if (made.empty()) {
      __builtin_trap();
    }
  }
  return made;
}

/// An evaluator on `engine`, or nothing when this build does not have it.
std::unique_ptr<pac::Evaluator> evaluator(pac::EngineChoice engine) {
  pac::Options options;
  options.engine = engine;
  options.compiledCache = cache(kLoaded);
  options.console = [](std::string_view) {};
  options.resolver = [](const std::string&) { return std::optional<std::string>(); };
  options.hostName = [] { return std::optional<std::string>("fuzzhost"); };
  options.clock = [] { return std::int64_t{1'700'000'000}; };
  options.scriptTime = std::chrono::seconds(10);
  auto created = pac::Evaluator::create(std::move(options));
  return created.ok() ? std::move(created.value) : nullptr;
}

/// Loads the script on `engine` from `entry` at its name: it runs from a
/// kept form exactly when `entry` is `expected`, and answers as itself.
void load(pac::EngineChoice engine, std::string_view name, const std::string& entry,
          const std::string& expected) {
  const std::unique_ptr<pac::Evaluator> loader = evaluator(engine);
  if (loader == nullptr) {
    return;  // not in this build
  }
  put(entryPath(kLoaded, name), entry);
  if (loader->loadScript(std::string(kScript))) {
    __builtin_trap();
  }
  if (loader->ranCompiled() != (entry == expected)) {
    __builtin_trap();
  }
  if (loader->query("http://b.example/", "b.example").value != kAnswer) {
    __builtin_trap();
  }
}

/// The entry the engine itself keeps for the script (compiled now when missing).
std::string kept(pac::EngineChoice engine, std::string_view name) {
  const std::string path = entryPath(kLoaded, name);
  std::string entry = slurp(path);
  if (entry.empty()) {
    const std::unique_ptr<pac::Evaluator> loader = evaluator(engine);
    if (loader == nullptr || loader->loadScript(std::string(kScript))) {
      return {};
    }
    entry = slurp(path);
  }
  return entry;
}

}  // namespace

// The entry point libFuzzer calls, by its fixed name.
// NOLINTNEXTLINE(readability-identifier-naming)
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) {
    return 0;
  }
  const std::uint8_t mode = data[0];
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);

  // The check alone, on both engines' formats.
  for (const std::string_view engine :
       {std::string_view("duktape"), std::string_view("spidermonkey")}) {
    const std::string& made = genuine(engine);
    const std::string entry = entryFrom(mode, bytes, made);
    put(entryPath(kChecked, engine), entry);
    const pac::CompiledEntry check(cache(kChecked), engine, std::string(kCheckIdentity), kScript);
    if (entry == made ? check.kept() != partsOf(made).payload : !check.kept().empty()) {
      __builtin_trap();
    }
  }

  // Real loads: the engine's own entry, changed as the input says.
  struct Engine {
    pac::EngineChoice choice;
    std::string_view name;
  };
  for (const Engine engine : {Engine{pac::EngineChoice::duktape, "duktape"},
                              Engine{pac::EngineChoice::spidermonkey, "spidermonkey"}}) {
    static std::string duktapeEntry;
    static std::string spiderMonkeyEntry;
    std::string& own = engine.name == "duktape" ? duktapeEntry : spiderMonkeyEntry;
    if (own.empty()) {
      own = kept(engine.choice, engine.name);
      if (own.empty()) {
        continue;  // not in this build
      }
    }
    load(engine.choice, engine.name, entryFrom(mode, bytes, own), own);
  }
  return 0;
}
