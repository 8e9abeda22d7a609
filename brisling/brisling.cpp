#include "brisling/brisling.h"

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "answer.h"
#include "load.h"
#include "options.h"
#include "platform/error/error.h"
#include "platform/pac/options.h"
#include "platform/pac/pac.h"
#include "url_form.h"

namespace brisling {

namespace {

namespace pac = platform::pac;

constexpr std::string_view kUnrecognizedProxyConfigValue = "unrecognized proxy config value '";

// The evaluators of lookups whose process ends after them
// (Options::endsProcess), kept reachable so that leak checkers see them as
// still in use. Only ever pushed to: a lookup on another thread may still be
// using the one before it.
struct Parked {
  std::unique_ptr<pac::Evaluator> evaluator;
  Parked* next = nullptr;
};
std::atomic<Parked*> parkedEvaluators{nullptr};

void park(std::unique_ptr<pac::Evaluator> evaluator) {
  auto* parked = new Parked{std::move(evaluator)};
  parked->next = parkedEvaluators.load(std::memory_order_relaxed);
  while (!parkedEvaluators.compare_exchange_weak(parked->next, parked, std::memory_order_release,
                                                 std::memory_order_relaxed)) {
  }
}

// The answer of the guard: an abnormal abort must never read as a direct connection.
Outcome<ProxyMap> aborted(const std::string& url) { return {{}, detail::aborted(url)}; }

// One lookup: the load and its one question share the evaluator's bound.
Outcome<ProxyMap> lookup(const std::string& pacFile, const std::string& url,
                         const Options& options) {
  pac::Options world = detail::world(options);
  if (options.overrun && options.endsProcess) {
    // What the lookup would give when a stage is given up at its bound.
    world.overrun = [sink = options.overrun, url](const std::optional<pac::Overrun>& overrun) {
      if (!overrun) {
        sink(std::nullopt, Outcome<ProxyMap>{});
        return;
      }
      sink(overrun->at, overrun->loading ? Outcome<ProxyMap>{{},
                                                             detail::loadFailureError(
                                                                 LoadReport::Failure::script,
                                                                 overrun->reason, url)}
                                         : aborted(url));
    };
  }
  platform::Outcome<std::unique_ptr<pac::Evaluator>, pac::Failure> created =
      pac::Evaluator::create(std::move(world));
  if (created.error) {
    return aborted(url);
  }
  pac::Evaluator& evaluator = *created.value;
  if (options.endsProcess) {
    park(std::move(created.value));
  }
  if (pac::MaybeFailure loaded =
          detail::loadInto(evaluator, pacFile, options, detail::Bound::script, nullptr, nullptr)) {
    return {{}, detail::loadFailureError(detail::failureKind(*loaded), loaded->error.text(), url)};
  }
  Reply reply;
  detail::ask(evaluator, options.profile, url, reply);
  return {std::move(reply.proxy), std::move(reply.error)};
}

}  // namespace

Outcome<ProxyMap> FindProxy(const std::string& pacFile, const std::string& url,
                            const Options& options) {
  try {
    return lookup(pacFile, url, options);
  } catch (...) {
    return aborted(url);
  }
}

void exitProcess(int status) { pac::endProcess(status); }

std::vector<std::string> engines() {
  try {
    return pac::engineVersions();
  } catch (...) {
    return {};
  }
}

std::string proxyText(const Url& proxy) {
  std::string text;
  detail::appendProxyText(text, proxy);
  return text;
}

std::string getHostname(std::string_view value) {
  std::string decoded;
  return std::string(detail::questionHost(value, decoded));
}

std::vector<std::string> parsePacValue(std::string_view value) { return detail::entryTexts(value); }

Outcome<std::string> proxyUrl(std::string_view value) {
  if (std::optional<std::string> text = detail::entryText(value)) {
    return {std::move(*text), std::nullopt};
  }
  std::string text(kUnrecognizedProxyConfigValue);
  text.append(value);
  text.push_back('\'');
  return {{}, Error(std::move(text))};
}

}  // namespace brisling
