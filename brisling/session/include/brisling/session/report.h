// The report of one question of tarnwick-batch: one line of JSON that shows
// the URL asked about, the proxy map, the error, the script's answer and its
// entries, and, when tracing, what the script did meanwhile. A unit of its
// own so that the microbenchmarks time the same code the program runs.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "brisling/brisling.h"
#include "brisling/session/trace.h"

namespace brisling::session {

/// The longest answer a report shows whole: past it, "Answer" holds its
/// start and "AnswerCut" its whole length in bytes, while "Proxy", "Error"
/// and "Entries" are read from the whole of it.
inline constexpr std::size_t kMaxAnswer = std::size_t{64} << 10U;

/// The first `size` bytes of `text` at most, cut before a character rather
/// than inside one.
[[nodiscard]] std::string_view cutBeforeCharacter(std::string_view text, std::size_t size);

/// Writes reports straight into the output, one question after another; it
/// keeps what it needs between them, so that a report makes nothing of its
/// own but its failure's trace item.
class Reporter {
 public:
  /// Appends the report of `url` and its `reply` to `out`, with its line
  /// feed. `trace`, when tracing, holds the items that go before the reply's
  /// failure in the report's "Trace".
  void append(std::string& out, std::string_view url, const brisling::Reply& reply,
              const std::vector<TraceItem>* trace);

 private:
  std::string proxyText_;  // a proxy URL's written form, before it is escaped
};

}  // namespace brisling::session
