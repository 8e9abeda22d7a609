/*
 * Runs scripts on SpiderMonkey through a table of C functions (the module), turning the engine
 * interface's calls into C structs and the module's outcomes back into results. `start` comes
 * first: it records the thread, the natives and the host, creates the engine and loads a prelude
 * into it. After that `run`, `runKept` and `callGlobal` go into the module, which comes back
 * through the static callbacks while a script runs. Texts cross that boundary as a pointer and a
 * size, without ownership, so the member buffers behind them must stay untouched until the other
 * side has read them. `resultOf` turns the status of a run or call into a result and latches the
 * flags that later mark the engine as faulted or out of memory.
 */
#include "host.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/engine/engine.h"
#include "platform/engine/spidermonkey/engine_module.h"
#include "platform/engine/spidermonkey/loader.h"
#include "platform/engine/spidermonkey/spidermonkey_engine.h"

namespace platform::engine {

namespace {

// A null pointer gives an empty view whatever the size says, so the callers can copy or compare
// the result without a check of their own.
std::string_view view(const tarnwick_text& text) {
  return text.data == nullptr ? std::string_view() : std::string_view(text.data, text.size);
}

// Borrows the characters: what `text` points into must outlive every use of the struct, so a
// temporary string must not be passed to a call that keeps it. The size alone bounds the text; no
// NUL is promised.
tarnwick_text textOf(std::string_view text) { return tarnwick_text{text.data(), text.size()}; }

// Run once before the script, after `var ours = [every native];`: what a
// script sees of functions, as Duktape shows it. The natives have the empty
// name, and a function's text is a placeholder with
// the name it was declared with, never its source: "function f() {
// [ecmascript code] }", "function max() { [native code] }", "function bound
// f() { [bound code] }".
constexpr std::string_view kPreludeHead = "(function (global) {\n  var ours = [";
// The regular expression functions, `toString` and `defineProperty` are captured first, before a
// script can replace them. A function's `name` is read-only but configurable, hence
// `defineProperty` and not an assignment. For `function f(a) { return a; }` the `native` pattern
// fails, `declared` captures "f", and the text is "function f() { [ecmascript code] }"; an arrow
// function matches neither and gets an empty name. In `hidden` the first element of each row is
// the object and the rest are the properties deleted from it, which is why the inner loop starts
// at 1.
constexpr std::string_view kPreludeBody = R"js(];
  var sourceOf = Function.prototype.toString;
  var test = RegExp.prototype.test, exec = RegExp.prototype.exec;
  var defineProperty = Object.defineProperty;
  var native = /^function\s*[^(]*\(\)\s*\{\s*\[native code\]\s*\}$/;
  var declared = /^function\s*([^\s(]*)\s*\(/;
  for (var i = 0; i < ours.length; i++) {
    defineProperty(ours[i], "name", {value: ""});
  }
  function toString() {
    var text = sourceOf.call(this);
    if (this === toString || test.call(native, text)) {
      var name = this.name;
      if (typeof name === "string" && name.indexOf("bound ") === 0) {
        return "function " + name + "() { [bound code] }";
      }
      return "function " + name + "() { [native code] }";
    }
    var found = exec.call(declared, text);
    return "function " + (found ? found[1] : "") + "() { [ecmascript code] }";
  }
  defineProperty(Function.prototype, "toString",
                 {value: toString, writable: true, configurable: true, enumerable: false});
  // What the engine has beyond the language that Duktape does not: taken
  // away, so that a script sees the same built-ins on both engines.
  // RegExp.prototype keeps its own (compile and the flags' accessors): the
  // engine's regular expressions take their fast path only while it is
  // untouched. RegExp's legacy statics ($1 and the like) cannot be deleted.
  var hidden = [
    [global, "AggregateError", "BigInt", "BigInt64Array", "BigUint64Array", "InternalError",
     "Intl", "Map", "Promise", "Set", "WeakMap", "WeakSet"],
    [Object, "entries", "fromEntries", "getOwnPropertyDescriptors", "hasOwn", "values"],
    [Function.prototype, "arguments", "caller"],
    [Array, "from", "of"],
    [Array.prototype, "at", "copyWithin", "entries", "fill", "find", "findIndex", "flat",
     "flatMap", "includes", "keys", "values"],
    [String, "raw"],
    [String.prototype, "anchor", "at", "big", "blink", "bold", "fixed", "fontcolor", "fontsize",
     "italics", "link", "matchAll", "normalize", "padEnd", "padStart", "replaceAll", "small",
     "strike", "sub", "sup", "trimEnd", "trimLeft", "trimRight", "trimStart"],
    [Math, "acosh", "asinh", "atanh", "cosh", "expm1", "fround", "log1p", "sinh", "tanh"]
  ];
  for (var h = 0; h < hidden.length; h++) {
    for (var k = 1; k < hidden[h].length; k++) {
      delete hidden[h][0][hidden[h][k]];
    }
  }
})(this);
)js";

// The engine's error at its recursion limit, and the same in Duktape's
// words, which every engine reports.
constexpr std::string_view kEngineRecursion = "InternalError";
// Must equal the engine's message to the letter: `resultOf` compares both name and message, so an
// InternalError with other words keeps its own name and text.
constexpr std::string_view kTooMuchRecursion = "too much recursion";
constexpr std::string_view kRecursionName = "RangeError";
constexpr std::string_view kRecursionMessage = "callstack limit";

// ToString of undefined.
constexpr std::string_view kUndefinedText = "undefined";

// What a native's fault says: "<its name> threw: <what>".
constexpr const char* kThrew = " threw: ";
constexpr const char* kUnknownException = "an exception of unknown type";
constexpr const char* kNoSuchNative = "no such native";

// The index is checked again here because an index out of range is itself reported through this
// function. Such an index takes the first native's name, and an empty table leaves nothing before
// " threw: ".
std::string faultOf(std::span<const Native> natives, std::size_t native, const char* what) {
  return std::string(natives.empty() ? ""
                                     : natives[native < natives.size() ? native : 0].faultName) +
         kThrew + what;
}

}  // namespace

// Only fills in the callbacks; no engine exists until `start`. They carry `this` as their data, so
// the object must stay at its address for as long as the module may call back.
SpiderMonkeyEngine::SpiderMonkeyEngine(const EngineModule& module, const Options& options)
    : module_(module), options_(options) {
  callbacks_.data = this;
  callbacks_.call = &SpiderMonkeyEngine::call;
  callbacks_.call_typed = &SpiderMonkeyEngine::callTyped;
  callbacks_.regexp_tested = &SpiderMonkeyEngine::regexpTested;
  callbacks_.time_is_up = &SpiderMonkeyEngine::timeIsUp;
  // Left null without a clock, because `now` calls through `options_.clock` unchecked.
  callbacks_.now = options.clock != nullptr ? &SpiderMonkeyEngine::now : nullptr;
}

SpiderMonkeyEngine::~SpiderMonkeyEngine() {
  // `timeIsUp` reads this same deadline, so expiring it before `destroy` lets a time check made
  // during the destruction find the time used up. On another thread the engine is not destroyed,
  // and the deadline is left alone.
  if (std::this_thread::get_id() == owner_) {
    options_.deadline->expire();
  }
  destroy();
}

// The calling thread becomes the owner, the only one on which `destroy` really destroys the
// engine. The natives and the host are kept by reference and must outlive the engine; they are set
// before the module is called, since its callbacks read them.
Result SpiderMonkeyEngine::start(std::span<const Native> natives, Host& host) {
  owner_ = std::this_thread::get_id();
  natives_ = natives;
  host_ = &host;
  table_.reserve(natives.size());
  prelude_ = kPreludeHead;
  // The table keeps the order of `natives`, because `callOf` uses the index the module passes to
  // look up `natives_`. The same loop lists the natives in the prelude: `print` without an object,
  // then `bar` on `foo`, give `var ours = [print, foo.bar];`.
  for (const Native& native : natives) {
    // The table's texts are literals: each ends with a NUL.
    // NOLINTBEGIN(bugprone-suspicious-stringview-data-usage)
    table_.push_back(
        tarnwick_native{native.object.empty() ? nullptr : native.object.data(), native.name.data(),
                        native.length == kVariadic ? TARNWICK_NATIVE_VARIADIC : native.length,
                        native.typed ? 1 : 0});
    // NOLINTEND(bugprone-suspicious-stringview-data-usage)
    if (&native != natives.data()) {
      prelude_ += ", ";
    }
    // These names are evaluated as expressions when the prelude runs, so the natives must already
    // be reachable under them. That is why the prelude is loaded after the engine is created from
    // the table.
    if (!native.object.empty()) {
      prelude_ += native.object;
      prelude_ += '.';
    }
    prelude_ += native.name;
  }
  prelude_ += kPreludeBody;
  const tarnwick_engine_options options{options_.memoryBudget, options_.stackBytes};
  tarnwick_outcome failure{};
  tarnwick_engine* created =
      module_.create(&callbacks_, table_.data(), table_.size(), &options, &failure);
  // A failure with a message is reported as thrown, one without as refused. Both set `faulted_`,
  // so `unusable` answers faulted and not merely absent.
  if (created == nullptr) {
    faulted_ = true;
    const std::string_view reason = view(failure.message);
    if (reason.empty()) {
      return Result{Status::refused, false, false, {}, {}, std::nullopt};
    }
    return Result{Status::thrown, false, false, {}, std::string(reason), std::nullopt};
  }
  // The release store pairs with the acquire loads in `interrupt` and `holdNoMore`, which may run
  // on other threads. It comes before the prelude is loaded, so that load can be interrupted too,
  // and if it fails `destroy` still finds the engine.
  engine_.store(created, std::memory_order_release);
  tarnwick_outcome prelude{};
  if (module_.load(created, textOf(prelude_), &prelude) != TARNWICK_STATUS_OK) {
    faulted_ = true;
    return Result{Status::thrown, false, false, {}, std::string(view(prelude.message)),
                  std::nullopt};
  }
  return {};
}

Result SpiderMonkeyEngine::runKept(std::string_view compiled) {
  tarnwick_outcome outcome{};
  const int status =
      module_.loadCompiled(engine_.load(std::memory_order_acquire), textOf(compiled), &outcome);
  // Tested before `resultOf`, whose default case would take this status for a fault and mark the
  // whole engine faulted. Compiled code that cannot be used is only refused.
  if (status == TARNWICK_STATUS_UNUSABLE) {
    return Result{Status::refused, false, false, {}, {}, std::nullopt};
  }
  return resultOf(outcome, status);
}

Result SpiderMonkeyEngine::run(std::string_view source, std::string* compiled) {
  tarnwick_engine* engine = engine_.load(std::memory_order_acquire);
  // The view may point into `utf8_` or into `source` itself, so neither may change until the
  // module's load returns.
  const std::string_view text = toEngineSource(source, utf8_);
  tarnwick_outcome outcome{};
  int status = TARNWICK_STATUS_OK;
  if (compiled != nullptr) {
    tarnwick_text made{nullptr, 0};
    status = module_.loadKeeping(engine, textOf(text), &outcome, &made);
    // Assigned whatever the status was, so no bytes from an earlier run stay in the caller's
    // string. The empty literal stands in for null, which `assign` does not accept.
    compiled->assign(made.data != nullptr ? made.data : "", made.size);
  } else {
    status = module_.load(engine, textOf(text), &outcome);
  }
  return resultOf(outcome, status);
}

CallResult SpiderMonkeyEngine::callGlobal(std::string_view function,
                                          std::span<const std::string_view> arguments,
                                          Answer answer) {
  tarnwick_engine* engine = engine_.load(std::memory_order_acquire);
  // Each as valid UTF-8, in a buffer of its own.
  if (buffers_.size() < arguments.size()) {
    // Grown before any view is taken and never shrunk here. Resizing inside the loop could move
    // the strings, and a short string keeps its characters inside itself, so views already stored
    // in `texts_` would dangle.
    buffers_.resize(arguments.size());
  }
  // Sized exactly, unlike `buffers_`, because its size is the argument count given to the module:
  // after a call with three arguments, a call with one passes one text and leaves two buffers
  // idle.
  texts_.resize(arguments.size());
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    texts_[i] = textOf(toEngineSource(arguments[i], buffers_[i]));
  }
  tarnwick_outcome outcome{};
  const int status = module_.callGlobal(engine, textOf(function), texts_.data(), texts_.size(),
                                        answer == Answer::stringOnly ? 1 : 0, &outcome);
  CallResult called{resultOf(outcome, status), Called::value, {}};
  // On failure `called` still says value, with an empty text; it means nothing unless the result
  // itself is good, so callers must look at the result first.
  if (status != TARNWICK_STATUS_OK) {
    return called;
  }
  switch (outcome.called) {
    case TARNWICK_CALLED_MISSING:
      called.called = Called::missing;
      break;
    case TARNWICK_CALLED_NOT_CALLABLE:
      called.called = Called::notCallable;
      break;
    case TARNWICK_CALLED_NOT_A_STRING:
      called.called = Called::notAString;
      break;
    default:
      // Copied into the result, so that the caller does not depend on memory the module owns.
      called.value.assign(view(outcome.value));
      break;
  }
  return called;
}

