// What a question to a loaded script does around the engine: the host of the
// URL asked about, and the engine's answer (or failure) read into the reply.
// The library's lookups run it with the engine's query; the microbenchmarks
// run it with a fixed answer, to time the library's own share of a question.
// Internal to the library and its programs, not part of its API.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "brisling/brisling.h"
#include "platform/pac/pac.h"

namespace brisling::detail {

/// Reads the answer FindProxyForURL gave for `url` into `reply`: the answer
/// itself, and the proxy map of its first entry or the error in its place.
void readAnswer(std::string answer, const std::string& url, Reply& reply);

/// Reads a question's failure into `reply`.
void readFailure(const platform::pac::Failure& failed, const std::string& url, Reply& reply);

/// Asks `query(url, host)` about `url` and reads what it gives into `reply`.
/// `query` is the engine's (platform::pac::Evaluator::query), or a stand-in.
template <typename Query>
void ask(const std::string& url, Reply& reply, Query&& query) {
  const std::string host = getHostname(url);
  auto answer = std::forward<Query>(query)(std::string_view(url), std::string_view(host));
  if (answer.error) {
    readFailure(*answer.error, url, reply);
    return;
  }
  readAnswer(std::move(answer.value), url, reply);
}

}  // namespace brisling::detail
