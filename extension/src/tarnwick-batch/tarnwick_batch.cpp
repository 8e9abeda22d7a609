// tarnwick-batch: many questions to one PAC script, loaded once. Reads one URL
// per line and writes one line of JSON per URL (JSON Lines), in input order;
// options make the script's world hermetic (its address, its names, its
// clock) and show every helper call it makes.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "brisling/brisling.h"
#include "brisling/session/session.h"
#include "brisling/session/world.h"
#include "options.h"
#include "platform/flag/flag.h"
#include "platform/text/text.h"
#include "tarnwick/write_all.h"

namespace {

using tarnwick::writeAll;

constexpr std::string_view kProgramName = "tarnwick-batch";  // when the argument vector is empty
constexpr std::string_view kVersionLine = "tarnwick-batch " TARNWICK_VERSION "\n";
constexpr std::string_view kMissingPacFile = "missing -pacFile";
constexpr std::string_view kOutOfMemory = "out of memory";
constexpr std::string_view kStandardInput = "-";
constexpr int kExitInputError = 1;
constexpr int kExitOptionError = 2;
// Every line got its report, but the script never loaded: each report is
// the load's failure.
constexpr int kExitNotLoaded = 4;
constexpr std::size_t kReadBlock = std::size_t{64} << 10U;
// The most reports held before they are written: past it they go out
// whether or not more input is waiting, so that reports with long traces
// never pile up in memory.
constexpr std::size_t kHeldReports = std::size_t{1} << 20U;
using brisling::session::kMaxLine;
constexpr std::string_view kWritingReports = "writing the reports";

/// Writes the program's own line "tarnwick-batch: <text>" to standard error.
void complain(std::string_view text) {
  std::string line(kProgramName);
  line += ": ";
  line += text;
  line.push_back('\n');
  static_cast<void>(writeAll(STDERR_FILENO, line));
}

// ---- Output

/// Writes the reports gathered in `out` and empties it; on a failed write,
/// says so and ends the process: reports that cannot be delivered are not
/// worth answering further questions for.
void flush(std::string& out) {
  if (out.empty()) {
    return;
  }
  if (!writeAll(STDOUT_FILENO, out)) {
    const int error = errno;
    static_cast<void>(
        writeAll(STDERR_FILENO, tarnwick::writeFailure(kProgramName, kWritingReports, error)));
    brisling::exitProcess(tarnwick::kExitWriteFailed);
  }
  out.clear();
}

// ---- Options

struct Settings {
  std::string pacFile;
  std::string urls;
  std::string myIp;
  std::string resolve;
  std::string now;
  std::string timeout;
  std::string engine;
  std::string profile;
  bool resolveOnly = false;
  bool trace = false;
  bool failFast = false;
  bool version = false;
};

/// The names of a -resolve list and the addresses each resolves to.
using brisling::session::Answers;

std::optional<std::string> checkResolve(std::string_view value) {
  return brisling::session::readAnswers(value, nullptr);
}

std::optional<std::string> checkNow(std::string_view value) {
  if (platform::text::parseRfc3339(value)) {
    return std::nullopt;
  }
  return std::string("not an RFC 3339 time such as 2026-12-16T09:30:00Z");
}

std::optional<std::string> checkTimeout(std::string_view value) {
  const auto duration = platform::text::parseDuration(value);
  if (!duration && platform::text::durationTooLarge(value)) {
    return std::string(brisling::session::kTimeTooLarge) +
           std::string(platform::text::kLargestDuration);
  }
  if (!duration) {
    return std::string("not a duration such as 30s, 1.5s, 500ms or 1m30s");
  }
  if (duration->count() <= 0) {
    return std::string(brisling::session::kTimeNotPositive);
  }
  return std::nullopt;
}

std::optional<std::string> checkProfile(std::string_view value) {
  if (brisling::detail::profileNamed(value)) {
    return std::nullopt;
  }
  return std::string("not one of tarnwick, chromium and firefox");
}

std::optional<std::string> checkEngine(std::string_view value) {
  if (brisling::detail::engineNamed(value)) {
    return std::nullopt;
  }
  return std::string("not one of auto, duktape and spidermonkey");
}

/// Parses the command line. Ends the process with status 2 on an option error,
/// a help request or a missing -pacFile, and with 0 after -version.
Settings initCliInterface(int argc, char** argv) {
  const std::string programName(argc > 0 && argv[0] != nullptr ? std::string_view(argv[0])
                                                               : kProgramName);
  Settings settings;
  platform::flag::FlagSet options(programName);
  options.defineString("pacFile", &settings.pacFile, "",
                       "Path or http(s) address of the PAC file, loaded once");
  options.defineString("urls", &settings.urls, "",
                       "File of URLs, one per line (empty or - for standard input)");
  options.defineChecked("myIp", &settings.myIp, "", "address",
                        "IPv4 address that myIpAddress() returns (dotted, such as 10.0.0.5)",
                        brisling::session::checkMyIp);
  options.defineChecked("resolve", &settings.resolve, "", "list",
                        "Names the resolver answers: name=address,…, several addresses "
                        "joined by + (an empty address: does not resolve)",
                        checkResolve);
  options.defineBool("resolveOnly", &settings.resolveOnly, false,
                     "Resolve only the names of -resolve; ask no name server");
  options.defineChecked("now", &settings.now, "", "time",
                        "The instant the script's clock reads, in RFC 3339 "
                        "(2026-12-16T09:30:00Z)",
                        checkNow);
  options.defineChecked("timeout", &settings.timeout, "30s", "duration",
                        "Script time for loading and for each question", checkTimeout);
  options.defineChecked("engine", &settings.engine, "auto", "name",
                        "The engine that runs the script: auto, duktape or spidermonkey",
                        checkEngine);
  options.defineChecked("profile", &settings.profile, "tarnwick", "name",
                        "The answers: tarnwick's own (tarnwick, the default), or as chromium or "
                        "firefox would give them",
                        checkProfile);
  options.defineBool("trace", &settings.trace, false,
                     "Add each question's helper calls and console lines to its report");
  options.defineBool("failFast", &settings.failFast, false,
                     "Stop after the first report when the script did not load (status 4)");
  options.defineBool("version", &settings.version, false, "Print the version and exit");

  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  const platform::flag::ParseResult parsed = options.parse(args);
  if (parsed.status != platform::flag::ParseStatus::ok) {
    writeAll(STDERR_FILENO, parsed.diagnostic);
    std::exit(kExitOptionError);
  }
  if (settings.version) {
    std::string out(kVersionLine);
    for (const std::string& engine : brisling::engines()) {
      out += "  engine ";
      out += engine;
      out += '\n';
    }
    flush(out);
    std::exit(0);
  }
  if (settings.pacFile.empty()) {
    std::string text(kProgramName);
    text += ": ";
    text += kMissingPacFile;
    text.push_back('\n');
    text += options.usage();
    writeAll(STDERR_FILENO, text);
    std::exit(kExitOptionError);
  }
  return settings;
}

// ---- The script's world

brisling::Options scriptOptions(const Settings& settings) {
  brisling::Options options;
  options.cache = brisling::PacCache::fromEnvironment();
  brisling::Options& world = options;
  world.scriptTime = std::chrono::ceil<std::chrono::milliseconds>(
      *platform::text::parseDuration(settings.timeout));
  // Both names were checked as the options were read.
  world.engine = brisling::detail::engineNamed(settings.engine).value_or(world.engine);
  world.profile = brisling::detail::profileNamed(settings.profile).value_or(world.profile);
  if (!settings.myIp.empty()) {
    world.myIpAddress = settings.myIp;
  }
  if (!settings.now.empty()) {
    const std::int64_t now = *platform::text::parseRfc3339(settings.now);
    world.clock = [now] { return now; };
  }
  if (!settings.resolve.empty() || settings.resolveOnly) {
    auto answers = std::make_shared<Answers>();
    static_cast<void>(brisling::session::readAnswers(settings.resolve, answers.get()));
    brisling::session::resolveFrom(world, std::move(answers), settings.resolveOnly);
  }
  return options;
}

/// The source of the questions: a file, or standard input.
struct Input {
  int fd = STDIN_FILENO;
  std::string name;  // for read errors
};

/// Opens `-urls`; on failure writes the reason and ends with status 1.
Input openInput(const std::string& path) {
  if (path.empty() || path == kStandardInput) {
    return Input{STDIN_FILENO, "standard input"};
  }
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    complain("open " + path + ": " + std::strerror(errno));
    std::exit(kExitInputError);
  }
  return Input{fd, path};
}