std::string SpiderMonkeyEngine::compiledIdentity() const {
  return std::string("spidermonkey ") + module_.compiledIdentity();
}

void SpiderMonkeyEngine::destroy() noexcept {
  // Only the thread that made the engine may destroy it; elsewhere (the last
  // reference dropped after its thread was given up) it is left behind.
  if (std::this_thread::get_id() != owner_) {
    // Dropping the pointer makes `unusable` answer absent and turns later calls to `interrupt` and
    // `holdNoMore` into no-ops.
    engine_.store(nullptr, std::memory_order_release);
    return;
  }
  // Shared with `holdNoMore`, so that the engine cannot be destroyed while that call is using it.
  // The exchange leaves null behind, so a second call, such as the destructor's after an explicit
  // one, does nothing.
  const std::lock_guard<std::mutex> lock(destroying_);
  if (tarnwick_engine* engine = engine_.exchange(nullptr, std::memory_order_acq_rel)) {
    module_.destroy(engine);
  }
}

// The lock is held across the module's call, so a `destroy` on the owner's thread waits for it to
// end. Gives 0 when there is no engine.
std::size_t SpiderMonkeyEngine::holdNoMore() noexcept {
  const std::lock_guard<std::mutex> lock(destroying_);
  tarnwick_engine* engine = engine_.load(std::memory_order_acquire);
  return engine != nullptr ? module_.holdNoMore(engine) : 0;
}

