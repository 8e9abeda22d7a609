#include "platform/pac/pac.h"

#include <cstdlib>

#include "platform/pac/engine_text.h"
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
  // Not a syntax error (the compiler ran out of memory or into a limit).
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
  const char* source = impl.source.empty() ? kEmptySource : impl.source.data();
  if (duk_pcompile_lstring(ctx, 0, source, impl.source.size()) != 0) {
    describeCompileError(impl);
  } else if (duk_pcall(ctx, 0) != 0) {
    describeThrown(impl, FailureKind::load);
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
    describeThrown(impl, FailureKind::query);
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
    : clock(options.clock ? std::move(options.clock) : Clock(system::now)),
      hostName(options.hostName ? std::move(options.hostName) : HostNameSource(system::hostName)),
      console(options.console ? std::move(options.console) : ConsoleSink(system::writeLine)),
      resolver(options.resolver ? std::move(options.resolver) : Resolver(system::resolveIpv4)) {}

Evaluator::Impl::~Impl() {
  // A poisoned heap may be inconsistent: instead of being destroyed, its
  // blocks are freed by `memory`'s destructor.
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

MaybeFailure Evaluator::Impl::start() {
  failure.reset();
  if (!runGuarded(*this, startBody)) {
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

MaybeFailure Evaluator::Impl::loadScript(std::string_view text) {
  if (auto refusal = unusable()) {
    return refusal;
  }
  source = text;
  failure.reset();
  const bool completed = runGuarded(*this, loadBody);
  source = {};
  if (!completed) {
    return fault();
  }
  return std::move(failure);
}

Outcome<std::string, Failure> Evaluator::Impl::query(std::string_view targetUrl,
                                                     std::string_view targetHost) {
  if (auto refusal = unusable()) {
    return {{}, std::move(refusal)};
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

Evaluator::Evaluator(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Evaluator::~Evaluator() = default;

Outcome<std::unique_ptr<Evaluator>, Failure> Evaluator::create(Options options) {
  try {
    auto impl = std::make_unique<Impl>(std::move(options));
    if (auto failure = impl->start()) {
      return {nullptr, std::move(failure)};
    }
    return {std::unique_ptr<Evaluator>(new Evaluator(std::move(impl))), std::nullopt};
  } catch (...) {
    return {nullptr, outOfMemory()};
  }
}

MaybeFailure Evaluator::loadFile(const std::string& path) {
  try {
    if (auto refusal = impl_->unusable()) {
      return refusal;
    }
    Outcome<std::string> bytes = readWholeFile(path);
    if (!bytes.ok()) {
      return Failure{FailureKind::load, std::move(*bytes.error)};
    }
    return impl_->loadScript(bytes.value);
  } catch (...) {
    return outOfMemory();
  }
}

MaybeFailure Evaluator::loadScript(std::string_view source) {
  try {
    return impl_->loadScript(source);
  } catch (...) {
    return outOfMemory();
  }
}

Outcome<std::string, Failure> Evaluator::query(std::string_view url, std::string_view host) {
  try {
    return impl_->query(url, host);
  } catch (...) {
    return {{}, outOfMemory()};
  }
}

// ---- TestSeam ----

bool TestSeam::defineFatalTrigger(Evaluator& evaluator, std::string_view name) {
  Evaluator::Impl& impl = *evaluator.impl_;
  if (impl.poisoned || impl.armed) {
    return false;
  }
  impl.source = name;
  const bool completed = runGuarded(impl, defineFatalTriggerBody);
  impl.source = {};
  return completed;
}

bool TestSeam::poisoned(const Evaluator& evaluator) { return evaluator.impl_->poisoned; }

}  // namespace platform::pac
