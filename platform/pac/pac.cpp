#include "platform/pac/pac.h"

#include <cstdlib>
#include <utility>

#include "platform/pac/bounds.h"
#include "platform/pac/engine_text.h"
#include "platform/pac/engine_thread.h"
#include "platform/pac/file_reader.h"
#include "platform/pac/guard.h"
#include "platform/pac/impl.h"
#include "platform/pac/natives.h"
#include "platform/pac/script_errors.h"
#include "platform/pac/syntax_error.h"
#include "platform/pac/system.h"
#include "platform/pac/test_seam.h"

namespace platform::pac {

namespace {

constexpr std::string_view kFindProxyForURL = "FindProxyForURL";
constexpr std::string_view kNotDefined = "FindProxyForURL is not defined";
constexpr std::string_view kNotCallable = "FindProxyForURL is not a function";
constexpr std::string_view kNoHeap = "the engine heap could not be created";
constexpr std::string_view kNoEnvironment = "the script environment could not be set up: ";
constexpr std::string_view kPoisoned = "the evaluator is unusable after an earlier fault: ";
// Short enough to need no allocation, for when memory ran out.
constexpr std::string_view kOutOfMemory = "out of memory";
constexpr std::string_view kReentered = "evaluator re-entered";
constexpr std::string_view kErrorName = "Error";
constexpr std::string_view kExecutionTimeout = "execution timeout";
constexpr char kEmptySource[] = "";
constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";  // U+FFFD

// The engine's allocation functions; their user data is the Impl.
void* allocate(void* udata, duk_size_t size) {
  return static_cast<Evaluator::Impl*>(udata)->memory.allocate(size);
}

void* reallocate(void* udata, void* block, duk_size_t size) {
  return static_cast<Evaluator::Impl*>(udata)->memory.reallocate(block, size);
}

void release(void* udata, void* block) {
  static_cast<Evaluator::Impl*>(udata)->memory.release(block);
}

Failure outOfMemory() { return Failure{FailureKind::fault, Error(std::string(kOutOfMemory))}; }

// Safe-call functions reading the value thrown at `impl.thrownIndex`.

// [ ... ] -> [ ... name message ], as Error.prototype.toString reads them.
duk_ret_t readNameAndMessage(duk_context* ctx, void* udata) {
  const duk_idx_t thrown = static_cast<Evaluator::Impl*>(udata)->thrownIndex;
  duk_get_prop_literal(ctx, thrown, "name");
  if (duk_is_undefined(ctx, -1)) {
    duk_pop(ctx);
    duk_push_lstring(ctx, kErrorName.data(), kErrorName.size());
  } else {
    duk_to_string(ctx, -1);
  }
  duk_get_prop_literal(ctx, thrown, "message");
  if (duk_is_undefined(ctx, -1)) {
    duk_pop(ctx);
    duk_push_lstring(ctx, "", 0);
  } else {
    duk_to_string(ctx, -1);
  }
  return 2;
}

// [ ... ] -> [ ... message lineNumber ]
duk_ret_t readMessageAndLine(duk_context* ctx, void* udata) {
  const duk_idx_t thrown = static_cast<Evaluator::Impl*>(udata)->thrownIndex;
  duk_get_prop_literal(ctx, thrown, "message");
  duk_to_string(ctx, -1);
  duk_get_prop_literal(ctx, thrown, "lineNumber");
  duk_to_number(ctx, -1);
  return 2;
}

// [ ... ] -> [ ... text ]
duk_ret_t readText(duk_context* ctx, void* udata) {
  duk_dup(ctx, static_cast<Evaluator::Impl*>(udata)->thrownIndex);
  duk_to_string(ctx, -1);
  return 1;
}

// The failure for the value thrown on top of the stack: "name: message" for an
// error object, the value's text for anything else. Reading either may run
// script code (getters, toString) that throws in turn; then the engine's own
// safe conversion gives the text.
void describeThrown(Evaluator::Impl& impl, FailureKind kind) {
  duk_context* ctx = impl.ctx;
  const duk_idx_t thrown = duk_get_top_index(ctx);
  impl.thrownIndex = thrown;
  if (duk_is_error(ctx, thrown)) {
    if (duk_safe_call(ctx, readNameAndMessage, &impl, 0, 2) == 0) {
      const std::string_view name = engineText(ctx, -2);
      const std::string_view message = engineText(ctx, -1);
      impl.failure =
          Failure{kind, Error(describeError(fromEngineText(name), fromEngineText(message)))};
      return;
    }
  } else if (duk_safe_call(ctx, readText, &impl, 0, 1) == 0) {
    const std::string_view text = engineText(ctx, -1);
    impl.failure = Failure{kind, Error(fromEngineText(text))};
    return;
  }
  duk_set_top(ctx, thrown + 1);
  duk_size_t length = 0;
  const char* text = duk_safe_to_lstring(ctx, thrown, &length);
  const std::string_view view(text, length);
  impl.failure = Failure{kind, Error(fromEngineText(view))};
}

// The failure for the compile error on top of the stack.
void describeCompileError(Evaluator::Impl& impl) {
  duk_context* ctx = impl.ctx;
  const duk_idx_t thrown = duk_get_top_index(ctx);
  impl.thrownIndex = thrown;
  if (duk_get_error_code(ctx, thrown) == DUK_ERR_SYNTAX_ERROR &&
      duk_safe_call(ctx, readMessageAndLine, &impl, 0, 2) == 0) {
    const std::string_view message = engineText(ctx, -2);
    const auto line = static_cast<long>(duk_get_number(ctx, -1));
    impl.failure = Failure{FailureKind::load,
                           Error(describeSyntaxError(impl.source, fromEngineText(message), line))};
    return;
  }
  // Not a syntax error: the compiler ran out of memory or into a limit.
  duk_set_top(ctx, thrown + 1);
  if (duk_get_error_code(ctx, thrown) == DUK_ERR_RANGE_ERROR &&
      duk_safe_call(ctx, readMessageAndLine, &impl, 0, 2) == 0) {
    const std::string_view message = engineText(ctx, -2);
    if (std::optional<std::string> limit = describeEngineLimit(message)) {
      impl.failure = Failure{FailureKind::load, Error(std::move(*limit))};
      return;
    }
  }
  duk_set_top(ctx, thrown + 1);
  describeThrown(impl, FailureKind::load);
}

void startBody(Evaluator::Impl& impl) {
  impl.ctx = duk_create_heap(allocate, reallocate, release, &impl, onFatal);
  if (impl.ctx == nullptr) {
    impl.failure = Failure{FailureKind::fault, Error(std::string(kNoHeap))};
    return;
  }
  duk_context* ctx = impl.ctx;
  if (duk_safe_call(ctx, installEnvironment, &impl, 0, 1) != 0) {
    duk_size_t length = 0;
    const char* text = duk_safe_to_lstring(ctx, -1, &length);
    const std::string_view view(text, length);
    impl.failure =
        Failure{FailureKind::fault, Error(std::string(kNoEnvironment) + fromEngineText(view))};
  }
  duk_set_top(ctx, 0);
}

void loadBody(Evaluator::Impl& impl) {
  duk_context* ctx = impl.ctx;
  duk_set_top(ctx, 0);
  // A null buffer would make the engine take its source from the stack.
  const char* source = impl.compiledSource.empty() ? kEmptySource : impl.compiledSource.data();
  if (duk_pcompile_lstring(ctx, 0, source, impl.compiledSource.size()) != 0) {
    describeCompileError(impl);
  } else if (duk_pcall(ctx, 0) != 0) {
    // Once the time is up, whatever the script threw last is beside the point.
    if (impl.timeIsUp()) {
      impl.failure = impl.outOfTime(FailureKind::load);
    } else {
      describeThrown(impl, FailureKind::load);
    }
  }
  duk_set_top(ctx, 0);
}

// [ ] -> [ FindProxyForURL(url, host) as a string ]
duk_ret_t callFindProxy(duk_context* ctx, void* udata) {
  auto& impl = *static_cast<Evaluator::Impl*>(udata);
  const bool exists =
      duk_get_global_lstring(ctx, kFindProxyForURL.data(), kFindProxyForURL.size()) != 0;
  if (duk_is_callable(ctx, -1) == 0) {
    impl.entryPoint =
        exists ? Evaluator::Impl::EntryPoint::notCallable : Evaluator::Impl::EntryPoint::missing;
    return 0;
  }
  pushText(ctx, impl.url);
  pushText(ctx, impl.host);
  duk_call(ctx, 2);
  duk_to_string(ctx, -1);
  return 1;
}

void queryBody(Evaluator::Impl& impl) {
  duk_context* ctx = impl.ctx;
  duk_set_top(ctx, 0);
  impl.entryPoint = Evaluator::Impl::EntryPoint::found;
  if (duk_safe_call(ctx, callFindProxy, &impl, 0, 1) != 0) {
    if (impl.timeIsUp()) {
      impl.failure = impl.outOfTime(FailureKind::query);
    } else {
      describeThrown(impl, FailureKind::query);
    }
  } else if (impl.entryPoint == Evaluator::Impl::EntryPoint::missing) {
    impl.failure = Failure{FailureKind::query, Error(std::string(kNotDefined))};
  } else if (impl.entryPoint == Evaluator::Impl::EntryPoint::notCallable) {
    impl.failure = Failure{FailureKind::query, Error(std::string(kNotCallable))};
  } else {
    const std::string_view answer = engineText(ctx, -1);
    impl.answer = fromEngineText(answer);
  }
  duk_set_top(ctx, 0);
}

void destroyBody(Evaluator::Impl& impl) {
  duk_destroy_heap(impl.ctx);
  impl.ctx = nullptr;
}

duk_ret_t fatalTriggerNative(duk_context* ctx) {
  duk_fatal_raw(ctx, TestSeam::kFatalMessage.data());
  std::abort();  // not reached: the fatal handler never returns
}

void defineFatalTriggerBody(Evaluator::Impl& impl) {
  duk_context* ctx = impl.ctx;
  duk_push_global_object(ctx);
  duk_push_c_function(ctx, fatalTriggerNative, 0);
  duk_put_prop_lstring(ctx, -2, impl.source.data(), impl.source.size());
  duk_set_top(ctx, 0);
}

}  // namespace

// ---- Impl ----

Evaluator::Impl::Impl(Options options)
    : scriptTime(options.scriptTime),
      memoryBudget(options.memoryBudget),
      clock(options.clock ? std::move(options.clock) : Clock(system::now)),
      hostName(options.hostName ? std::move(options.hostName) : HostNameSource(system::hostName)),
      console(options.console ? std::move(options.console) : ConsoleSink(system::writeLine)),
      resolver(options.resolver ? std::move(options.resolver) : Resolver(system::resolveIpv4)),
      deadline_(std::chrono::steady_clock::time_point::max().time_since_epoch().count()) {}

// The heap is destroyed by `destroy`, on the engine's thread; whatever is
// left (a heap that was poisoned, or never destroyed) goes with `memory`.
Evaluator::Impl::~Impl() = default;

void Evaluator::Impl::destroy() {
  if (ctx != nullptr && !poisoned && !armed) {
    static_cast<void>(runGuarded(*this, destroyBody));
  }
}

Failure Evaluator::Impl::fault() const {
  return Failure{FailureKind::fault, Error(std::string(faultText.data()))};
}

const std::optional<std::string>& Evaluator::Impl::machineName() {
  if (!machineName_) {
    machineName_ = hostName();
  }
  return *machineName_;
}

void Evaluator::Impl::startTime() {
  if (timeStarted_) {
    return;
  }
  timeStarted_ = true;
  const auto now = std::chrono::steady_clock::now();
  // A bound too far off to be written as a time point is no bound.
  const auto room = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::time_point::max() - now);
  if (scriptTime >= room / 2) {
    return;
  }
  deadline_.store((now + scriptTime).time_since_epoch().count(), std::memory_order_relaxed);
}