Unusable SpiderMonkeyEngine::unusable() const noexcept {
  // Checked before the pointer: a failed creation leaves no engine either, and faulted is the more
  // telling answer.
  if (faulted_) {
    return Unusable::faulted;
  }
  if (engine_.load(std::memory_order_acquire) == nullptr) {
    return Unusable::absent;
  }
  return Unusable::no;
}

void SpiderMonkeyEngine::interrupt() noexcept {
  if (tarnwick_engine* engine = engine_.load(std::memory_order_acquire)) {
    module_.interrupt(engine);
  }
}

// Copies every text it keeps, so the result does not depend on the outcome's memory. A line of 0
// or less means that none is known: 12 is passed on as 12, 0 as no line. Not a pure conversion:
// running out of memory and faults set flags that nothing here clears.
Result SpiderMonkeyEngine::resultOf(const tarnwick_outcome& outcome, int status) {
  const std::optional<long> line =
      outcome.line > 0 ? std::optional<long>(outcome.line) : std::nullopt;
  switch (status) {
    case TARNWICK_STATUS_OK:
      return {};
    case TARNWICK_STATUS_THROWN:
      if (outcome.is_error != 0) {
        // The recursion limit, in Duktape's words.
        if (view(outcome.name) == kEngineRecursion && view(outcome.message) == kTooMuchRecursion) {
          return Result{Status::thrown,
                        true,
                        false,
                        std::string(kRecursionName),
                        std::string(kRecursionMessage),
                        line};
        }
        return Result{Status::thrown,
                      true,
                      false,
                      std::string(view(outcome.name)),
                      std::string(view(outcome.message)),
                      line};
      }
      // A thrown value that is not an error object, as in `throw 5`, has only its text: no name
      // and no line.
      return Result{Status::thrown, false, false, {}, std::string(view(outcome.message)),
                    std::nullopt};
    case TARNWICK_STATUS_SYNTAX:
      return Result{Status::syntax, false, false, {}, std::string(view(outcome.message)),
                    outcome.line};
    case TARNWICK_STATUS_OUT_OF_MEMORY:
      outOfMemory_ = true;
      return Result{Status::outOfMemory, false, false, {}, {}, line};
    case TARNWICK_STATUS_INTERRUPTED:
      return Result{Status::interrupted, false, false, {}, {}, std::nullopt};
    default:
      // Takes in every status not named above, so one this code does not know also makes the
      // engine unusable from then on.
      faulted_ = true;
      faultText_ = view(outcome.message);
      return Result{Status::fault, false, false, {}, faultText_, std::nullopt};
  }
}

