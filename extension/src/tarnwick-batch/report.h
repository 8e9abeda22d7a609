// The report of one question of tarnwick-batch: one line of JSON that shows
// the URL asked about, the proxy map, the error, the script's answer and its
// entries, and, when tracing, what the script did meanwhile. A unit of its
// own so that the microbenchmarks time the same code the program runs.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "brisling/brisling.h"

namespace tarnwick::batch {

/// The trace item {"<key>":"<text>"}.
[[nodiscard]] std::string textItem(std::string_view key, std::string_view text);

/// Appends the report of `url` and its `reply` to `out`, with its line feed.
/// `trace`, when tracing, holds the items that go before the reply's failure
/// in the report's "Trace".
void appendReport(std::string& out, std::string_view url, const brisling::Reply& reply,
                  const std::vector<std::string>* trace);

}  // namespace tarnwick::batch
