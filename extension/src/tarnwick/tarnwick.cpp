// tarnwick: prints, as one line of JSON, the proxy that a PAC script chooses for a URL.
#include <signal.h>
#include <sys/time.h>
#include <unistd.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "brisling/brisling.h"
#include "brisling/session/console_bound.h"
#include "platform/error/error.h"
#include "platform/flag/flag.h"
#include "platform/json/json.h"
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
constexpr std::string_view kWritingReport = "writing the report";
// What begins the program's own line among the script's console lines.
constexpr std::string_view kOwnLine = "tarnwick: ";
// What the overrun's signal handler says when its report cannot be written:
// it can call neither strerror nor the allocator.
constexpr std::string_view kReportNotWritten = "tarnwick: writing the report failed\n";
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
std::string buildJson(const brisling::ProxyMap& proxy,
                      const std::optional<brisling::Error>& error) {
  const std::string errRes = error ? error->text() : std::string();
  Result result{{}, errRes};
  if (!proxy.empty()) {
    result.Proxy = {{"http", brisling::proxyText(proxy.at("http"))},
                    {"https", brisling::proxyText(proxy.at("https"))}};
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

// ---- The script's console lines

/// The bound on the lookup's console lines, load and question together.
/// Never destroyed: an engine may still write while the process ends.
brisling::session::ConsoleBound& consoleBound() {
  static auto* const bound = new brisling::session::ConsoleBound();
  return *bound;
}

/// Writes a console line of the script to standard output, ahead of the
/// report, while the lookup's console lines stay within their bound.
void writeConsoleLine(std::string_view line) {
  if (!consoleBound().admit(line.size() + 1)) {
    return;
  }
  std::string text;
  text.reserve(line.size() + 1);
  text += line;
  text.push_back('\n');
  // A failure shows in the report's own write.
  static_cast<void>(writeAll(STDOUT_FILENO, text));
}

/// Writes the line that says how many bytes of console lines were
/// dropped, when any were, before the report. Async-signal-safe.
void writeConsoleNote() {
  brisling::session::ConsoleBound::Note note{};
  const std::size_t size = consoleBound().noteSoFar(note);
  if (size == 0) {
    return;
  }
  if (writeAll(STDOUT_FILENO, kOwnLine)) {
    static_cast<void>(writeAll(STDOUT_FILENO, std::string_view(note.data(), size)));
  }
}

// ---- The backstop of a lookup run on the main thread

// The report line written if the current stage of the lookup overruns its
// time bound; null while no stage is running. Read by the signal handler.
std::atomic<const std::string*> overrunLine{nullptr};

extern "C" void onOverrun(int /*signal*/) {
  // Only async-signal-safe calls: the line was made before the timer was
  // set. A signal that comes late, after its stage returned, is ignored.
  if (const std::string* line = overrunLine.load()) {
    writeConsoleNote();
    if (!writeAll(STDOUT_FILENO, *line)) {
      static_cast<void>(writeAll(STDERR_FILENO, kReportNotWritten));
      _exit(tarnwick::kExitWriteFailed);
    }
    _exit(0);
  }
}

void setTimer(std::chrono::microseconds after) {
  itimerval timer{};
  timer.it_value.tv_sec = static_cast<time_t>(after.count() / 1'000'000);
  timer.it_value.tv_usec = static_cast<suseconds_t>(after.count() % 1'000'000);
  static_cast<void>(setitimer(ITIMER_REAL, &timer, nullptr));
}

/// Arms the timer that ends the process at `at` with `result`'s report,
/// as an abandoned lookup would end it; nothing disarms it.
void armOverrun(std::optional<std::chrono::steady_clock::time_point> at,
                const brisling::Outcome<brisling::ProxyMap>& result) {
  setTimer(std::chrono::microseconds(0));
  static std::string line;
  overrunLine.store(nullptr);
  if (!at) {
    return;
  }
  line = buildJson(result.value, result.error);
  line.push_back('\n');
  overrunLine.store(&line);
  static const bool installed = [] {
    struct sigaction action {};
    action.sa_handler = onOverrun;
    sigemptyset(&action.sa_mask);
    static_cast<void>(sigaction(SIGALRM, &action, nullptr));
    // A host may have blocked the signal; the mask is inherited across exec.
    sigset_t alarm;
    sigemptyset(&alarm);
    sigaddset(&alarm, SIGALRM);
    static_cast<void>(sigprocmask(SIG_UNBLOCK, &alarm, nullptr));
    return true;
  }();
  static_cast<void>(installed);
  const auto left =
      std::chrono::ceil<std::chrono::microseconds>(*at - std::chrono::steady_clock::now());
  setTimer(std::max(left, std::chrono::microseconds(1)));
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
  tarnwick::holdStandardStreams();
  initCliInterface(argc, argv);
  std::string line;
  try {
    // The process ends after its one lookup, so the engine is left to the system.
    brisling::Options options;
    options.endsProcess = true;
    // And so the engine runs on this thread, not one of its own; a stage
    // that overruns its bound then ends the process from a timer.
    options.overrun = armOverrun;
    // A script fetched from an address may be kept between runs, when the
    // host asks for it through the environment.
    options.cache = brisling::PacCache::fromEnvironment();
    options.console = writeConsoleLine;
    const brisling::Outcome<brisling::ProxyMap> found = brisling::FindProxy(pacFile, url, options);
    line = buildJson(found.value, found.error);
  } catch (...) {
    line = kMarshalError;
  }
  line.push_back('\n');
  writeConsoleNote();
  if (!writeAll(STDOUT_FILENO, line)) {
    // A full disk or a closed output: the host gets no report, and must not
    // read the exit status as one.
    const int error = errno;
    static_cast<void>(
        writeAll(STDERR_FILENO, tarnwick::writeFailure(kProgramName, kWritingReport, error)));
    brisling::exitProcess(tarnwick::kExitWriteFailed);
  }
  brisling::exitProcess(0);
}