void Evaluator::Impl::endTime() noexcept {
  timeStarted_ = true;
  deadline_.store(std::chrono::steady_clock::time_point::min().time_since_epoch().count(),
                  std::memory_order_relaxed);
}

bool Evaluator::Impl::timeIsUp() const noexcept {
  return std::chrono::steady_clock::now().time_since_epoch().count() >=
         deadline_.load(std::memory_order_relaxed);
}

std::chrono::steady_clock::time_point Evaluator::Impl::deadline() const noexcept {
  return std::chrono::steady_clock::time_point(
      std::chrono::steady_clock::duration(deadline_.load(std::memory_order_relaxed)));
}

Failure Evaluator::Impl::outOfTime(FailureKind kind) const {
  return Failure{kind, Error(outOfTimeText(scriptTime))};
}

Failure Evaluator::Impl::tooLarge() const {
  return Failure{FailureKind::load, Error(scriptTooLargeText(memoryBudget))};
}

MaybeFailure Evaluator::Impl::start() {
  failure.reset();
  // The budget holds from the first script on. The engine cannot survive
  // running out of memory while it builds its heap (it fails outside any
  // catch point, and its report of that fails again, without end), and its
  // heap is small: about 100 KiB.
  const bool completed = runGuarded(*this, startBody);
  memory.limit(memoryBudget);
  if (!completed) {
    return fault();
  }
  return std::move(failure);
}