// Common body of both native callbacks. Gives 0 with `result` filled, or 1 with `fault` filled.
// Everything that may throw stands inside the try, because a C++ exception must not travel through
// the module's C interface.
inline int SpiderMonkeyEngine::callOf(void* data, int index, const tarnwick_text* arguments,
                                      size_t count, uint64_t strings, tarnwick_value* result,
                                      tarnwick_text* fault) {
  auto& self = *static_cast<SpiderMonkeyEngine*>(data);
  const auto native = static_cast<std::size_t>(index);
  const std::span<const Native> natives = self.natives_;
  try {
    if (native >= natives.size()) {
      // Thrown only to reach the handler below, so that a bad index is reported in the same way as
      // a native that fails.
      throw std::out_of_range(kNoSuchNative);
    }
    // A native of a fixed length reads exactly that many texts, whatever the
    // module passed: a missing one is the text of undefined.
    const int length = natives[native].length;
    // With a length of 2, one argument passed gives that text and "undefined", while five give the
    // first two and drop the rest. A variadic native gets exactly what was passed.
    const std::size_t taken = length == kVariadic ? count : static_cast<std::size_t>(length);
    // A member and not a local, because `regexpTested` hands the same texts to the host after this
    // call has returned.
    self.arguments_.resize(taken);
    for (std::size_t i = 0; i < taken; ++i) {
      self.arguments_[i] = i < count ? view(arguments[i]) : kUndefinedText;
    }
    const std::span<const std::string_view> texts(self.arguments_.data(), taken);
    const NativeValue value = self.host_->call(native, texts, strings);
    *result = tarnwick_value{};
    switch (value.kind) {
      case NativeValue::Kind::undefined:
        result->kind = TARNWICK_VALUE_UNDEFINED;
        break;
      case NativeValue::Kind::boolean:
        result->kind = TARNWICK_VALUE_BOOLEAN;
        result->boolean = value.boolean ? 1 : 0;
        break;
      case NativeValue::Kind::number:
        result->kind = TARNWICK_VALUE_NUMBER;
        result->number = value.number;
        break;
      case NativeValue::Kind::text:
        result->kind = TARNWICK_VALUE_TEXT;
        // The result only borrows the text, which may lie in `text_`; the module has to take it
        // before the next native call overwrites that buffer.
        result->text = textOf(toEngineSource(value.text, self.text_));
        break;
      case NativeValue::Kind::null:
        result->kind = TARNWICK_VALUE_NULL;
        break;
      case NativeValue::Kind::typeError:
        result->kind = TARNWICK_VALUE_TYPE_ERROR;
        result->text = textOf(value.text);
        break;
      case NativeValue::Kind::thrown:
        result->kind = TARNWICK_VALUE_THROWN;
        result->text = textOf(toEngineSource(value.text, self.text_));
        break;
      case NativeValue::Kind::regexp:
        result->kind = TARNWICK_VALUE_REGEXP;
        result->text = textOf(toEngineSource(value.text, self.text_));
        break;
    }
    // The type error and thrown kinds also end here: they are answers the host chose to give. Only
    // a C++ exception counts as a fault and returns 1.
    return 0;
  } catch (const std::exception& e) {
    // Kept in a member because `fault` merely points at it and is read after this function has
    // returned.
    self.fault_ = faultOf(natives, native, e.what());
  } catch (...) {
    self.fault_ = faultOf(natives, native, kUnknownException);
  }
  *fault = textOf(self.fault_);
  return 1;
}

