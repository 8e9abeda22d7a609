#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "answer.h"
#include "brisling/brisling.h"
#include "load.h"
#include "options.h"
#include "platform/error/error.h"
#include "platform/pac/options.h"
#include "platform/pac/pac.h"

namespace brisling {

namespace {

namespace pac = platform::pac;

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
  // A failed load: its kind and reason go to the report, its text to the outcome.
  const auto failed = [report](LoadReport::Failure kind, std::string reason) -> Outcome<Script> {
    Error error = detail::loadError(kind, reason);
    if (report != nullptr) {
      report->failure = kind;
      report->failureReason = std::move(reason);
    }
    return {{}, std::move(error)};
  };
  try {
    if (report != nullptr) {
      *report = LoadReport{};
      report->origin =
          detail::isAddress(pacFile) ? LoadReport::Origin::fetched : LoadReport::Origin::file;
    }
    auto state = std::make_unique<State>();
    state->options = options;
    // A Script lives on: its engine runs on the engine threads, never on the
    // caller's, so nothing is told of overruns.
    state->world = detail::world(options);
    // Many questions: a large script pays SpiderMonkey's start back.
    state->world.largeScript = kLargeScript;
    platform::Outcome<std::unique_ptr<pac::Evaluator>, pac::Failure> created =
        pac::Evaluator::create(state->world);
    if (created.error) {
      return failed(LoadReport::Failure::engine, created.error->error.text());
    }
    pac::MaybeFailure loaded = detail::loadInto(
        *created.value, pacFile, options, detail::Bound::scriptAndFetch, &state->text, report);
    // An engine rebuilt for a later question is the one that loaded it.
    state->world.engine = detail::choiceOf(created.value->engine());
    if (report != nullptr) {
      report->engine = created.value->engine();
      report->compiledKept = created.value->ranCompiled();
    }
    if (loaded) {
      return failed(detail::failureKind(*loaded), loaded->error.text());
    }
    state->evaluator = std::move(created.value);
    return {Script(std::move(state)), std::nullopt};
  } catch (...) {
    return failed(LoadReport::Failure::engine, std::string(detail::kOutOfMemory));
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
  bool asked = false;  // the script was asked, and its answer read
  Reply out = [&] {
    Reply reply;
    try {
      if (!state_) {
        reply.error = detail::aborted(url);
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
          reply.error = detail::aborted(url);
          return reply;
        }
        if (pac::MaybeFailure reloaded = created.value->loadScript(state_->text)) {
          reply.failure = reloaded->error.text();
          reply.failureLine = reloaded->line;
          reply.error = detail::aborted(url);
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
        detail::ask(*state_->evaluator, state_->options.profile, url, reply);
      }
      asked = true;
      if (state_->evaluator->broken()) {
        state_->brokenBy = reply.failure.value_or(std::string());
      }
      return reply;
    } catch (...) {
      Reply failed;
      failed.error = detail::aborted(url);
      return failed;
    }
  }();
  if (state_ && !asked) {
    detail::fallBack(state_->options.profile, out.entries);
  }
  return out;
}

Outcome<ProxyMap> Script::findProxy(const std::string& url) {
  Reply reply = ask(url);
  return {std::move(reply.proxy), std::move(reply.error)};
}

}  // namespace brisling