MaybeFailure Evaluator::Impl::unusable() const {
  if (poisoned) {
    return Failure{FailureKind::fault, Error(std::string(kPoisoned) + faultText.data())};
  }
  if (armed) {
    return Failure{FailureKind::fault, Error(std::string(kReentered))};
  }
  return std::nullopt;
}

MaybeFailure Evaluator::Impl::loadFile(const std::string& path) {
  if (auto refusal = unusable()) {
    return refusal;
  }
  // One byte more than the budget tells a file that is too large.
  Outcome<std::string> bytes = readWholeFile(path, memoryBudget + 1);
  if (!bytes.ok()) {
    return Failure{FailureKind::load, std::move(*bytes.error)};
  }
  if (bytes.value.size() > memoryBudget) {
    return tooLarge();
  }
  return loadScript(bytes.value);
}

MaybeFailure Evaluator::Impl::loadScript(std::string_view text) {
  if (auto refusal = unusable()) {
    return refusal;
  }
  if (text.size() > memoryBudget) {
    return tooLarge();
  }
  if (timeIsUp()) {
    return outOfTime(FailureKind::load);
  }
  source = text;
  compiledSource = toEngineSource(text, sourceBuffer);
  failure.reset();
  const bool completed = runGuarded(*this, loadBody);
  source = {};
  compiledSource = {};
  sourceBuffer = std::string();
  if (!completed) {
    return fault();
  }
  // Finished late: the bound is for loading, not only for the part of it
  // the engine could check (a helper may have given up on the resolver).
  if (timeIsUp()) {
    return outOfTime(FailureKind::load);
  }
  return std::move(failure);
}

