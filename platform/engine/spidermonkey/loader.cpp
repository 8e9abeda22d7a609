#include "platform/engine/spidermonkey/loader.h"

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/types.h>
#include <unistd.h>

#include <optional>

#include "platform/engine/spidermonkey/engine_module.h"
#include "platform/error/error.h"

#if defined(__APPLE__)
#include <mach-o/dyld.h>
#endif

#include <array>
#include <atomic>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#if defined(TARNWICK_SPIDERMONKEY_MODULE) && defined(__ELF__)
// The module's place as the installed package knows it: defined by the small
// object the package links into a program beside libbrisling.a (its
// install step writes the prefix into it), and absent (null) everywhere
// else: the programs and libbrisling.so find the module beside themselves.
namespace brisling::detail {
// NOLINTNEXTLINE(readability-identifier-naming): the package's object defines this name
[[gnu::weak]] extern const char* const spiderMonkeyModuleFile;
}  // namespace brisling::detail
#define TARNWICK_PACKAGE_PLACE 1
#endif

namespace platform::engine {

namespace {

// True once the SpiderMonkey module was mapped into the process.
std::atomic<bool> moduleMapped{false};

#if defined(TARNWICK_SPIDERMONKEY_MODULE)

constexpr std::string_view kNotLoaded = "the SpiderMonkey engine could not be loaded: ";
constexpr std::string_view kNotFound = "its module was not found";
// The environment variable that names the module's file, in place of every
// other place.
constexpr const char* kModuleVariable = "TARNWICK_SPIDERMONKEY_MODULE";
constexpr std::string_view kLookedFor = " (looked for ";
constexpr std::string_view kCanNameIt = " can name it)";
constexpr std::string_view kWrongModule = "its module was built for another version of tarnwick";

// The file that holds this code: the program, or the shared library.
std::string thisModule() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<const void*>(&thisModule), &info) != 0 && info.dli_fname != nullptr) {
    std::array<char, PATH_MAX> resolved{};
    if (realpath(info.dli_fname, resolved.data()) != nullptr) {
      return resolved.data();
    }
  }
#if defined(__linux__)
  std::array<char, PATH_MAX> exe{};
  const ssize_t length = readlink("/proc/self/exe", exe.data(), exe.size() - 1);
  if (length > 0) {
    return std::string(exe.data(), static_cast<std::size_t>(length));
  }
#elif defined(__APPLE__)
  std::array<char, PATH_MAX> exe{};
  auto size = static_cast<std::uint32_t>(exe.size());
  if (_NSGetExecutablePath(exe.data(), &size) == 0) {
    std::array<char, PATH_MAX> resolved{};
    if (realpath(exe.data(), resolved.data()) != nullptr) {
      return resolved.data();
    }
  }
#endif
  return {};
}

/// Where the module is looked for, in order: the file the environment
/// names, alone when it is set; else the place the installed package gave a
/// program linked with the static library, the directories beside the
/// program or library holding this code, and the directory this build
/// installs it to.
std::vector<std::string> candidates() {
  std::vector<std::string> out;
  // NOLINTNEXTLINE(concurrency-mt-unsafe): the environment is only read
  if (const char* named = std::getenv(kModuleVariable); named != nullptr && *named != '\0') {
    out.emplace_back(named);
    return out;
  }
#if defined(TARNWICK_PACKAGE_PLACE)
  if (&brisling::detail::spiderMonkeyModuleFile != nullptr &&
      brisling::detail::spiderMonkeyModuleFile != nullptr) {
    out.emplace_back(brisling::detail::spiderMonkeyModuleFile);
  }
#endif
  const std::string self = thisModule();
  const std::size_t slash = self.rfind('/');
  if (slash != std::string::npos) {
    const std::string dir = self.substr(0, slash + 1);
    for (const char* below : {"tarnwick/", "lib/tarnwick/", "../lib/tarnwick/"}) {
      out.push_back(dir + below + TARNWICK_SPIDERMONKEY_MODULE);
    }
  }
  out.push_back(std::string(TARNWICK_ENGINE_INSTALL_DIR "/") + TARNWICK_SPIDERMONKEY_MODULE);
  return out;
}

/// "its module was not found (looked for A, B; TARNWICK_SPIDERMONKEY_MODULE
/// can name it)": where to put it, or how to say where it is.
std::string notFound(const std::vector<std::string>& looked) {
  std::string text(kNotFound);
  text += kLookedFor;
  for (std::size_t i = 0; i < looked.size(); ++i) {
    text += i == 0 ? "" : ", ";
    text += looked[i];
  }
  text += "; ";
  text += kModuleVariable;
  text += kCanNameIt;
  return text;
}

template <typename Function>
bool find(void* handle, const char* name, Function& function) {
  void* found = dlsym(handle, name);
  function = reinterpret_cast<Function>(found);
  return found != nullptr;
}

Outcome<const EngineModule*> load() {
  void* handle = nullptr;
  std::string firstError;
  for (const std::string& path : candidates()) {
    if (access(path.c_str(), F_OK) != 0) {
      continue;
    }
    handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle != nullptr) {
      // From here on the process holds the library, whatever comes next.
      moduleMapped.store(true, std::memory_order_release);
      break;
    }
    if (firstError.empty()) {
      const char* reason = dlerror();
      firstError = reason != nullptr ? reason : path;
    }
  }
  if (handle == nullptr) {
    return {nullptr, Error(std::string(kNotLoaded) +
                           (firstError.empty() ? notFound(candidates()) : firstError))};
  }
  static EngineModule module{};
  int (*abi)() = nullptr;
  const bool complete =
      find(handle, "tarnwick_engine_module_abi", abi) &&
      find(handle, "tarnwick_engine_name", module.name) &&
      find(handle, "tarnwick_engine_version", module.version) &&
      find(handle, "tarnwick_engine_create", module.create) &&
      find(handle, "tarnwick_engine_compiled_identity", module.compiledIdentity) &&
      find(handle, "tarnwick_engine_load", module.load) &&
      find(handle, "tarnwick_engine_load_keeping", module.loadKeeping) &&
      find(handle, "tarnwick_engine_load_compiled", module.loadCompiled) &&
      find(handle, "tarnwick_engine_call_global", module.callGlobal) &&
      find(handle, "tarnwick_engine_interrupt", module.interrupt) &&
      find(handle, "tarnwick_engine_hold_no_more", module.holdNoMore) &&
      find(handle, "tarnwick_engine_destroy", module.destroy);
  if (!complete || abi() != TARNWICK_ENGINE_MODULE_ABI) {
    // Never unloaded: a module, once mapped, may have started threads.
    return {nullptr, Error(std::string(kNotLoaded) + std::string(kWrongModule))};
  }
  return {&module, std::nullopt};
}

#endif

}  // namespace

bool spiderMonkeyBuilt() noexcept {
#if defined(TARNWICK_SPIDERMONKEY_MODULE)
  return true;
#else
  return false;
#endif
}

bool spiderMonkeyMapped() noexcept { return moduleMapped.load(std::memory_order_acquire); }

const Outcome<const EngineModule*>& spiderMonkey() {
#if defined(TARNWICK_SPIDERMONKEY_MODULE)
  static const Outcome<const EngineModule*> loaded = load();
#else
  static const Outcome<const EngineModule*> loaded{
      nullptr, Error(std::string("this build has no SpiderMonkey engine"))};
#endif
  return loaded;
}

}  // namespace platform::engine
