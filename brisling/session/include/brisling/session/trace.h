// What the script did during a question, and what the session tells of it
// (where the script came from, what a browser profile asked): its items as
// values, each with the JSON text a report writes for it, made once with
// the item. The report joins the texts; the Python module reads the values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "brisling/brisling.h"

namespace brisling::session {

/// The keys of the items and of their fields, in the order an item writes
/// them.
inline constexpr std::string_view kCallKey = "Call";
inline constexpr std::string_view kArgsKey = "Args";
inline constexpr std::string_view kResultKey = "Result";
inline constexpr std::string_view kConsoleKey = "Console";
inline constexpr std::string_view kAlertKey = "Alert";
inline constexpr std::string_view kBypassKey = "Bypass";
inline constexpr std::string_view kFailureKey = "Failure";
inline constexpr std::string_view kLoadKey = "Load";
inline constexpr std::string_view kStateKey = "State";
inline constexpr std::string_view kReasonKey = "Reason";
inline constexpr std::string_view kStatusKey = "Status";
inline constexpr std::string_view kEngineKey = "Engine";
inline constexpr std::string_view kRebuiltKey = "Rebuilt";
inline constexpr std::string_view kQueryKey = "Query";
inline constexpr std::string_view kDroppedKey = "Dropped";

/// The most a question's trace holds, in bytes of its items' texts: a script
/// that writes console lines in a loop until its time is up would otherwise
/// fill memory (and its report line) with them.
inline constexpr std::size_t kMaxTraceBytes = std::size_t{8} << 20U;

/// One item of a trace.
class TraceItem {
 public:
  enum class Kind : std::uint8_t {
    call,     // {"Call":<name>,"Args":[…],"Result":<value>}
    console,  // {"Console":<line>}
    alert,    // {"Alert":<text>}
    bypass,   // {"Bypass":<rule>}: a browser profile sent the host DIRECT unasked
    failure,  // {"Failure":<reason>}
    load,     // {"Load":<origin>,…,"Engine":<engine>}
    rebuilt,  // {"Rebuilt":<reason>,"Engine":<engine>}
    query,    // {"Query":[<url>,<host>]}
    dropped,  // {"Dropped":<count>}: the items past kMaxTraceBytes
  };

  /// A helper's call: its name, arguments and result.
  struct Call {
    std::string name;
    std::vector<brisling::TraceValue> arguments;
    brisling::TraceValue result;
  };
  /// The one text of a console line, an alert, a bypass rule or a failure.
  struct Text {
    std::string text;
  };
  /// Where the script came from: {"Load":"file"}, {"Load":"fetched"}, or
  /// {"Load":"cache","State":"fresh|revalidated|stale"}, with the fetch's
  /// failure as "Reason" for a stale copy, and the server's "Status" where
  /// the text is its answer (fetched, or revalidated) and a response came.
  struct Load {
    /// "file", "fetched" or "cache".
    std::string_view origin;
    /// For a copy from the cache: "fresh", "revalidated" or "stale".
    std::optional<std::string_view> state;
    /// For a stale copy: why the fetch failed.
    std::optional<std::string> reason;
    std::optional<int> status;
    std::string engine;
  };
  /// A question on an engine rebuilt from the loaded text, and why.
  struct Rebuilt {
    std::string reason;
    std::string engine;
  };
  /// What a browser profile passed to the script.
  struct Query {
    std::string url;
    std::string host;
  };
  struct Dropped {
    std::size_t count = 0;
  };
  using Fields = std::variant<Call, Text, Load, Rebuilt, Query, Dropped>;

  [[nodiscard]] static TraceItem call(const brisling::TraceCall& call);
  /// A console line, an alert, a bypass rule or a failure (`kind` one of
  /// those).
  [[nodiscard]] static TraceItem text(Kind kind, std::string_view text);
  [[nodiscard]] static TraceItem load(const brisling::LoadReport& load);
  [[nodiscard]] static TraceItem rebuilt(const brisling::Reply::Rebuilt& rebuilt);
  [[nodiscard]] static TraceItem query(const brisling::Reply::Query& query);
  [[nodiscard]] static TraceItem dropped(std::size_t count);

  [[nodiscard]] Kind kind() const { return kind_; }
  /// The item's first key, which names its kind ("Call", "Console", …).
  [[nodiscard]] std::string_view key() const;
  [[nodiscard]] const Fields& fields() const { return fields_; }
  /// The item as a report writes it, JSON with no blanks.
  [[nodiscard]] const std::string& json() const { return json_; }

 private:
  TraceItem(Kind kind, Fields fields, std::string json)
      : kind_(kind), fields_(std::move(fields)), json_(std::move(json)) {}

  Kind kind_;
  Fields fields_;
  std::string json_;
};

/// What the script did during the current question, in order. The engine's
/// thread adds to it while the asking thread waits for the question. Past
/// kMaxTraceBytes the items are counted, not kept, and a Dropped item ends
/// the list.
struct Trace {
  std::mutex mutex;
  std::vector<TraceItem> items;
  std::size_t bytes = 0;
  std::size_t dropped = 0;
  /// `items` holds the last report's items, handed back by `take`: the
  /// engine's thread, which made them, lets them go at its next item, so
  /// that their memory goes back where it came from and is used again.
  bool reported = false;

  /// Room made at a question's first item: most questions call a few
  /// helpers, and the session puts up to two items before them.
  static constexpr std::size_t kFirstRoom = 8;

  void add(TraceItem item) {
    const std::lock_guard<std::mutex> lock(mutex);
    if (reported) {
      items.clear();
      reported = false;
    }
    if (dropped > 0 || bytes + item.json().size() > kMaxTraceBytes) {
      ++dropped;
      return;
    }
    bytes += item.json().size();
    if (items.capacity() == 0) {
      items.reserve(kFirstRoom);
    }
    items.push_back(std::move(item));
  }
  /// Moves the items gathered into `out`, and takes back what `out` held
  /// (the items of a report written already), keeping its room for the next
  /// question's.
  void take(std::vector<TraceItem>& out) {
    const std::lock_guard<std::mutex> lock(mutex);
    if (reported) {
      items.clear();  // no item came since the last report
    }
    std::swap(out, items);
    reported = !items.empty();
    if (dropped > 0) {
      out.push_back(TraceItem::dropped(dropped));
    }
    bytes = 0;
    dropped = 0;
  }
};

}  // namespace brisling::session
