// The evaluator: its calls run the script context's entry points on the
// engine thread and wait for them, at most a little past the script's time.
#include "platform/pac/pac.h"

#include <type_traits>
#include <utility>

#include "context.h"
#include "platform/pac/engine/engine_thread.h"
#include "reasons.h"
#include "system.h"

namespace platform::pac {

namespace {

using engine::EngineThread;

// How long a call waits past the end of the script's time for the engine to
// stop by itself. The engine checks the time every 256 K instructions (a few
// milliseconds at most), but a single built-in function (a regular
// expression that backtracks, a join of a huge sparse array) can run for
// many seconds without a check; such a call is given up after this much.
constexpr std::chrono::milliseconds kGrace{100};

Failure outOfMemory() { return Failure{FailureKind::fault, Error(std::string(kOutOfMemory))}; }

Failure reentered() { return Failure{FailureKind::fault, Error(std::string(kReentered))}; }

// The failure of a call that finds the thread given up by an earlier call.
Failure givenUpBefore(const ScriptContext& context) {
  return Failure{FailureKind::fault,
                 Error(std::string(kPoisoned) + outOfTimeText(context.scriptTime))};
}

// When a call gives the engine up: a little after the script's time is up;
// never while the time is not bounded.
std::optional<EngineThread::TimePoint> giveUpTime(const ScriptContext& context) {
  const EngineThread::TimePoint deadline = context.deadline();
  if (deadline > EngineThread::TimePoint::max() - kGrace) {
    return std::nullopt;
  }
  return deadline + kGrace;
}

// `failure` as the result of an entry point: a load's or a query's.
template <typename Result>
Result fail(Failure failure) {
  if constexpr (std::is_same_v<Result, MaybeFailure>) {
    return failure;
  } else {
    return Result{{}, std::move(failure)};
  }
}

// Runs `work(context)` on the engine thread within the script's time, which
// it starts when nothing did before. The task owns everything it touches
// (shared pointers and copies), because a task given up goes on running
// after this returns.
template <typename Result, typename Work>
Result onEngine(EngineThread& thread, const std::shared_ptr<ScriptContext>& context,
                FailureKind kind, Work work) {
  if (thread.isCurrent()) {
    return fail<Result>(reentered());
  }
  if (thread.abandoned()) {
    return fail<Result>(givenUpBefore(*context));
  }
  context->startTime();
  // Nothing to ask the engine once the time is up.
  if (context->timeIsUp()) {
    return fail<Result>(context->outOfTime(kind));
  }
  auto slot = std::make_shared<std::optional<Result>>();
  const std::optional<EngineThread::TimePoint> giveUpAt = giveUpTime(*context);
  // On the calling thread nothing can give the call up: whoever asked for
  // that ends the process instead, with the failure the call would give.
  const bool toldOverrun = thread.onCallingThread() && context->overrun && giveUpAt;
  if (toldOverrun) {
    context->overrun(
        Overrun{*giveUpAt, kind == FailureKind::load, context->outOfTime(kind).error.text()});
  }
  const bool finished = thread.run(
      [context, slot, work = std::move(work)] {
        try {
          *slot = work(*context);
        } catch (...) {
          // Left empty: reported as running out of memory.
        }
      },
      giveUpAt);
  if (toldOverrun) {
    context->overrun(std::nullopt);
  }
  if (!finished) {
    if (const std::optional<Error>& notStarted = thread.notStarted()) {
      return fail<Result>(Failure{FailureKind::fault, *notStarted});
    }
    return fail<Result>(context->outOfTime(kind));
  }
  if (!*slot) {
    return fail<Result>(outOfMemory());
  }
  return std::move(**slot);
}

}  // namespace

Evaluator::Evaluator(std::shared_ptr<ScriptContext> context, std::unique_ptr<EngineThread> thread)
    : context_(std::move(context)), thread_(std::move(thread)) {}

Evaluator::~Evaluator() {
  // Not from within one of its own callbacks, where the engine is busy below.
  if (!thread_->isCurrent() && !thread_->abandoned()) {
    static_cast<void>(thread_->run([context = context_] { context->destroy(); },
                                   std::chrono::steady_clock::now() + kGrace));
  }
  thread_.reset();
}

Outcome<std::unique_ptr<Evaluator>, Failure> Evaluator::create(Options options) {
  try {
    const bool onCallingThread = static_cast<bool>(options.overrun);
    auto context = std::make_shared<ScriptContext>(std::move(options));
    Outcome<std::unique_ptr<EngineThread>> thread =
        onCallingThread ? EngineThread::startOnCallingThread() : EngineThread::start();
    if (thread.error) {
      return {nullptr, Failure{FailureKind::fault, std::move(*thread.error)}};
    }
    // The heap is built here while the new thread gets going: building it
    // recurses little, and the engine's calls may come from any thread as
    // long as they come one at a time. Every later call runs on the thread.
    if (MaybeFailure started = context->start()) {
      return {nullptr, std::move(*started)};
    }
    return {std::unique_ptr<Evaluator>(new Evaluator(std::move(context), std::move(thread.value))),
            std::nullopt};
  } catch (...) {
    return {nullptr, outOfMemory()};
  }
}

MaybeFailure Evaluator::loadFile(const std::string& path, std::string* text) {
  try {
    // The task owns the text it reads: it may outlive this call.
    auto read = text != nullptr ? std::make_shared<std::string>() : nullptr;
    MaybeFailure failure = onEngine<MaybeFailure>(
        *thread_, context_, FailureKind::load,
        [path, read](ScriptContext& context) { return context.loadFile(path, read.get()); });
    if (text != nullptr && !thread_->abandoned()) {
      *text = std::move(*read);
    }
    return failure;
  } catch (...) {
    return outOfMemory();
  }
}

MaybeFailure Evaluator::loadScript(std::string source) {
  try {
    auto text = std::make_shared<const std::string>(std::move(source));
    return onEngine<MaybeFailure>(
        *thread_, context_, FailureKind::load,
        [text](ScriptContext& context) { return context.loadScript(*text); });
  } catch (...) {
    return outOfMemory();
  }
}

Outcome<std::string, Failure> Evaluator::query(std::string_view url, std::string_view host) {
  try {
    return onEngine<Outcome<std::string, Failure>>(
        *thread_, context_, FailureKind::query,
        [targetUrl = std::string(url), targetHost = std::string(host)](ScriptContext& context) {
          return context.query(targetUrl, targetHost);
        });
  } catch (...) {
    return {{}, outOfMemory()};
  }
}

void Evaluator::startTime() {
  if (!thread_->abandoned()) {
    context_->startTime();
  }
}

void Evaluator::beginQuestion() {
  if (thread_->abandoned()) {
    return;
  }
  context_->restartTime();
  context_->forgetNames();
}

bool Evaluator::broken() const {
  // Once given up, the thread may still be running: the context is not read.
  return thread_->abandoned() || context_->broken();
}

MaybeFailure Evaluator::awaitAbandonedCall(std::chrono::steady_clock::time_point until) const {
  if (thread_->awaitAbandonedTask(until)) {
    return std::nullopt;
  }
  return Failure{FailureKind::fault, Error(std::string(kStillRunning))};
}

Resolver systemResolver() { return Resolver(system::resolveIpv4); }

}  // namespace platform::pac
