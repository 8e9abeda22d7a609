/*
 * Brings a script's text from a file or an address into an evaluator and records on the way how
 * that went. A file is left to the evaluator to read; an address goes through the cached fetch,
 * whose account of the text's source is translated into the public report before the body is
 * checked for failure. The time bound chosen by the caller decides whether the evaluator's clock
 * starts ahead of the fetch and how long the fetch may take. The cache functions convert between
 * the public settings and the platform's.
 */
#include "load.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "brisling/brisling.h"
#include "platform/error/error.h"
#include "platform/http/cache.h"
#include "platform/http/http.h"
#include "platform/pac/pac.h"

namespace brisling {

namespace {

namespace http = platform::http;
namespace pac = platform::pac;

constexpr std::string_view kAddressPrefix = "http";
// What a load bounded as a whole keeps back from a fetch for a kept copy to
// run in, when one could stand in for it: a quarter of the bound, at most this.
constexpr std::chrono::milliseconds kStandInShare{1000};

// The fields are passed by position, so their order here has to follow the order in CacheSettings.
http::CacheSettings cacheSettings(const PacCache& cache) {
  return http::CacheSettings{cache.directory, cache.staleWindow, cache.rejectedStaleWindow};
}

// The fetch's bounds for a load bounded by `bound`.
http::Limits fetchLimits(detail::Bound bound, std::chrono::milliseconds scriptTime) {
  http::Limits limits;
  if (bound == detail::Bound::scriptAndFetch) {
    limits.whole = std::min(limits.whole, scriptTime);
    // A kept copy that stands in for a fetch given up late needs time to run.
    const std::chrono::milliseconds latest = scriptTime - std::min(scriptTime / 4, kStandInShare);
    // With a script time of 30 s, latest is 29 s and the reserve 1 s; with 2 s, a quarter is the
    // smaller share, so the reserve is 500 ms. When limits.whole already ends before latest, the
    // difference is negative and the reserve becomes zero.
    limits.standInReserve = std::max(limits.whole - latest, std::chrono::milliseconds(0));
  }
  return limits;
}

}  // namespace

bool detail::isAddress(const std::string& pacFile) {
  return pacFile.size() >= kAddressPrefix.size() && pacFile.starts_with(kAddressPrefix);
}

pac::MaybeFailure detail::loadInto(pac::Evaluator& evaluator, const std::string& pacFile,
                                   const Options& options, Bound bound, std::string* text,
                                   LoadReport* report) {
  LoadReport unasked;
  LoadReport& how = report != nullptr ? *report : unasked;
  // Clears what an earlier load left in a reused report, engine and compiledKept included, so
  // those two must be filled in after this call.
  how = LoadReport{};
  if (bound == Bound::scriptAndFetch) {
    // Started before the fetch so that fetching uses up the script's own time.
    evaluator.startTime();
  }
  pac::MaybeFailure failed;
  if (!isAddress(pacFile)) {
    failed = evaluator.loadFile(pacFile, text);
  } else {
    http::Source source;
    platform::Outcome<std::string> body = http::fetchCached(
        pacFile, cacheSettings(options.cache), fetchLimits(bound, options.scriptTime),
        http::ProxySettings::process(), http::Trust::process(), &source);
    how.origin = LoadReport::Origin::cache;
    // The status shows where the text is the server's answer.
    const std::optional<int> status =
        source.status != 0 ? std::optional<int>(static_cast<int>(source.status)) : std::nullopt;
    // Runs before the error check below, so a failed fetch still reports its origin and status.
    switch (source.kind) {
      case http::Source::Kind::fetched:
        how.origin = LoadReport::Origin::fetched;
        how.status = status;
        break;
      case http::Source::Kind::fresh:
        how.cacheState = LoadReport::CacheState::fresh;
        break;
      case http::Source::Kind::revalidated:
        how.cacheState = LoadReport::CacheState::revalidated;
        how.status = status;
        break;
      case http::Source::Kind::stale:
        how.cacheState = LoadReport::CacheState::stale;
        how.staleReason = std::move(source.reason);
        break;
    }
    if (body.error) {
      return pac::Failure{pac::FailureKind::load, std::move(*body.error)};
    }
    // Copied before the body is moved into the evaluator; the caller therefore has the text even
    // when the script then fails to run.
    if (text != nullptr) {
      *text = body.value;
    }
    failed = evaluator.loadScript(std::move(body.value));
  }
  if (failed) {
    how.failureLine = failed->line;
  }
  return failed;
}

// Any kind but a fault counts as the script's, including the load failure made above for a failed
// fetch.
LoadReport::Failure detail::failureKind(const pac::Failure& failed) {
  return failed.kind == pac::FailureKind::fault ? LoadReport::Failure::engine
                                                : LoadReport::Failure::script;
}

PacCache PacCache::fromEnvironment() {
  const http::CacheSettings settings = http::CacheSettings::fromEnvironment();
  return PacCache{settings.directory, settings.staleWindow, settings.rejectedStaleWindow};
}

std::vector<std::string> PacCache::problems() const {
  try {
    return http::problems(cacheSettings(*this));
  } catch (...) {
    return {std::string(detail::kOutOfMemory)};
  }
}

}  // namespace brisling
