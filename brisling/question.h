// What a question to a loaded script does around the engine: the host of the
// URL asked about, and the engine's answer (or failure) read into the reply;
// and the answer's entries, read in place. The library's lookups run `ask`
// with the engine's query; the microbenchmarks run it with a fixed answer, to
// time the library's own share of a question. Internal to the library and the
// programs and benchmarks of this tree, not part of its API.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "brisling/brisling.h"

namespace platform::pac {
struct Failure;
}  // namespace platform::pac

namespace brisling::detail {

/// One readable entry of a PAC answer, as views: its text (what
/// `parsePacValue` gives for it) is `head` followed by `address`: "DIRECT" and
/// nothing, or "http://" or "socks5://" and the entry's address.
struct Entry {
  std::string_view head;
  std::string_view address;
};

/// The entry that one trimmed entry of an answer reads as (see `proxyUrl`);
/// nothing when it cannot be read.
[[nodiscard]] std::optional<Entry> readEntry(std::string_view value) noexcept;

/// The readable entries of an answer, one at a time, in order: what
/// `parsePacValue` gives, without making its texts. Views into the answer,
/// which must outlive them.
class Entries {
 public:
  explicit Entries(std::string_view answer) noexcept : rest_(answer) {}

  /// The next readable entry; nothing after the last.
  [[nodiscard]] std::optional<Entry> next() noexcept;

 private:
  std::string_view rest_;  // what follows the entries read so far
  bool done_ = false;
};

/// The host a question about `url` passes to the script (what `getHostname`
/// gives): a view into `url`, or into `decoded` for a host written with
/// escapes.
[[nodiscard]] std::string_view questionHost(std::string_view url, std::string& decoded);

/// Appends the written form of `proxy` (what `proxyText` gives) to `out`.
void appendProxyText(std::string& out, const Url& proxy);

/// Reads the answer FindProxyForURL gave for `url` into `reply`: the answer
/// itself, and the proxy map of its first entry or the error in its place.
void readAnswer(std::string answer, const std::string& url, Reply& reply);

/// Reads a question's failure into `reply`.
void readFailure(const platform::pac::Failure& failed, const std::string& url, Reply& reply);

/// Asks `query(url, host)` about `url` and reads what it gives into `reply`.
/// `query` is the engine's (platform::pac::Evaluator::query), or a stand-in.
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

}  // namespace brisling::detail