Outcome<std::string, Failure> Evaluator::Impl::query(std::string_view targetUrl,
                                                     std::string_view targetHost) {
  if (auto refusal = unusable()) {
    return {{}, std::move(refusal)};
  }
  if (timeIsUp()) {
    return {{}, outOfTime(FailureKind::query)};
  }
  url = targetUrl;
  host = targetHost;
  failure.reset();
  answer.clear();
  const bool completed = runGuarded(*this, queryBody);
  url = {};
  host = {};
  if (!completed) {
    return {{}, fault()};
  }
  // An answer given late may rest on a helper that gave up on the resolver.
  if (timeIsUp()) {
    return {{}, outOfTime(FailureKind::query)};
  }
  if (failure) {
    return {{}, std::move(failure)};
  }
  return {std::move(answer), std::nullopt};
}

Evaluator::Impl& implOf(duk_context* ctx) {
  duk_memory_functions functions{};
  duk_get_memory_functions(ctx, &functions);
  return *static_cast<Evaluator::Impl*>(functions.udata);
}

Evaluator::Impl& enterNative(duk_context* ctx) {
  Evaluator::Impl& impl = implOf(ctx);
  if (impl.timeIsUp()) {
    duk_error(ctx, DUK_ERR_RANGE_ERROR, "%s", kExecutionTimeout.data());
  }
  return impl;
}