int SpiderMonkeyEngine::call(void* data, int index, const tarnwick_text* arguments, size_t count,
                             tarnwick_value* result, tarnwick_text* fault) {
  // The plain form has no `strings` to pass on, so the host gets 0.
  return callOf(data, index, arguments, count, 0, result, fault);
}

int SpiderMonkeyEngine::callTyped(void* data, int index, const tarnwick_text* arguments,
                                  size_t count, uint64_t strings, tarnwick_value* result,
                                  tarnwick_text* fault) {
  return callOf(data, index, arguments, count, strings, result, fault);
}

// Tells the host how the test of a regular expression came out. It passes the arguments left in
// `arguments_` by the last `callOf`, so no other native call may come between the two, and the
// texts those views point to must still be there.
int SpiderMonkeyEngine::regexpTested(void* data, int index, int matched, tarnwick_text* fault) {
  auto& self = *static_cast<SpiderMonkeyEngine*>(data);
  const auto native = static_cast<std::size_t>(index);
  const std::span<const Native> natives = self.natives_;
  try {
    if (native >= natives.size()) {
      throw std::out_of_range(kNoSuchNative);
    }
    self.host_->regexpTested(native, self.arguments_, matched != 0);
    return 0;
  } catch (const std::exception& e) {
    self.fault_ = faultOf(natives, native, e.what());
  } catch (...) {
    self.fault_ = faultOf(natives, native, kUnknownException);
  }
  *fault = textOf(self.fault_);
  return 1;
}

int SpiderMonkeyEngine::timeIsUp(void* data) {
  return static_cast<SpiderMonkeyEngine*>(data)->options_.deadline->isUp() ? 1 : 0;
}

double SpiderMonkeyEngine::now(void* data) {
  try {
    // The clock counts in seconds and the module is given milliseconds: 1.5 becomes 1500.0.
    // Fractions of a millisecond are kept here, while the fallback below cuts them off.
    return static_cast<double>((*static_cast<SpiderMonkeyEngine*>(data)->options_.clock)()) *
           1000.0;
  } catch (...) {
    // A clock that fails reads as the system's, as on Duktape: whole
    // milliseconds.
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    return static_cast<double>(
        std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
  }
}

// The engine comes back not yet started: `start` must succeed before anything is run on it, and on
// the thread that is to own it.
std::unique_ptr<Engine> createSpiderMonkey(const EngineModule& module, const Options& options) {
  return std::make_unique<SpiderMonkeyEngine>(module, options);
}

}  // namespace platform::engine
