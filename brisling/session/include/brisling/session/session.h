// One loaded script and the report lines of its questions, as tarnwick-batch
// writes them: the program reads its questions from a file or a pipe, the
// Python module takes them from its callers; both give the same lines.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brisling/brisling.h"
#include "brisling/session/console_bound.h"
#include "brisling/session/report.h"
#include "brisling/session/trace.h"
#include "brisling/session/world.h"

namespace brisling::session {

/// The longest line answered, without its line ending: no URL anyone serves
/// comes near it, and it bounds what one line can make a session hold.
inline constexpr std::size_t kMaxLine = std::size_t{2} << 20U;
/// How much of a longer line its report shows as its URL.
inline constexpr std::size_t kShownPrefix = 256;
inline constexpr std::string_view kLineTooLong = "the line is longer than 2 MiB (2097152 bytes)";

/// Why a script time is refused, as -timeout and the Python module's
/// `timeout` say it; the largest one follows kTimeTooLarge.
inline constexpr std::string_view kTimeNotPositive = "the time must be positive";
inline constexpr std::string_view kTimeTooLarge = "too large: the largest duration is ";

/// Makes `options` resolve the names of `answers` to their addresses (the
/// default profile to the first IPv4 one of each list, the browser profiles
/// to all of them), and every other name through the system, or, with
/// `only`, not at all. The resolvers own what they read: they may outlive a
/// question given up at its time bound.
void resolveFrom(brisling::Options& options, std::shared_ptr<const Answers> answers, bool only);

/// How a session loads its script.
struct SessionSettings {
  std::string pacFile;
  /// The script's world and bounds; the session sets `console` and `trace`.
  brisling::Options options;
  /// Each report carries what the script did for its question.
  bool trace = false;
  /// Receives each line the script writes through `console` (and, in a
  /// browser profile, each alert), on the engine's thread, before the trace
  /// gets it: the load's and each question's first kConsoleBytes
  /// bytes of them (line feeds counted); the rest are dropped and counted.
  std::function<void(std::string_view line)> console;
  /// Receives, once the load or a question that dropped console lines is
  /// over, the line that says how many bytes it dropped; empty: `console`
  /// gets it.
  std::function<void(std::string_view line)> notice;
};

/// The questions to one script and their answers: the script, or the failure
/// that stands for every answer when it did not load.
class Session {
 public:
  explicit Session(SessionSettings settings);

  /// Answers `line` (a URL), appending its report line to `out`. A line
  /// longer than kMaxLine is answered by `answerTooLong` instead.
  void answer(std::string_view line, std::string& out);

  /// The report of a line longer than kMaxLine, which is not asked about: its
  /// URL is the line's start, cut to kShownPrefix bytes before a character.
  /// Gives the reply the report shows.
  brisling::Reply answerTooLong(std::string_view start, std::string& out);

  /// Answers `url` as `answer` does, giving the reply itself; with a trace,
  /// its items go to `trace` (the load's first, as in the report).
  [[nodiscard]] brisling::Reply ask(const std::string& url, std::vector<TraceItem>* trace);

  /// The load's failure, as every report gives it; nothing when it loaded.
  [[nodiscard]] const std::optional<std::string>& loadError() const { return loadError_; }
  [[nodiscard]] const brisling::LoadReport& loadReport() const { return load_; }
  [[nodiscard]] bool traced() const { return traced_; }
  /// Stops the question running now, from another thread (see
  /// brisling::Script::interrupt).
  void interrupt() noexcept { script_.interrupt(); }
  /// Releases the script and its engine; later questions fail as aborted.
  void close();

 private:
  [[nodiscard]] brisling::Reply loadFailure(const std::string& url) const;
  /// Tells the note of the console lines dropped since the last one, if any.
  void tellDropped();

  std::shared_ptr<Trace> trace_;
  std::shared_ptr<ConsoleBound> consoleBound_;
  std::function<void(std::string_view line)> notice_;
  bool traced_;
  brisling::Options::Profile profile_;
  brisling::LoadReport load_;
  bool loadTold_ = false;
  brisling::Script script_;
  std::optional<std::string> loadError_;
  // For a script that did not load (or was closed): what failed, and why.
  brisling::LoadReport::Failure loadFailure_ = brisling::LoadReport::Failure::none;
  std::string loadReason_;
  std::string url_;                    // the line asked about, kept to reuse its memory
  std::vector<TraceItem> traceItems_;  // the last report's, kept to reuse its room
  Reporter reporter_;
};

}  // namespace brisling::session