std::string_view argumentText(duk_context* ctx, duk_idx_t index) {
  duk_size_t length = 0;
  const char* text = duk_to_lstring(ctx, index, &length);
  return {text, length};
}

void pushText(duk_context* ctx, std::string_view text) {
  if (!text.empty()) {
    const auto first = static_cast<unsigned char>(text.front());
    if ((first >= 0x80 && first <= 0x82) || first == 0xFF) {
      duk_push_lstring(ctx, kReplacementCharacter.data(), kReplacementCharacter.size());
      duk_push_lstring(ctx, text.data() + 1, text.size() - 1);
      duk_concat(ctx, 2);
      return;
    }
  }
  duk_push_lstring(ctx, text.data(), text.size());
}

std::string_view engineText(duk_context* ctx, duk_idx_t index) {
  duk_size_t length = 0;
  const char* text = duk_get_lstring(ctx, index, &length);
  if (text == nullptr) {
    return {};
  }
  return {text, length};
}

// ---- Evaluator ----

namespace {

// How long a call waits past the end of the script's time for the engine to
// stop by itself. The engine checks the time every 256 K instructions (a few
// milliseconds at most), but a single built-in function (a regular
// expression that backtracks, a join of a huge sparse array) can run for
// many seconds without a check; such a call is given up after this much.
constexpr std::chrono::milliseconds kGrace{100};

using Impl = Evaluator::Impl;

// What a task on the engine thread gave: nothing when it threw.
template <typename Result>
struct Dispatched {
  bool finished = false;  // false: given up at its time
  std::optional<Result> result;
};

// Runs `work(impl)` on the engine thread, waiting at most until `giveUpAt`.
// The task owns everything it touches (shared pointers and copies), because a
// task given up goes on running after this returns.
template <typename Result, typename Work>
Dispatched<Result> dispatch(EngineThread& thread, const std::shared_ptr<Impl>& impl,
                            std::optional<EngineThread::TimePoint> giveUpAt, Work work) {
  auto slot = std::make_shared<std::optional<Result>>();
  const bool finished = thread.run(
      [impl, slot, work = std::move(work)] {
        try {
          *slot = work(*impl);
        } catch (...) {
          // Left empty: the caller reports running out of memory.
        }
      },
      giveUpAt);
  if (!finished) {
    return {};
  }
  return {true, std::move(*slot)};
}

// The failure of a call that could not run on the engine thread: the thread
// was given up before (or just now, when `kind` is given).
Failure givenUp(const Impl& impl, std::optional<FailureKind> kind) {
  if (kind) {
    return impl.outOfTime(*kind);
  }
  return Failure{FailureKind::fault,
                 Error(std::string(kPoisoned) + outOfTimeText(impl.scriptTime))};
}

Failure reentered() { return Failure{FailureKind::fault, Error(std::string(kReentered))}; }

// When a call gives the engine up: a little after the script's time is up;
// never while the time is not bounded.
std::optional<EngineThread::TimePoint> giveUpTime(const Impl& impl) {
  const EngineThread::TimePoint deadline = impl.deadline();
  if (deadline > EngineThread::TimePoint::max() - kGrace) {
    return std::nullopt;
  }
  return deadline + kGrace;
}

}  // namespace

Evaluator::Evaluator(std::shared_ptr<Impl> impl, std::unique_ptr<EngineThread> thread)
    : impl_(std::move(impl)), thread_(std::move(thread)) {}

Evaluator::~Evaluator() {
  // Not from within one of its own callbacks, where the engine is busy below.
  if (!thread_->isCurrent() && !thread_->abandoned()) {
    // Finalizers that the script left behind get no time of their own.
    impl_->endTime();
    static_cast<void>(thread_->run([impl = impl_] { impl->destroy(); },
                                   std::chrono::steady_clock::now() + kGrace));
  }
  thread_.reset();
}

