// The evaluator: its calls run the engine's entry points on the engine
// thread and wait for them, at most a little past the script's time.
#include "platform/pac/pac.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/engine/spidermonkey/loader.h"
#include "platform/error/error.h"
#include "platform/pac/options.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TARNWICK_LEAK_CHECK 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define TARNWICK_LEAK_CHECK 1
#endif
#if defined(TARNWICK_LEAK_CHECK)
#include <sanitizer/lsan_interface.h>
#endif

#include "compiled.h"
#include "file_reader.h"
#include "platform/engine/duktape/duktape_engine.h"
#include "platform/engine/spidermonkey/spidermonkey_engine.h"
#include "platform/engine/thread/engine_thread.h"
#include "platform/net/lookup.h"
#include "reasons.h"
#include "runner.h"
#include "world.h"

namespace platform::pac {

namespace {

using engine::EngineModule;
using engine::EngineThread;
using engine::spiderMonkey;
using engine::spiderMonkeyBuilt;
using engine::spiderMonkeyMapped;

// How long a call waits past the end of the script's time for the engine to
// stop by itself. Duktape checks the time every 256 K instructions (a few
// milliseconds at most), SpiderMonkey is interrupted at the deadline, but a
// single built-in function (a regular expression that backtracks, a join of
// a huge sparse array) can run for many seconds without a check; such a
// call is given up after this much.
constexpr std::chrono::milliseconds kGrace{100};

Failure outOfMemory() { return Failure{FailureKind::fault, Error(std::string(kOutOfMemory))}; }

Failure reentered() { return Failure{FailureKind::fault, Error(std::string(kReentered))}; }

// The failure of a call that finds the thread given up by an earlier call.
Failure givenUpBefore(const World& world) {
  return Failure{FailureKind::fault,
                 Error(std::string(kPoisoned) + outOfTimeText(world.scriptTime))};
}

// When a call gives the engine up: a little after the script's time is up;
// never while the time is not bounded.
std::optional<EngineThread::TimePoint> giveUpTime(const World& world) {
  const EngineThread::TimePoint deadline = world.deadlineAt();
  if (deadline > EngineThread::TimePoint::max() - kGrace) {
    return std::nullopt;
  }
  return deadline + kGrace;
}

// A load on the engine thread, and the script to take to SpiderMonkey
// when the automatic choice moves it there.
struct LoadStep {
  MaybeFailure failure;
  std::shared_ptr<const std::string> moveOn;
};

// `failure` as the result of an entry point: a load's or a query's.
template <typename Result>
Result fail(Failure failure) {
  if constexpr (std::is_same_v<Result, MaybeFailure>) {
    return failure;
  } else if constexpr (std::is_same_v<Result, LoadStep>) {
    return LoadStep{std::move(failure), nullptr};
  } else {
    return Result{{}, std::move(failure)};
  }
}

// Runs `work(runtime)` on the engine thread within the script's time, which
// it starts when nothing did before. The task owns everything it touches
// (shared pointers and copies), because a task given up goes on running
// after this returns. An engine that stops only when asked to is asked at
// the deadline.
template <typename Result, typename Work>
Result onEngine(EngineThread& thread, const std::shared_ptr<Runner>& runtime, FailureKind kind,
                Work work) {
  World& world = runtime->world;
  if (thread.isCurrent()) {
    return fail<Result>(reentered());
  }
  if (thread.abandoned()) {
    return fail<Result>(givenUpBefore(world));
  }
  world.startTime();
  // Nothing to ask the engine once the time is up.
  if (world.timeIsUp()) {
    return fail<Result>(world.outOfTime(kind));
  }
  auto slot = std::make_shared<std::optional<Result>>();
  const std::optional<EngineThread::TimePoint> giveUpAt = giveUpTime(world);
  // On the calling thread nothing can give the call up: whoever asked for
  // that ends the process instead, with the failure the call would give.
  const bool toldOverrun = thread.onCallingThread() && world.overrun && giveUpAt;
  if (toldOverrun) {
    world.overrun(
        Overrun{*giveUpAt, kind == FailureKind::load, world.outOfTime(kind).error.text()});
  }
  std::function<void()> interrupt;
  if (runtime->needsInterrupt() && giveUpAt) {
    interrupt = [runtime] { runtime->interrupt(); };
  }
  const bool finished = thread.run(
      [runtime, slot, work = std::move(work)] {
        try {
          *slot = work(*runtime);
        } catch (...) {
          // Left empty: reported as running out of memory.
        }
      },
      giveUpAt, interrupt ? &interrupt : nullptr, world.deadlineAt(),
      // A call given up destroys its engine itself, on its thread, once it
      // stops: nothing else will ask that engine anything.
      [runtime] { runtime->destroy(); });
  if (toldOverrun) {
    world.overrun(std::nullopt);
  }
  if (!finished) {
    if (const std::optional<Error>& notStarted = thread.notStarted()) {
      return fail<Result>(Failure{FailureKind::fault, *notStarted});
    }
    // Until it stops, the engine keeps what it holds and takes no more, so
    // that a fresh engine beside it can be given the rest of the budget.
    static_cast<void>(runtime->holdNoMore());
    return fail<Result>(world.outOfTime(kind));
  }
  if (!*slot) {
    return fail<Result>(outOfMemory());
  }
  return std::move(**slot);
}

// Loads `text` on `runtime`, from its compiled form when one is kept; a
// script compiled afresh that loads without failure has its compiled form
// kept for the next load.
MaybeFailure loadCompiledOrNot(Runner& runtime, const std::string& text) {
  World& world = runtime.world;
  world.ranCompiled = false;
  if (world.compiledCache.directory.empty() || text.size() > world.memoryBudget) {
    return runtime.loadScript(text);
  }
  const CompiledEntry entry(world.compiledCache, runtime.name(), runtime.compiledIdentity(), text);
  if (!entry.usable()) {
    return runtime.loadScript(text);
  }
  Compiled compiled;
  compiled.kept = entry.kept();
  compiled.wanted = true;
  MaybeFailure failure = runtime.loadScript(text, &compiled);
  world.ranCompiled = compiled.ranKept;
  if (!failure && !compiled.ranKept) {
    entry.keep(compiled.made);
  }
  return failure;
}

bool automaticOnDuktape(const World& world, const Runner& runtime) {
  return world.engineChoice == EngineChoice::automatic && runtime.name() == "duktape";
}

// Loads `text` on `runtime`, unless the automatic choice takes it to
// SpiderMonkey: for its size, or because Duktape refused it as more than
// it can hold (not the memory budget, which holds on both). SpiderMonkey's
// module is loaded only then.
LoadStep loadOn(Runner& runtime, const std::shared_ptr<const std::string>& text) {
  World& world = runtime.world;
  const std::size_t size = text->size();
  const bool movable = size <= world.memoryBudget && automaticOnDuktape(world, runtime);
  if (movable && size >= world.largeScript && spiderMonkey().ok()) {
    return {std::nullopt, text};
  }
  MaybeFailure failure = loadCompiledOrNot(runtime, *text);
  if (movable && failure && failure->kind == FailureKind::load &&
      failure->error.text().starts_with(kTooLargeForTheEngine) && spiderMonkey().ok()) {
    return {std::nullopt, text};
  }
  return {std::move(failure), nullptr};
}

// The SpiderMonkey thread's stack: the engine's own recursion limit is set
// from it.
constexpr std::size_t kSpiderMonkeyStack = EngineThread::kStackBytes;

}  // namespace

Evaluator::Evaluator(std::shared_ptr<World> world, std::shared_ptr<Runner> runtime,
                     std::unique_ptr<EngineThread> thread)
    : world_(std::move(world)), runtime_(std::move(runtime)), thread_(std::move(thread)) {}

Evaluator::~Evaluator() {
  // Not from within one of its own callbacks, where the engine is busy below.
  if (!thread_->isCurrent() && !thread_->abandoned()) {
    static_cast<void>(thread_->run([runtime = runtime_] { runtime->destroy(); },
                                   std::chrono::steady_clock::now() + kGrace));
  }
  thread_.reset();
}

namespace {

// SpiderMonkey on a thread of its own, its environment made there.
Outcome<std::pair<std::shared_ptr<Runner>, std::unique_ptr<EngineThread>>, Failure>
startSpiderMonkey(const std::shared_ptr<World>& world) {
  const Outcome<const EngineModule*>& module = spiderMonkey();
  if (!module.ok()) {
    return {{}, Failure{FailureKind::fault, *module.error}};
  }
  Outcome<std::unique_ptr<EngineThread>> thread = EngineThread::startDedicated(kSpiderMonkeyStack);
  if (thread.error) {
    return {{}, Failure{FailureKind::fault, std::move(*thread.error)}};
  }
  std::shared_ptr<Runner> runtime = std::make_shared<Runner>(
      world,
      engine::createSpiderMonkey(*module.value, Runner::optionsFor(*world, kSpiderMonkeyStack)));
  auto started = std::make_shared<MaybeFailure>(outOfMemory());
  if (!thread.value->run([runtime, started] { *started = runtime->start(); })) {
    return {{}, Failure{FailureKind::fault, Error(std::string(kNoHeap))}};
  }
  if (*started) {
    // What was made goes on the thread that made it.
    static_cast<void>(thread.value->run([runtime] { runtime->destroy(); }));
    return {{}, std::move(*started)};
  }
  return {{std::move(runtime), std::move(thread.value)}, std::nullopt};
}

}  // namespace

Outcome<std::unique_ptr<Evaluator>, Failure> Evaluator::create(Options options) {
  try {
    const bool onCallingThread = static_cast<bool>(options.overrun);
    auto world = std::make_shared<World>(std::move(options));
    if (world->engineChoice == EngineChoice::spidermonkey) {
      auto started = startSpiderMonkey(world);
      if (started.error) {
        return {nullptr, std::move(started.error)};
      }
      return {
          std::unique_ptr<Evaluator>(new Evaluator(std::move(world), std::move(started.value.first),
                                                   std::move(started.value.second))),
          std::nullopt};
    }
    auto context =
        std::make_shared<Runner>(world, engine::createDuktape(Runner::optionsFor(*world)));
    Outcome<std::unique_ptr<EngineThread>> thread =
        onCallingThread ? EngineThread::startOnCallingThread() : EngineThread::start();
    if (thread.error) {
      return {nullptr, Failure{FailureKind::fault, std::move(*thread.error)}};
    }
    // The heap is built here while the new thread gets going: building it
    // recurses little, and the engine's calls may come from any thread as
    // long as they come one at a time. Every later call runs on the thread.
    if (MaybeFailure started = context->start()) {
      return {nullptr, std::move(started)};
    }
    return {std::unique_ptr<Evaluator>(
                new Evaluator(std::move(world), std::move(context), std::move(thread.value))),
            std::nullopt};
  } catch (...) {
    return {nullptr, outOfMemory()};
  }
}

std::string_view Evaluator::engine() const { return runtime_->name(); }

MaybeFailure Evaluator::moveToSpiderMonkey(const std::shared_ptr<const std::string>& text) {
  auto started = startSpiderMonkey(world_);
  if (started.error) {
    // SpiderMonkey cannot start here (its memory cannot be bounded on this
    // system, say): the script stays on Duktape, whatever Duktape makes of it.
    return onEngine<MaybeFailure>(*thread_, runtime_, FailureKind::load, [text](Runner& runtime) {
      return loadCompiledOrNot(runtime, *text);
    });
  }
  // Duktape goes first, its memory with it, its finalizers given no time;
  // the load's bound then holds on.
  const EngineThread::TimePoint deadline = world_->deadlineAt();
  if (!thread_->isCurrent() && !thread_->abandoned()) {
    static_cast<void>(thread_->run([runtime = runtime_] { runtime->destroy(); },
                                   std::chrono::steady_clock::now() + kGrace));
  }
  world_->deadline.set(deadline);
  runtime_ = std::move(started.value.first);
  thread_ = std::move(started.value.second);
  return onEngine<MaybeFailure>(*thread_, runtime_, FailureKind::load, [text](Runner& runtime) {
    return loadCompiledOrNot(runtime, *text);
  });
}

MaybeFailure Evaluator::loadFile(const std::string& path, std::string* text) {
  try {
    // The task owns the text it reads: it may outlive this call.
    auto read = std::make_shared<std::shared_ptr<const std::string>>();
    auto step = onEngine<LoadStep>(
        *thread_, runtime_, FailureKind::load, [path, read](Runner& runtime) -> LoadStep {
          // One byte more than the budget tells a file that is too large.
          Outcome<std::string> bytes = readWholeFile(path, runtime.world.memoryBudget + 1);
          if (!bytes.ok()) {
            return {Failure{FailureKind::load, std::move(*bytes.error)}, nullptr};
          }
          *read = std::make_shared<const std::string>(std::move(bytes.value));
          return loadOn(runtime, *read);
        });
    if (step.moveOn) {
      step.failure = moveToSpiderMonkey(step.moveOn);
    }
    // The text is kept only for a script that loaded: a refused one (a file
    // past the budget among them) is not worth a second copy of its bytes.
    if (text != nullptr && !step.failure && !thread_->abandoned() && *read) {
      *text = **read;
    }
    return std::move(step.failure);
  } catch (...) {
    return outOfMemory();
  }
}

MaybeFailure Evaluator::loadScript(std::string source) {
  try {
    auto text = std::make_shared<const std::string>(std::move(source));
    auto step = onEngine<LoadStep>(*thread_, runtime_, FailureKind::load,
                                   [text](Runner& runtime) { return loadOn(runtime, text); });
    if (step.moveOn) {
      return moveToSpiderMonkey(step.moveOn);
    }
    return std::move(step.failure);
  } catch (...) {
    return outOfMemory();
  }
}

Outcome<std::string, Failure> Evaluator::query(std::string_view url, std::string_view host) {
  try {
    return onEngine<Outcome<std::string, Failure>>(
        *thread_, runtime_, FailureKind::query,
        [targetUrl = std::string(url), targetHost = std::string(host)](Runner& runtime) {
          return runtime.query(targetUrl, targetHost);
        });
  } catch (...) {
    return {{}, outOfMemory()};
  }
}

void Evaluator::interrupt() noexcept {
  world_->deadline.expire();
  if (runtime_->needsInterrupt()) {
    runtime_->interrupt();
  }
}

void Evaluator::startTime() {
  if (!thread_->abandoned()) {
    world_->startTime();
  }
}

void Evaluator::beginQuestion() {
  if (thread_->abandoned()) {
    return;
  }
  world_->restartTime();
  world_->forgetNames();
}

bool Evaluator::ranCompiled() const { return !thread_->abandoned() && world_->ranCompiled; }

bool Evaluator::broken() const {
  // Once given up, the thread may still be running: the engine is not read.
  return thread_->abandoned() || runtime_->broken();
}

std::size_t Evaluator::heldByAbandonedCall() const {
  if (!thread_->abandoned() || thread_->awaitAbandonedTask(std::chrono::steady_clock::now())) {
    return 0;
  }
  return runtime_->holdNoMore();
}

MaybeFailure Evaluator::awaitAbandonedCall(std::chrono::steady_clock::time_point until) const {
  if (thread_->awaitAbandonedTask(until)) {
    return std::nullopt;
  }
  return Failure{FailureKind::fault, Error(std::string(kStillRunning))};
}

void endProcess(int status) {
  if (!spiderMonkeyMapped()) {
    std::exit(status);
  }
  static_cast<void>(std::fflush(nullptr));
#if defined(TARNWICK_LEAK_CHECK)
  // What exit would have checked; it ends the process itself on a leak.
  __lsan_do_leak_check();
#endif
  _exit(status);
}

Resolver systemResolver() { return Resolver(net::resolveIpv4); }

std::vector<std::string> engineVersions() {
  std::vector<std::string> out{"duktape " + engine::duktapeVersion()};
  if (spiderMonkeyBuilt()) {
    const Outcome<const EngineModule*>& module = spiderMonkey();
    out.push_back(module.ok() ? std::string("spidermonkey ") + module.value->version()
                              : "spidermonkey (" + module.error->text() + ")");
  }
  return out;
}

}  // namespace platform::pac
