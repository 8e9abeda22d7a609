// tarnwick: prints, as one line of JSON, the proxy that a PAC script chooses for a URL.
#include <unistd.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <csignal>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "brisling/brisling.h"
#include "platform/flag/flag.h"
#include "platform/json/json.h"
#include "platform/url/url.h"
#include "tarnwick/write_all.h"

namespace {

using tarnwick::writeAll;

// The two option values, set once during start-up.
std::string pacFile;
std::string url;

constexpr std::string_view kProgramName = "tarnwick";  // when the argument vector is empty
constexpr std::string_view kPacFileUsage = "Path to PAC file";
constexpr std::string_view kUrlUsage = "URL of the requested site";
constexpr std::string_view kMarshalError = "marshal error";
constexpr int kExitNoOptions = 1;
constexpr int kExitOptionError = 2;

/// The report record; the field names are the JSON keys.
struct Result {
  std::map<std::string, std::string> Proxy;  // NOLINT(readability-identifier-naming)
  std::string Error;                         // NOLINT(readability-identifier-naming)
};

void init(platform::flag::FlagSet& options) {
  options.defineString("pacFile", &pacFile, "", kPacFileUsage);
  options.defineString("url", &url, "", kUrlUsage);
}

/// Parses the command line into the option values. Ends the process with
/// status 2 on an option error or a help request, and with status 1 when
/// neither option has a value.
void initCliInterface(int argc, char** argv) {
  const std::string programName(argc > 0 && argv[0] != nullptr ? std::string_view(argv[0])
                                                               : kProgramName);
  platform::flag::FlagSet options(programName);
  init(options);
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  const platform::flag::ParseResult parsed = options.parse(args);
  if (parsed.status != platform::flag::ParseStatus::ok) {
    writeAll(STDERR_FILENO, parsed.diagnostic);
    std::exit(kExitOptionError);
  }
  if (pacFile.empty() && url.empty()) {
    writeAll(STDERR_FILENO, options.optionSummary());
    std::exit(kExitNoOptions);
  }
}

/// The JSON text of one report, without a line feed.
std::string buildJson(const brisling::ProxyMap& proxy, const platform::MaybeError& error) {
  const std::string errRes = error ? error->text() : std::string();
  Result result{{}, errRes};
  if (!proxy.empty()) {
    result.Proxy = {{"http", platform::url::toString(proxy.at("http"))},
                    {"https", platform::url::toString(proxy.at("https"))}};
  }
  platform::json::Writer resultJson;
  resultJson.beginObject();
  resultJson.key("Proxy");
  resultJson.beginObject();
  for (const auto& [scheme, text] : result.Proxy) {  // std::map keeps keys in byte order
    resultJson.key(scheme);
    resultJson.string(text);
  }
  resultJson.endObject();
  resultJson.key("Error");
  resultJson.string(result.Error);
  resultJson.endObject();
  platform::Outcome<std::string> encoded = resultJson.finish();
  if (encoded.error) {
    return std::string(kMarshalError);
  }
  return std::move(encoded.value);
}

}  // namespace

int main(int argc, char** argv) {
#if defined(__GLIBC__)
  // One malloc arena for the whole process: the engine's thread would
  // otherwise map an arena of its own for the few blocks it takes.
  (void)mallopt(M_ARENA_MAX, 1);
#endif
  // A host that ignores SIGPIPE would pass that on; a vanished reader must still end us.
  (void)std::signal(SIGPIPE, SIG_DFL);
  initCliInterface(argc, argv);
  std::string line;
  try {
    // The process ends after its one lookup, so the engine is left to the system.
    brisling::Options options;
    options.endsProcess = true;
    // A script fetched from an address may be kept between runs, when the
    // host asks for it through the environment.
    options.cache = brisling::PacCache::fromEnvironment();
    const platform::Outcome<brisling::ProxyMap> found = brisling::FindProxy(pacFile, url, options);
    line = buildJson(found.value, found.error);
  } catch (...) {
    line = kMarshalError;
  }
  line.push_back('\n');
  writeAll(STDOUT_FILENO, line);
  return 0;
}
