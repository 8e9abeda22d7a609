#include "brisling/brisling.h"

#include <pthread.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <string_view>
#include <utility>

#include "platform/http/cache.h"
#include "platform/net/lookup.h"
#include "platform/pac/pac.h"
#include "platform/text/text.h"
#include "platform/url/url.h"
#include "profile.h"
#include "question.h"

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
// What a load bounded as a whole keeps back from a fetch for a kept copy to
// run in, when one could stand in for it: a quarter of the bound, at most this.
constexpr std::chrono::milliseconds kStandInShare{1000};

// The library's own forms of the modules' values.
Error ours(const platform::Error& error) { return Error(error.text()); }

Url ours(url::Url parsed) {
  Url out;
  out.scheme = std::move(parsed.scheme);
  out.opaque = std::move(parsed.opaque);
  if (parsed.user) {
    out.user = Userinfo{std::move(parsed.user->username), std::move(parsed.user->password),
                        parsed.user->passwordSet};
  }
  out.host = std::move(parsed.host);
  out.path = std::move(parsed.path);
  out.rawPath = std::move(parsed.rawPath);
  out.forceQuery = parsed.forceQuery;
  out.rawQuery = std::move(parsed.rawQuery);
  out.fragment = std::move(parsed.fragment);
  return out;
}

// The two kinds of trace values name the same cases in the same order.
static_assert(static_cast<int>(TraceValue::Kind::null) ==
              static_cast<int>(pac::TraceValue::Kind::null));
static_assert(static_cast<int>(TraceValue::Kind::text) ==
              static_cast<int>(pac::TraceValue::Kind::text));

TraceValue ours(const pac::TraceValue& value) {
  return TraceValue{static_cast<TraceValue::Kind>(value.kind), value.boolean, value.number,
                    value.text};
}

// What the evaluator reads from the world, from the library's options.
pac::Options world(const Options& options) {
  pac::Options out;
  out.clock = options.clock;
  out.resolver = options.resolver;
  out.hostName = options.hostName;
  // The library writes nowhere of its own: a host that wants the script's
  // lines says where they go.
  out.console = options.console ? options.console : [](std::string_view) {};
  if (options.trace) {
    out.trace = [sink = options.trace](const pac::TraceCall& call) {
      TraceCall shown{call.name, {}, ours(call.result)};
      shown.arguments.reserve(call.arguments.size());
      for (const pac::TraceValue& argument : call.arguments) {
        shown.arguments.push_back(ours(argument));
      }
      sink(shown);
    };
  }
  out.myIpAddress = options.myIpAddress;
  switch (options.profile) {
    case Options::Profile::tarnwick:
      out.profile = pac::Profile::tarnwick;
      break;
    case Options::Profile::chromium:
      out.profile = pac::Profile::chromium;
      break;
    case Options::Profile::firefox:
      out.profile = pac::Profile::firefox;
      break;
  }
  out.addressResolver = options.addressResolver;
  out.alert = options.alert;
  // Compiled scripts are kept beside the fetched ones.
  out.compiledCache.directory = options.cache.directory;
  out.scriptTime = options.scriptTime;
  out.memoryBudget = options.memoryBudget;
  switch (options.engine) {
    case Options::Engine::automatic:
      out.engine = pac::EngineChoice::automatic;
      break;
    case Options::Engine::duktape:
      out.engine = pac::EngineChoice::duktape;
      break;
    case Options::Engine::spidermonkey:
      out.engine = pac::EngineChoice::spidermonkey;
      break;
  }
  return out;
}

// The choice that gives the engine `name` again.
pac::EngineChoice choiceOf(std::string_view name) {
  return name == "spidermonkey" ? pac::EngineChoice::spidermonkey : pac::EngineChoice::duktape;
}

// How long a question waits for an engine given up to stop before it runs
// on a fresh engine beside it. Most stop within milliseconds; a built-in
// function that never looks at the time (a huge toLowerCase on Duktape) may
// run for seconds.
constexpr std::chrono::milliseconds kWaitForGivenUp{100};
// Beside an engine given up that still runs, the fresh one gets the budget
// less what that one holds, and at least this much (enough for either
// engine to start and answer a small script): the two together hold at most
// the budget and this much.
constexpr std::size_t kLeastBudgetBeside = std::size_t{32} << 20U;
// Why an engine was rebuilt when the question that broke it gave no reason.
constexpr std::string_view kEngineBroke = "the engine could not answer again";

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

platform::http::CacheSettings cacheSettings(const PacCache& cache) {
  return platform::http::CacheSettings{cache.directory, cache.staleWindow,
                                       cache.rejectedStaleWindow};
}

