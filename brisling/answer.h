// A question to a loaded script, around the engine: the host of the URL
// asked about, the engine's answer (or failure) read into the reply once, in
// the reading of the reply's profile, and the reply of a question that no
// script answered. The library's lookups run `ask` with the engine's query;
// the microbenchmarks run it with a fixed answer, to time the library's own
// share of a question. Internal to the library and the programs, sessions and
// benchmarks of this tree, not part of its API.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "brisling/brisling.h"

namespace platform::pac {
class Evaluator;
struct Failure;
}  // namespace platform::pac

namespace brisling::detail {

/// "failed to find a proxy for: " + url: the error of a question that the
/// script did not answer, and of a lookup that aborted abnormally (never a
/// direct connection).
[[nodiscard]] Error aborted(const std::string& url);

/// The texts of the readable entries of a PAC answer, in order: what
/// `parsePacValue` gives.
[[nodiscard]] std::vector<std::string> entryTexts(std::string_view answer);

/// The text of one trimmed entry of an answer (see `proxyUrl`); nothing when
/// it cannot be read.
[[nodiscard]] std::optional<std::string> entryText(std::string_view value);

/// The entries of a question that the script did not answer (it failed, was
/// not asked, or gave nothing the browser takes): a browser profile's is
/// "DIRECT" alone, where the browser falls back to a direct connection; the
/// default profile's are none.
void fallBack(Options::Profile profile, std::vector<std::string>& entries);

/// The host a question about `url` passes to the script (what `getHostname`
/// gives): a view into `url`, or into `decoded` for a host written with
/// escapes.
[[nodiscard]] std::string_view questionHost(std::string_view url, std::string& decoded);

/// Reads the answer FindProxyForURL gave for `url` into `reply`, as the
/// default profile reads it: the answer itself, its entries, and the proxy
/// map of its first entry or the error in its place.
void readAnswer(std::string answer, const std::string& url, Reply& reply);

/// Reads a question's failure into `reply`, as the default profile reads it.
void readFailure(const platform::pac::Failure& failed, const std::string& url, Reply& reply);

/// Asks `query(url, host)` about `url` and reads what it gives into `reply`,
/// as the default profile does. `query` is the engine's
/// (platform::pac::Evaluator::query), or a stand-in.
template <typename Query>
void ask(const std::string& url, Reply& reply, Query&& query) {
  std::string decoded;
  const std::string_view host = questionHost(url, decoded);
  auto answer = std::forward<Query>(query)(std::string_view(url), host);
  if (answer.error) {
    readFailure(*answer.error, url, reply);
    return;
  }
  readAnswer(std::move(answer.value), url, reply);
}

/// Asks the loaded script about `url` and reads its answer into `reply`, as
/// `profile` does.
void ask(platform::pac::Evaluator& evaluator, Options::Profile profile, const std::string& url,
         Reply& reply);

/// The text `Script::load` fails with for a load that failed as `kind`:
/// "error parsing a pac file: " or "failed to load a pac file: ", and
/// `reason`.
[[nodiscard]] Error loadError(LoadReport::Failure kind, std::string_view reason);

/// The error of a question about `url` to a script whose load failed as
/// `kind`: what `FindProxy` gives for that load ("error parsing a pac file: "
/// and `reason`; for an engine that failed, the abort's).
[[nodiscard]] Error loadFailureError(LoadReport::Failure kind, std::string_view reason,
                                     const std::string& url);

/// The reply to a question about `url` for a script whose load failed as
/// `kind` for `reason` (at the script's line `line`, when it threw): its
/// error, the reason as its failure, and the entries of a question no script
/// answered.
void readLoadFailure(LoadReport::Failure kind, const std::string& reason, std::optional<long> line,
                     const std::string& url, Options::Profile profile, Reply& reply);

}  // namespace brisling::detail