Outcome<std::unique_ptr<Evaluator>, Failure> Evaluator::create(Options options) {
  try {
    auto impl = std::make_shared<Impl>(std::move(options));
    Outcome<std::unique_ptr<EngineThread>> thread = EngineThread::start();
    if (thread.error) {
      return {nullptr, Failure{FailureKind::fault, std::move(*thread.error)}};
    }
    // The heap is built here while the new thread gets going: building it
    // recurses little, and the engine's calls may come from any thread as
    // long as they come one at a time. Every later call runs on the thread.
    if (MaybeFailure started = impl->start()) {
      return {nullptr, std::move(*started)};
    }
    return {std::unique_ptr<Evaluator>(new Evaluator(std::move(impl), std::move(thread.value))),
            std::nullopt};
  } catch (...) {
    return {nullptr, outOfMemory()};
  }
}

namespace {

// A load on the engine thread, bounded by the script's time.
template <typename Work>
MaybeFailure runLoad(EngineThread& thread, const std::shared_ptr<Impl>& impl, Work work) {
  if (thread.isCurrent()) {
    return reentered();
  }
  if (thread.abandoned()) {
    return givenUp(*impl, std::nullopt);
  }
  impl->startTime();
  // Nothing to ask the engine once the time is up.
  if (impl->timeIsUp()) {
    return impl->outOfTime(FailureKind::load);
  }
  Dispatched<MaybeFailure> loaded =
      dispatch<MaybeFailure>(thread, impl, giveUpTime(*impl), std::move(work));
  if (!loaded.finished) {
    return givenUp(*impl, FailureKind::load);
  }
  if (!loaded.result) {
    return outOfMemory();
  }
  return std::move(*loaded.result);
}

}  // namespace

MaybeFailure Evaluator::loadFile(const std::string& path) {
  try {
    return runLoad(*thread_, impl_, [path](Impl& engine) { return engine.loadFile(path); });
  } catch (...) {
    return outOfMemory();
  }
}

MaybeFailure Evaluator::loadScript(std::string source) {
  try {
    auto text = std::make_shared<const std::string>(std::move(source));
    return runLoad(*thread_, impl_, [text](Impl& engine) { return engine.loadScript(*text); });
  } catch (...) {
    return outOfMemory();
  }
}

Outcome<std::string, Failure> Evaluator::query(std::string_view url, std::string_view host) {
  using Answer = Outcome<std::string, Failure>;
  try {
    if (thread_->isCurrent()) {
      return {{}, reentered()};
    }
    if (thread_->abandoned()) {
      return {{}, givenUp(*impl_, std::nullopt)};
    }
    impl_->startTime();
    if (impl_->timeIsUp()) {
      return {{}, impl_->outOfTime(FailureKind::query)};
    }
    Dispatched<Answer> answer =
        dispatch<Answer>(*thread_, impl_, giveUpTime(*impl_),
                         [targetUrl = std::string(url), targetHost = std::string(host)](
                             Impl& engine) { return engine.query(targetUrl, targetHost); });
    if (!answer.finished) {
      return {{}, givenUp(*impl_, FailureKind::query)};
    }
    if (!answer.result) {
      return {{}, outOfMemory()};
    }
    return std::move(*answer.result);
  } catch (...) {
    return {{}, outOfMemory()};
  }
}

// ---- TestSeam ----

bool TestSeam::defineFatalTrigger(Evaluator& evaluator, std::string_view name) {
  Dispatched<bool> defined = dispatch<bool>(
      *evaluator.thread_, evaluator.impl_, std::nullopt, [trigger = std::string(name)](Impl& impl) {
        if (impl.poisoned || impl.armed) {
          return false;
        }
        impl.source = trigger;
        const bool completed = runGuarded(impl, defineFatalTriggerBody);
        impl.source = {};
        return completed;
      });
  return defined.result.value_or(false);
}

bool TestSeam::poisoned(const Evaluator& evaluator) { return evaluator.impl_->poisoned; }

bool TestSeam::abandoned(const Evaluator& evaluator) { return evaluator.thread_->abandoned(); }

std::size_t TestSeam::peakMemory(const Evaluator& evaluator) {
  return evaluator.impl_->memory.peakBytesInUse();
}

}  // namespace platform::pac