/// `line` without the carriage return of a CRLF ending.
std::string_view withoutReturn(std::string_view line) {
  if (!line.empty() && line.back() == '\r') {
    line.remove_suffix(1);
  }
  return line;
}

/// Answers every line of `input`. Reports are written whenever no complete
/// line is left to answer, before the next read, and whenever more than
/// kHeldReports bytes of them are held: a host that writes one URL and
/// waits reads its answer, a file's answers go out in large blocks, and
/// memory stays flat however large the reports. Each byte is looked at
/// once, and at most one line (up to kMaxLine bytes) is held: the rest of a
/// longer line is read past and dropped, and the line gets a report of its
/// own. With `failFast`, a script that did not load ends the run after the
/// first report. Returns the exit status.
int run(const Input& input, brisling::session::Session& session, bool failFast) {
  const int done = session.loadError() ? kExitNotLoaded : 0;
  // After each report: true when the run is to end now.
  const auto answered = [&](std::string& out) {
    if (failFast && done != 0) {
      flush(out);
      return true;
    }
    if (out.size() >= kHeldReports) {
      flush(out);
    }
    return false;
  };
  std::string pending;  // the start of a line not yet answered
  std::string out;
  std::vector<char> block(kReadBlock);
  bool skipping = false;  // inside a line too long to answer, until its line feed
  while (true) {
    const ssize_t n = ::read(input.fd, block.data(), block.size());
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      const std::string reason = "read " + input.name + ": " + std::strerror(errno);
      flush(out);
      complain(reason);
      return kExitInputError;
    }
    if (n == 0) {
      break;
    }
    std::string_view data(block.data(), static_cast<std::size_t>(n));
    while (!data.empty()) {
      const std::size_t end = data.find('\n');
      const std::string_view piece = data.substr(0, end);
      if (skipping) {
        skipping = end == std::string_view::npos;
      } else if (end == std::string_view::npos) {
        // One byte more than a line may hold leaves room for a CRLF's return.
        if (pending.size() + piece.size() > kMaxLine + 1) {
          session.answerTooLong(pending, out);
          pending.clear();
          skipping = true;
          if (answered(out)) {
            return done;
          }
        } else {
          pending.append(piece);
        }
      } else if (pending.empty()) {
        session.answer(withoutReturn(piece), out);
        if (answered(out)) {
          return done;
        }
      } else {
        pending.append(piece);
        session.answer(withoutReturn(pending), out);
        pending.clear();
        if (answered(out)) {
          return done;
        }
      }
      data.remove_prefix(end == std::string_view::npos ? data.size() : end + 1);
    }
    flush(out);
  }
  if (!skipping && !pending.empty()) {
    // The last line, without its line feed.
    session.answer(withoutReturn(pending), out);
  }
  flush(out);
  return done;
}

}  // namespace

