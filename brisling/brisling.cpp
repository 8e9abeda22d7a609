#include "brisling/brisling.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <memory>
#include <utility>

#include "platform/http/cache.h"
#include "platform/pac/pac.h"
#include "platform/text/text.h"
#include "platform/url/url.h"

namespace brisling {

namespace {

namespace pac = platform::pac;
namespace url = platform::url;

constexpr std::string_view kErrorParsingPacFile = "error parsing a pac file: ";
constexpr std::string_view kFailedToFindProxy = "failed to find a proxy for: ";
constexpr std::string_view kFailedToLoad = "failed to load a pac file: ";
constexpr std::string_view kOutOfMemory = "out of memory";
constexpr std::string_view kNoProxyConfigured = "no proxy configured or available for: ";
constexpr std::string_view kUnrecognizedProxyConfigValue = "unrecognized proxy config value '";
constexpr std::string_view kDirect = "DIRECT";
constexpr std::string_view kProxyKeyword = "PROXY";
constexpr std::string_view kSocksKeyword = "SOCKS";
constexpr std::string_view kHttpPrefix = "http://";
constexpr std::string_view kSocksPrefix = "socks5://";
constexpr std::string_view kAddressPrefix = "http";

// How long a question waits at least for an engine given up to stop. Most
// stop within milliseconds; a script that catches the engine's errors in a
// loop runs on to the engine's next time check, up to 256 K instructions
// later (a fraction of a second, several times that under sanitizers).
constexpr std::chrono::milliseconds kLeastWaitForGivenUp{1000};

Outcome<ProxyMap> failure(std::string_view prefix, std::string_view detail) {
  std::string text(prefix);
  text += detail;
  return {{}, Error(std::move(text))};
}

// The answer of the guard: an abnormal abort must never read as a direct connection.
Outcome<ProxyMap> aborted(const std::string& url) { return failure(kFailedToFindProxy, url); }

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

bool isAddress(const std::string& pacFile) {
  return pacFile.size() >= kAddressPrefix.size() && pacFile.starts_with(kAddressPrefix);
}

// Loads `pacFile` into `evaluator`; the text loaded goes to `text` when given.
pac::MaybeFailure loadInto(pac::Evaluator& evaluator, const std::string& pacFile,
                           const PacCache& cache, std::string* text) {
  if (!isAddress(pacFile)) {
    return evaluator.loadFile(pacFile, text);
  }
  Outcome<std::string> body = platform::http::fetchCached(
      pacFile, platform::http::CacheSettings{cache.directory, cache.staleWindow});
  if (body.error) {
    return pac::Failure{pac::FailureKind::load, std::move(*body.error)};
  }
  if (text != nullptr) {
    *text = body.value;
  }
  return evaluator.loadScript(std::move(body.value));
}

// The lookup's failure for a failed load.
Outcome<ProxyMap> loadFailure(const pac::Failure& loaded, const std::string& url) {
  if (loaded.kind == pac::FailureKind::fault) {
    return aborted(url);
  }
  return failure(kErrorParsingPacFile, loaded.error.text());
}

// Asks the loaded script about `url` and reads its answer into `reply`.
void ask(pac::Evaluator& evaluator, const std::string& url, Reply& reply) {
  const std::string host = getHostname(url);
  platform::Outcome<std::string, pac::Failure> answer = evaluator.query(url, host);
  if (answer.error) {
    reply.failure = answer.error->error.text();
    reply.error = failure(kFailedToFindProxy, url).error;
    return;
  }
  reply.answer = std::move(answer.value);

  const std::vector<std::string> proxies = parsePacValue(reply.answer);
  if (proxies.empty()) {
    reply.error = failure(kNoProxyConfigured, url).error;
    return;
  }
  const std::string& proxy = proxies.front();
  if (proxy == kDirect) {
    return;
  }
  Outcome<url::Url> parsedUrl = url::parse(proxy);
  if (parsedUrl.error) {
    reply.error = std::move(parsedUrl.error);
    return;
  }
  reply.proxy.emplace("http", parsedUrl.value);
  reply.proxy.emplace("https", std::move(parsedUrl.value));
}

Outcome<ProxyMap> answer(pac::Evaluator& evaluator, const std::string& url) {
  Reply reply;
  ask(evaluator, url, reply);
  return {std::move(reply.proxy), std::move(reply.error)};
}

// One lookup: the load and its one question share the evaluator's bound.
Outcome<ProxyMap> lookup(const std::string& pacFile, const std::string& url,
                         const Options& options) {
  pac::Options world = options.evaluator;
  world.overrun = nullptr;
  if (options.overrun && options.endsProcess) {
    // What the lookup would give when a stage is given up at its bound.
    world.overrun = [sink = options.overrun, url](const std::optional<pac::Overrun>& overrun) {
      if (!overrun) {
        sink(std::nullopt, Outcome<ProxyMap>{});
        return;
      }
      sink(overrun->at,
           overrun->loading ? failure(kErrorParsingPacFile, overrun->reason) : aborted(url));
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
  if (pac::MaybeFailure loaded = loadInto(evaluator, pacFile, options.cache, nullptr)) {
    return loadFailure(*loaded, url);
  }
  return answer(evaluator, url);
}

}  // namespace

PacCache PacCache::fromEnvironment() {
  const platform::http::CacheSettings settings = platform::http::CacheSettings::fromEnvironment();
  return PacCache{settings.directory, settings.staleWindow};
}

Outcome<ProxyMap> FindProxy(const std::string& pacFile, const std::string& url,
                            const Options& options) {
  try {
    return lookup(pacFile, url, options);
  } catch (...) {
    return aborted(url);
  }
}

struct Script::State {
  Options options;
  std::string text;  // the script as loaded, to rebuild a broken engine from
  std::unique_ptr<pac::Evaluator> evaluator;
};

Script::Script() = default;
Script::Script(std::unique_ptr<State> state) : state_(std::move(state)) {}
Script::~Script() = default;
Script::Script(Script&&) noexcept = default;
Script& Script::operator=(Script&&) noexcept = default;

Outcome<Script> Script::load(const std::string& pacFile, const Options& options) {
  try {
    auto state = std::make_unique<State>();
    state->options = options;
    // A Script lives on: its engine runs on the engine threads, never on the caller's.
    state->options.evaluator.overrun = nullptr;
    platform::Outcome<std::unique_ptr<pac::Evaluator>, pac::Failure> created =
        pac::Evaluator::create(state->options.evaluator);
    if (created.error) {
      return {{}, Error(std::string(kFailedToLoad) + created.error->error.text())};
    }
    if (pac::MaybeFailure loaded = loadInto(*created.value, pacFile, options.cache, &state->text)) {
      if (loaded->kind == pac::FailureKind::fault) {
        return {{}, Error(std::string(kFailedToLoad) + loaded->error.text())};
      }
      return {{}, Error(std::string(kErrorParsingPacFile) + loaded->error.text())};
    }
    state->evaluator = std::move(created.value);
    return {Script(std::move(state)), std::nullopt};
  } catch (...) {
    return {{}, Error(std::string(kFailedToLoad) + std::string(kOutOfMemory))};
  }
}

Reply Script::ask(const std::string& url) {
  Reply reply;
  try {
    if (!state_) {
      reply.error = aborted(url).error;
      return reply;
    }
    if (!state_->evaluator || state_->evaluator->broken()) {
      // A fresh engine from the text already loaded; the state starts over.
      // Never two at once: an engine given up that is still running is
      // waited for, at most for this question's time (or a second), and its
      // memory goes before the new one takes any.
      if (state_->evaluator) {
        const std::chrono::milliseconds wait =
            std::max(state_->options.evaluator.scriptTime, kLeastWaitForGivenUp);
        if (pac::MaybeFailure running =
                state_->evaluator->awaitAbandonedCall(std::chrono::steady_clock::now() + wait)) {
          reply.failure = running->error.text();
          reply.error = aborted(url).error;
          return reply;
        }
      }
      state_->evaluator.reset();
      platform::Outcome<std::unique_ptr<pac::Evaluator>, pac::Failure> created =
          pac::Evaluator::create(state_->options.evaluator);
      if (created.error) {
        reply.failure = created.error->error.text();
        reply.error = aborted(url).error;
        return reply;
      }
      if (pac::MaybeFailure reloaded = created.value->loadScript(state_->text)) {
        reply.failure = reloaded->error.text();
        reply.error = aborted(url).error;
        return reply;
      }
      state_->evaluator = std::move(created.value);
    }
    state_->evaluator->beginQuestion();
    brisling::ask(*state_->evaluator, url, reply);
    return reply;
  } catch (...) {
    Reply failed;
    failed.error = aborted(url).error;
    return failed;
  }
}

Outcome<ProxyMap> Script::findProxy(const std::string& url) {
  Reply reply = ask(url);
  return {std::move(reply.proxy), std::move(reply.error)};
}

std::string proxyText(const Url& proxy) { return url::toString(proxy); }

std::string getHostname(std::string_view value) {
  Outcome<url::Url> parsed = url::parse(value);
  if (parsed.error) {
    return {};
  }
  return url::hostname(parsed.value);
}

std::vector<std::string> parsePacValue(std::string_view value) {
  std::vector<std::string> proxies;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = value.find(';', start);
    const std::string_view piece = platform::text::trimSpace(
        value.substr(start, end == std::string_view::npos ? end : end - start));
    if (!piece.empty()) {
      Outcome<std::string> proxy = proxyUrl(piece);
      if (!proxy.error) {
        proxies.push_back(std::move(proxy.value));
      }
    }
    if (end == std::string_view::npos) {
      break;
    }
    start = end + 1;
  }
  return proxies;
}

Outcome<std::string> proxyUrl(std::string_view value) {
  if (platform::text::toUpper(value) == kDirect) {
    return {std::string(kDirect), std::nullopt};
  }
  // Exactly two words separated by a single blank; tabs do not separate.
  const std::size_t blank = value.find(' ');
  if (blank != std::string_view::npos && value.find(' ', blank + 1) == std::string_view::npos) {
    const std::string keyword = platform::text::toUpper(value.substr(0, blank));
    const std::string_view address = value.substr(blank + 1);
    if (keyword == kProxyKeyword) {
      return {std::string(kHttpPrefix).append(address), std::nullopt};
    }
    if (keyword == kSocksKeyword) {
      return {std::string(kSocksPrefix).append(address), std::nullopt};
    }
  }
  std::string text(kUnrecognizedProxyConfigValue);
  text.append(value);
  text.push_back('\'');
  return {{}, Error(std::move(text))};
}

}  // namespace brisling