// What bounds a load in time.
enum class Bound : std::uint8_t {
  script,          // the script time bounds the script; the fetch has its own bound
  scriptAndFetch,  // the script time bounds fetching and running the script together
};

// The fetch's bounds for a load bounded by `bound`.
platform::http::Limits fetchLimits(Bound bound, std::chrono::milliseconds scriptTime) {
  platform::http::Limits limits;
  if (bound == Bound::scriptAndFetch) {
    limits.whole = std::min(limits.whole, scriptTime);
    // A kept copy that stands in for a fetch given up late needs time to run.
    const std::chrono::milliseconds latest = scriptTime - std::min(scriptTime / 4, kStandInShare);
    limits.standInReserve = std::max(limits.whole - latest, std::chrono::milliseconds(0));
  }
  return limits;
}

// Loads `pacFile` into `evaluator`; the text loaded goes to `text`, and how
// it went to `report`, when given.
pac::MaybeFailure loadInto(pac::Evaluator& evaluator, const std::string& pacFile,
                           const Options& options, Bound bound, std::string* text,
                           LoadReport* report) {
  LoadReport unasked;
  LoadReport& how = report != nullptr ? *report : unasked;
  how = LoadReport{};
  if (bound == Bound::scriptAndFetch) {
    evaluator.startTime();
  }
  pac::MaybeFailure failed;
  if (!isAddress(pacFile)) {
    failed = evaluator.loadFile(pacFile, text);
  } else {
    namespace http = platform::http;
    http::Source source;
    platform::Outcome<std::string> body = http::fetchCached(
        pacFile, cacheSettings(options.cache), fetchLimits(bound, options.scriptTime),
        http::ProxySettings::process(), http::Trust::process(), &source);
    how.origin = LoadReport::Origin::cache;
    // The status shows where the text is the server's answer.
    const std::optional<int> status =
        source.status != 0 ? std::optional<int>(static_cast<int>(source.status)) : std::nullopt;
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

// The lookup's failure for a failed load.
Outcome<ProxyMap> loadFailure(const pac::Failure& loaded, const std::string& url) {
  if (loaded.kind == pac::FailureKind::fault) {
    return aborted(url);
  }
  return failure(kErrorParsingPacFile, loaded.error.text());
}

constexpr std::string_view kNotAsked = "the browser would not load this URL";
constexpr std::string_view kNotAscii = "FindProxyForURL returned a text that is not ASCII";

bool isAscii(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// What a browser does with `url`: the question it would pass, the bypass
// that spares the script, or the script's answer read into the entries it
// would try. Whenever it falls back to DIRECT, `error` says why.
void askAsBrowser(detail::Browser browser, pac::Evaluator& evaluator, const std::string& url,
                  Reply& reply) {
  reply.entries.emplace();
  std::vector<std::string>& entries = *reply.entries;
  const auto direct = [&entries] { entries.assign(1, std::string(kDirect)); };
  std::optional<detail::Query> query = detail::browserQuery(browser, url);
  if (!query) {
    reply.failure = std::string(kNotAsked);
    reply.error = aborted(url).error;
    direct();
    return;
  }
  if (std::optional<std::string> rule = detail::implicitBypass(browser, query->host)) {
    reply.bypass = std::move(rule);
    direct();
    return;
  }
  reply.query = Reply::Query{query->url, query->host};
  platform::Outcome<std::string, pac::Failure> answered = evaluator.query(query->url, query->host);
  if (answered.error) {
    detail::readFailure(*answered.error, url, reply);
    direct();
    return;
  }
  reply.answer = std::move(answered.value);
  if (!isAscii(reply.answer)) {
    reply.failure = std::string(kNotAscii);
    reply.error = aborted(url).error;
    direct();
    return;
  }
  entries = detail::browserEntries(browser, reply.answer);
  if (entries.empty()) {
    reply.error = failure(kNoProxyConfigured, url).error;
    direct();
    return;
  }
  if (entries.front() == kDirect) {
    return;
  }
  // An entry is "<scheme>://<host>:<port>", the host canonical: the parts
  // of its URL are read off it.
  const std::string& first = entries.front();
  const std::size_t separator = first.find("://");
  Url proxy;
  proxy.scheme = first.substr(0, separator);
  proxy.host = first.substr(separator + 3);
  const Url& http = reply.proxy.try_emplace("http", std::move(proxy)).first->second;
  reply.proxy.try_emplace("https", http);
}

// Asks the loaded script about `url` and reads its answer into `reply`.
void ask(pac::Evaluator& evaluator, Options::Profile profile, const std::string& url,
         Reply& reply) {
  switch (profile) {
    case Options::Profile::chromium:
      askAsBrowser(detail::Browser::chromium, evaluator, url, reply);
      return;
    case Options::Profile::firefox:
      askAsBrowser(detail::Browser::firefox, evaluator, url, reply);
      return;
    case Options::Profile::tarnwick:
      break;
  }
  detail::ask(url, reply, [&evaluator](std::string_view question, std::string_view host) {
    return evaluator.query(question, host);
  });
}

Outcome<ProxyMap> answer(pac::Evaluator& evaluator, Options::Profile profile,
                         const std::string& url) {
  Reply reply;
  ask(evaluator, profile, url, reply);
  return {std::move(reply.proxy), std::move(reply.error)};
}

// One lookup: the load and its one question share the evaluator's bound.
Outcome<ProxyMap> lookup(const std::string& pacFile, const std::string& url,
                         const Options& options) {
  pac::Options world = brisling::world(options);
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
  if (pac::MaybeFailure loaded =
          loadInto(evaluator, pacFile, options, Bound::script, nullptr, nullptr)) {
    return loadFailure(*loaded, url);
  }
  return answer(evaluator, options.profile, url);
}

}  // namespace

std::optional<detail::Entry> detail::readEntry(std::string_view value) noexcept {
  namespace text = platform::text;
  // Exactly two words separated by a single blank; tabs do not separate. A
  // text with a blank never upper-cases to "DIRECT".
  const std::size_t blank = value.find(' ');
  if (blank == std::string_view::npos) {
    if (text::upperIs(value, kDirect)) {
      return Entry{kDirect, {}};
    }
    return std::nullopt;
  }
  if (value.find(' ', blank + 1) == std::string_view::npos) {
    const std::string_view keyword = value.substr(0, blank);
    const std::string_view address = value.substr(blank + 1);
    if (text::upperIs(keyword, kProxyKeyword)) {
      return Entry{kHttpPrefix, address};
    }
    if (text::upperIs(keyword, kSocksKeyword)) {
      return Entry{kSocksPrefix, address};
    }
  }
  return std::nullopt;
}

std::optional<detail::Entry> detail::Entries::next() noexcept {
  while (!done_) {
    const std::size_t end = rest_.find(';');
    const std::string_view piece = platform::text::trimSpace(rest_.substr(0, end));
    if (end == std::string_view::npos) {
      done_ = true;
    } else {
      rest_.remove_prefix(end + 1);
    }
    if (!piece.empty()) {
      if (std::optional<Entry> entry = readEntry(piece)) {
        return entry;
      }
    }
  }
  return std::nullopt;
}

std::string_view detail::questionHost(std::string_view url, std::string& decoded) {
  return url::hostnameOf(url, decoded);
}

void detail::appendProxyText(std::string& out, const Url& proxy) {
  url::UrlView parts;
  parts.scheme = proxy.scheme;
  parts.opaque = proxy.opaque;
  if (proxy.user) {
    parts.hasUser = true;
    parts.username = proxy.user->username;
    parts.password = proxy.user->password;
    parts.passwordSet = proxy.user->passwordSet;
  }
  parts.host = proxy.host;
  parts.path = proxy.path;
  parts.rawPath = proxy.rawPath;
  parts.forceQuery = proxy.forceQuery;
  parts.rawQuery = proxy.rawQuery;
  parts.fragment = proxy.fragment;
  url::appendText(out, parts);
}

void detail::readFailure(const pac::Failure& failed, const std::string& url, Reply& reply) {
  reply.failure = failed.error.text();
  reply.failureLine = failed.line;
  reply.error = failure(kFailedToFindProxy, url).error;
}

void detail::readAnswer(std::string answer, const std::string& url, Reply& reply) {
  reply.answer = std::move(answer);
  const std::optional<Entry> first = Entries(reply.answer).next();
  if (!first) {
    reply.error = failure(kNoProxyConfigured, url).error;
    return;
  }
  if (first->head == kDirect) {
    return;
  }
  Url proxy;
  if (url::isPlainHost(first->address)) {
    // What parsing "http://" or "socks5://" and such an address gives.
    proxy.scheme = first->head.substr(0, first->head.find(':'));
    proxy.host = first->address;
  } else {
    std::string text;
    text.reserve(first->head.size() + first->address.size());
    text.append(first->head).append(first->address);
    platform::Outcome<url::Url> parsed = url::parse(text);
    if (parsed.error) {
      reply.error = ours(*parsed.error);
      return;
    }
    proxy = ours(std::move(parsed.value));
  }
  const Url& http = reply.proxy.try_emplace("http", std::move(proxy)).first->second;
  reply.proxy.try_emplace("https", http);
}

PacCache PacCache::fromEnvironment() {
  const platform::http::CacheSettings settings = platform::http::CacheSettings::fromEnvironment();
  return PacCache{settings.directory, settings.staleWindow, settings.rejectedStaleWindow};
}

std::vector<std::string> PacCache::problems() const {
  try {
    return platform::http::problems(cacheSettings(*this));
  } catch (...) {
    return {std::string(kOutOfMemory)};
  }
}

Outcome<ProxyMap> FindProxy(const std::string& pacFile, const std::string& url,
                            const Options& options) {
  try {
    return lookup(pacFile, url, options);
  } catch (...) {
    return aborted(url);
  }
}

namespace {

// How many forks this process descends from since it loaded the library:
// bumped in each child, so that a question tells a forked child from the
// process that made its engine by one load, without a system call (getpid
// is one, on every question).
std::atomic<std::uint64_t> forkGeneration{0};

void countFork() noexcept { forkGeneration.fetch_add(1, std::memory_order_relaxed); }

std::uint64_t thisProcess() {
  static const bool counted = [] { return pthread_atfork(nullptr, nullptr, &countFork) == 0; }();
  static_cast<void>(counted);
  return forkGeneration.load(std::memory_order_relaxed);
}

}  // namespace

struct Script::State {
  // Questions asked from several threads at once take turns: the engine and
  // the script's state serve one question at a time.
  std::mutex turn;
  Options options;
  pac::Options world;  // what the engine reads, made once from `options`
  std::string text;    // the script as loaded, to rebuild a broken engine from
  std::unique_ptr<pac::Evaluator> evaluator;
  std::string brokenBy;  // the failure that left `evaluator` broken
  // The process whose threads run `evaluator`: in a child forked since, the
  // engine's thread is gone, and the engine is neither asked nor taken down
  // there (its memory is the parent's copy).
  std::uint64_t process = thisProcess();
  // The engine answering a question now, for `interrupt`.
  std::mutex runningLock;
  pac::Evaluator* running = nullptr;
  /// Makes the engine the one answering for as long as it lives.
  struct Running {
    explicit Running(State& state) : state_(state) {
      const std::lock_guard<std::mutex> told(state_.runningLock);
      state_.running = state_.evaluator.get();
    }
    ~Running() {
      const std::lock_guard<std::mutex> told(state_.runningLock);
      state_.running = nullptr;
    }
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;
    Running(Running&&) = delete;
    Running& operator=(Running&&) = delete;

   private:
    State& state_;
  };

  State() = default;
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  State(State&&) = delete;
  State& operator=(State&&) = delete;
  ~State() {
    if (process != thisProcess()) {
      static_cast<void>(evaluator.release());
    }
  }
  /// In a child forked since the engine was made: lets it go, so that the
  /// next question builds one from the text, in this process.
  void leaveParentsEngine() {
    if (process != thisProcess()) {
      static_cast<void>(evaluator.release());
      process = thisProcess();
    }
  }
};

Script::Script() = default;
Script::Script(std::unique_ptr<State> state) : state_(std::move(state)) {}
Script::~Script() = default;
Script::Script(Script&&) noexcept = default;
Script& Script::operator=(Script&&) noexcept = default;

Outcome<Script> Script::load(const std::string& pacFile, const Options& options,
                             LoadReport* report) {
  try {
    if (report != nullptr) {
      *report = LoadReport{};
      report->origin = isAddress(pacFile) ? LoadReport::Origin::fetched : LoadReport::Origin::file;
    }
    auto state = std::make_unique<State>();
    state->options = options;
    // A Script lives on: its engine runs on the engine threads, never on the
    // caller's, so nothing is told of overruns.
    state->world = world(options);
    // Many questions: a large script pays SpiderMonkey's start back.
    state->world.largeScript = kLargeScript;
    platform::Outcome<std::unique_ptr<pac::Evaluator>, pac::Failure> created =
        pac::Evaluator::create(state->world);
    if (created.error) {
      return {{}, Error(std::string(kFailedToLoad) + created.error->error.text())};
    }
    pac::MaybeFailure loaded =
        loadInto(*created.value, pacFile, options, Bound::scriptAndFetch, &state->text, report);
    // An engine rebuilt for a later question is the one that loaded it.
    state->world.engine = choiceOf(created.value->engine());
    if (report != nullptr) {
      report->engine = created.value->engine();
      report->compiledKept = created.value->ranCompiled();
    }
    if (loaded) {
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

void Script::interrupt() noexcept {
  if (!state_) {
    return;
  }
  const std::lock_guard<std::mutex> told(state_->runningLock);
  if (state_->running != nullptr) {
    state_->running->interrupt();
  }
}

Reply Script::ask(const std::string& url) {
  Reply out = [&] {
    Reply reply;
    try {
      if (!state_) {
        reply.error = aborted(url).error;
        return reply;
      }
      const std::lock_guard<std::mutex> inTurn(state_->turn);
      const bool forked = state_->evaluator && state_->process != thisProcess();
      state_->leaveParentsEngine();
      if (!state_->evaluator || state_->evaluator->broken()) {
        // A fresh engine from the text already loaded; the state starts over.
        // An engine given up is waited for a moment; one still running then
        // (it destroys itself once it stops) holds no more than it holds
        // now, and the fresh engine gets the rest of the budget.
        pac::Options world = state_->world;
        if (state_->evaluator && state_->evaluator->awaitAbandonedCall(
                                     std::chrono::steady_clock::now() + kWaitForGivenUp)) {
          const std::size_t held =
              std::min(state_->evaluator->heldByAbandonedCall(), world.memoryBudget);
          world.memoryBudget =
              std::max(world.memoryBudget - held, std::min(kLeastBudgetBeside, world.memoryBudget));
        }
        state_->evaluator.reset();
        reply.rebuilt.emplace();
        reply.rebuilt->reason =
            state_->brokenBy.empty() ? std::string(kEngineBroke) : state_->brokenBy;
        platform::Outcome<std::unique_ptr<pac::Evaluator>, pac::Failure> created =
            pac::Evaluator::create(world);
        if (created.error) {
          reply.failure = created.error->error.text();
          reply.error = aborted(url).error;
          return reply;
        }
        if (pac::MaybeFailure reloaded = created.value->loadScript(state_->text)) {
          reply.failure = reloaded->error.text();
          reply.failureLine = reloaded->line;
          reply.error = aborted(url).error;
          return reply;
        }
        state_->evaluator = std::move(created.value);
        reply.rebuilt->engine = state_->evaluator->engine();
        if (forked) {
          // Not a fault of the script: the question is answered as the
          // parent's first would have been.
          reply.rebuilt.reset();
        }
      }
      state_->evaluator->beginQuestion();
      {
        const State::Running running(*state_);
        brisling::ask(*state_->evaluator, state_->options.profile, url, reply);
      }
      if (state_->evaluator->broken()) {
        state_->brokenBy = reply.failure.value_or(std::string());
      }
      return reply;
    } catch (...) {
      Reply failed;
      failed.error = aborted(url).error;
      return failed;
    }
  }();
  // A browser that could not ask the script goes DIRECT.
  if (state_ && state_->options.profile != Options::Profile::tarnwick && !out.entries) {
    out.entries.emplace(1, std::string(kDirect));
  }
  return out;
}

Outcome<ProxyMap> Script::findProxy(const std::string& url) {
  Reply reply = ask(url);
  return {std::move(reply.proxy), std::move(reply.error)};
}

Resolver systemResolver() { return pac::systemResolver(); }

AddressResolver systemAddressResolver() {
  return [](const std::string& name) { return platform::net::resolveAll(name); };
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
  return std::string(url::hostnameOf(value, decoded));
}

std::vector<std::string> parsePacValue(std::string_view value) {
  std::vector<std::string> proxies;
  // At most one entry a piece: one allocation for the list.
  proxies.reserve(static_cast<std::size_t>(std::count(value.begin(), value.end(), ';')) + 1);
  for (detail::Entries entries(value); const std::optional<detail::Entry> entry = entries.next();) {
    std::string& text = proxies.emplace_back();
    text.reserve(entry->head.size() + entry->address.size());
    text.append(entry->head).append(entry->address);
  }
  return proxies;
}

Outcome<std::string> proxyUrl(std::string_view value) {
  if (const std::optional<detail::Entry> entry = detail::readEntry(value)) {
    std::string text;
    text.reserve(entry->head.size() + entry->address.size());
    text.append(entry->head).append(entry->address);
    return {std::move(text), std::nullopt};
  }
  std::string text(kUnrecognizedProxyConfigValue);
  text.append(value);
  text.push_back('\'');
  return {{}, Error(std::move(text))};
}

}  // namespace brisling