int main(int argc, char** argv) {
  // A host that ignores SIGPIPE would pass that on; a vanished reader must still end us.
  (void)std::signal(SIGPIPE, SIG_DFL);
  tarnwick::holdStandardStreams();
  const Settings settings = initCliInterface(argc, argv);
  try {
    // A cache setting that cannot work as set is worth a word; the run goes
    // on as without it.
    for (const std::string& problem : brisling::PacCache::fromEnvironment().problems()) {
      complain(problem);
    }
    const Input input = openInput(settings.urls);
    brisling::session::SessionSettings loading;
    loading.pacFile = settings.pacFile;
    loading.options = scriptOptions(settings);
    loading.trace = settings.trace;
    // Console lines go to standard error, never among the reports.
    loading.console = [](std::string_view line) {
      std::string text(line);
      text.push_back('\n');
      static_cast<void>(writeAll(STDERR_FILENO, text));
    };
    // And so does the program's word on console lines it dropped.
    loading.notice = complain;
    int status = 0;
    {
      brisling::session::Session session(std::move(loading));
      status = run(input, session, settings.failFast);
    }
    // Every report is written and the engines are gone; SpiderMonkey's
    // helper threads may still be at work.
    brisling::exitProcess(status);
  } catch (...) {
    // Only memory running out can throw here.
    complain(kOutOfMemory);
    brisling::exitProcess(kExitInputError);
  }
}
