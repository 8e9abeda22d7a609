/*
 * Runs a PAC script on an engine reached through a table of C functions, the EngineModule. start()
 * makes the engine and runs the prelude, and must succeed before loadScript and query can work;
 * both turn the module's outcome into a Failure through describe(). While a script runs, the
 * engine calls back through host_ into the static functions, which find the object by its data
 * pointer and work on the World shared with the rest of the evaluator. Exceptions are stopped at
 * that C boundary. After an engine fault, faulted_ makes every later load and query fail.
 */
#include "module_context.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <exception>
#include <span>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "environment.h"
#include "platform/pac/engine/engine_text.h"
#include "platform/syntax/syntax.h"
#include "reasons.h"

namespace platform::pac {

namespace {

// A null pointer reads as empty text, whatever the size field says.
std::string_view view(const tarnwick_text& text) {
  return text.data == nullptr ? std::string_view() : std::string_view(text.data, text.size);
}

// Borrows the characters without copying them, so the text behind the view must outlive the
// module's use of it.
tarnwick_text textOf(std::string_view text) { return tarnwick_text{text.data(), text.size()}; }

// Run once before the script, after `var ours = [every native];`: what a
// script sees of functions, as Duktape shows it. The helpers and console
// methods have the empty name, and a function's text is a placeholder with
// the name it was declared with, never its source: "function f() {
// [ecmascript code] }", "function max() { [native code] }", "function bound
// f() { [bound code] }".
constexpr std::string_view kPreludeHead = "(function (global) {\n  var ours = [";
// The first bracket closes the list that kPreludeHead opened. The built-ins the new toString
// relies on are held in local variables before the script runs, so a script that replaces
// RegExp.prototype.test, for example, does not change which test is used. The replacement is
// itself script code, hence the check for `this === toString`, which makes it show as native. The
// function is not strict, so deleting a property that cannot be deleted gives false and does not
// throw.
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

// A profile's natives as the module takes them, and its prelude, whose list
// names each of them.
struct ModuleTable {
  // The position in this list is the index the module hands back to call, callTyped and
  // regexpTested, so it must keep the order of nativesOf(profile). The entries point at the names
  // and do not own them.
  std::vector<tarnwick_native> natives;
  std::string prelude;

  explicit ModuleTable(Profile profile) : prelude(kPreludeHead) {
    const std::span<const NativeEntry> specs = nativesOf(profile);
    natives.reserve(specs.size());
    for (const NativeEntry& native : specs) {
      // Every name of the table is a literal, so its text ends with a NUL.
      natives.push_back(tarnwick_native{
          native.object.empty() ? nullptr : native.object.data(), native.name.data(),
          native.length == kVariadic ? TARNWICK_NATIVE_VARIADIC : native.length,
          native.typed ? 1 : 0});
      // The address tells the first entry from the rest, so commas stand only between names.
      if (&native != specs.data()) {
        prelude += ", ";
      }
      // An entry with object "console" and name "log" is written console.log; one without an
      // object is a bare global name.
      if (!native.object.empty()) {
        prelude += native.object;
        prelude += '.';
      }
      prelude += native.name;
    }
    prelude += kPreludeBody;
  }
};

// All three tables are built on the first call, which C++ makes safe between threads, and stay in
// place until the process ends, so the pointers given to the module remain good.
const ModuleTable& moduleTable(Profile profile) {
  static const std::array<ModuleTable, 3> tables = {ModuleTable(Profile::tarnwick),
                                                    ModuleTable(Profile::chromium),
                                                    ModuleTable(Profile::firefox)};
  // Indexed by the enumerator's number: the array above must list the profiles in the order in
  // which Profile declares them, and a new profile needs an entry there.
  return tables[static_cast<std::size_t>(profile)];
}

// SpiderMonkey's error at its recursion limit, and what Duktape says there.
constexpr std::string_view kEngineRecursion = "InternalError";
constexpr std::string_view kTooMuchRecursion = "too much recursion";
constexpr std::string_view kCallstackLimit = "RangeError: callstack limit";

// ToString of undefined.
constexpr std::string_view kUndefinedText = "undefined";

// What a native's fault says: "<its name> threw: <what>".
constexpr const char* kThrew = " threw: ";
constexpr const char* kUnknownException = "an exception of unknown type";
constexpr const char* kNoSuchNative = "no such native";

// The native's name comes from faultName, which is also asked when the index was out of range.
std::string faultOf(Profile profile, std::size_t native, const char* what) {
  return std::string(faultName(profile, native)) + kThrew + what;
}

}  // namespace

// Makes no engine; it only fills the callback table. host_ holds this object's address, and
// start() hands the table to the engine by pointer, so the object must stay where it is as long as
// the engine lives.
ModuleContext::ModuleContext(std::shared_ptr<World> shared, const EngineModule& module,
                             std::size_t stackBytes)
    : Runtime(std::move(shared)), module_(module), stackBytes_(stackBytes) {
  host_.data = this;
  host_.call = &ModuleContext::call;
  host_.call_typed = &ModuleContext::callTyped;
  host_.regexp_tested = &ModuleContext::regexpTested;
  host_.time_is_up = &ModuleContext::timeIsUp;
  // Without a clock from the host the callback stays null, and now() is never called through it.
  host_.now = world.clockGiven ? &ModuleContext::now : nullptr;
}

ModuleContext::~ModuleContext() { destroy(); }

MaybeFailure ModuleContext::start() {
  // Noted before the engine exists, because destroy() compares against it to decide whether this
  // thread may take the engine down.
  owner_ = std::this_thread::get_id();
  const bool browser = world.profile != Profile::tarnwick;
  const ModuleTable& table = moduleTable(world.profile);
  const tarnwick_engine_options options{world.memoryBudget, stackBytes_, browser ? 1 : 0};
  tarnwick_outcome failure{};
  tarnwick_engine* created =
      module_.create(&host_, table.natives.data(), table.natives.size(), &options, &failure);
  // The module's own reason is added when it gives one; an empty message is reported as kNoHeap
  // alone.
  if (created == nullptr) {
    faulted_ = true;
    const std::string_view reason = view(failure.message);
    return Failure{FailureKind::fault,
                   Error(reason.empty() ? std::string(kNoHeap)
                                        : std::string(kNoEnvironment) + std::string(reason))};
  }
  // Published before the prelude runs, so interrupt(), holdNoMore() and destroy() find the engine
  // during the prelude and also after it has failed.
  engine_.store(created, std::memory_order_release);
  tarnwick_outcome prelude{};
  // The prelude goes straight to the module, without the syntax check that loadScript makes. It
  // has to follow create, which was given the natives that the prelude lists by name. A failure
  // here marks the context as faulted, since a script would otherwise see an environment only half
  // set up.
  if (module_.load(created, textOf(table.prelude), &prelude) != TARNWICK_STATUS_OK) {
    faulted_ = true;
    return Failure{FailureKind::fault,
                   Error(std::string(kNoEnvironment) + std::string(view(prelude.message)))};
  }
  return std::nullopt;
}

// The refusals come first, cheapest before dearest: a broken engine, a text over the memory
// budget, time already up. Only then is the kept compiled form tried, and the source after it.
MaybeFailure ModuleContext::loadScript(std::string_view source, Compiled* compiled) {
  tarnwick_engine* engine = engine_.load(std::memory_order_acquire);
  if (auto refusal = unusable(engine)) {
    return refusal;
  }
  // A script of exactly the budget's size passes this test; one byte more is refused.
  if (source.size() > world.memoryBudget) {
    return Failure{FailureKind::load, Error(scriptTooLargeText(world.memoryBudget))};
  }
  if (world.timeIsUp()) {
    return world.outOfTime(FailureKind::load);
  }
  tarnwick_outcome outcome{};
  // Starting as UNUSABLE sends both cases down the same path below: no kept form at all, and a
  // kept form the engine turned down.
  int status = TARNWICK_STATUS_UNUSABLE;
  if (compiled != nullptr && !compiled->kept.empty()) {
    // Kept only after it passed the checks below once: they need no repeating.
    status = module_.loadCompiled(engine, textOf(compiled->kept), &outcome);
    // Any other status means the kept form was run, even if the script then threw. It is not
    // compiled and run a second time, which would repeat its side effects.
    compiled->ranKept = status != TARNWICK_STATUS_UNUSABLE;
  }
  if (status == TARNWICK_STATUS_UNUSABLE) {
    // The engine would take later editions of the language; a script is
    // ECMAScript 5 (with Duktape's `const`) on every engine, so what Duktape
    // refuses is refused here too, with the same report.
    if (const std::optional<syntax::SyntaxError> error = syntax::check(source, syntax::kDuktape)) {
      return Failure{FailureKind::load,
                     Error(syntax::describe(static_cast<long>(error->line),
                                            static_cast<long>(error->column), error->message))};
    }
    const std::string_view text = engine::toEngineSource(source, utf8_);
    // Cleared again, so nothing the attempt with the kept form wrote can show up in this load's
    // report.
    outcome = tarnwick_outcome{};
    if (compiled != nullptr && compiled->wanted) {
      tarnwick_text made{nullptr, 0};
      status = module_.loadKeeping(engine, textOf(text), &outcome, &made);
      // Copied into the caller's own string, so it does not depend on how long the module keeps
      // its text.
      compiled->made.assign(made.data != nullptr ? made.data : "", made.size);
    } else {
      status = module_.load(engine, textOf(text), &outcome);
    }
  }
  if (status != TARNWICK_STATUS_OK) {
    // The source goes along so that a syntax error can be described against the script's text.
    return describe(outcome, FailureKind::load, source);
  }
  // Finished late: the bound is for loading, not only for the part of it
  // the engine could check (a helper may have given up on the resolver).
  if (world.timeIsUp()) {
    return world.outOfTime(FailureKind::load);
  }
  return std::nullopt;
}

// The leading engine name sets these compiled forms apart from those of any engine with another
// name.
std::string ModuleContext::compiledIdentity() const {
  return std::string("spidermonkey ") + module_.compiledIdentity();
}

Outcome<std::string, Failure> ModuleContext::query(std::string_view url, std::string_view host) {
  tarnwick_engine* engine = engine_.load(std::memory_order_acquire);
  if (auto refusal = unusable(engine)) {
    return {{}, std::move(refusal)};
  }
  if (world.timeIsUp()) {
    return {{}, world.outOfTime(FailureKind::query)};
  }
  // Reached only when the query will really go to the engine; a refused one leaves the world as it
  // was.
  world.beforeQuery();
  // Both as valid UTF-8, in one buffer: the URL first.
  std::string urlText;
  const std::string_view urlView = engine::toEngineSource(url, urlText);
  // The host is converted into utf8_ and not into urlText, because urlView may still point into
  // that buffer.
  const std::string_view hostView = engine::toEngineSource(host, utf8_);
  tarnwick_outcome outcome{};
  const int status = module_.query(engine, textOf(urlView), textOf(hostView), &outcome);
  if (status != TARNWICK_STATUS_OK) {
    return {{}, describe(outcome, FailureKind::query, {})};
  }
  // An answer given late may rest on a helper that gave up on the resolver.
  if (world.timeIsUp()) {
    return {{}, world.outOfTime(FailureKind::query)};
  }
  // These cases come with an OK status: the module reports a missing function, one that cannot be
  // called, or an answer of the wrong type through entry_point. The time check stands before them,
  // so a late call is reported as out of time whichever of them applies.
  if (outcome.entry_point == 1) {
    return {{}, Failure{FailureKind::query, Error(std::string(kNotDefined))}};
  }
  if (outcome.entry_point == 2) {
    return {{}, Failure{FailureKind::query, Error(std::string(kNotCallable))}};
  }
  if (outcome.entry_point == 3) {
    return {{}, Failure{FailureKind::query, Error(std::string(kNotAString))}};
  }
  // The answer is copied out, so the caller holds no view of the module's memory.
  return {std::string(view(outcome.answer)), std::nullopt};
}

void ModuleContext::destroy() noexcept {
  // Only the thread that made the engine may destroy it; elsewhere (the last
  // reference dropped after its thread was given up) it is left behind.
  if (std::this_thread::get_id() != owner_) {
    // Once the pointer is null, later calls are refused by unusable(), and interrupt() and
    // holdNoMore() do nothing.
    engine_.store(nullptr, std::memory_order_release);
    return;
  }
  world.expire();
  // Shared with holdNoMore(), so the engine cannot be taken down while another thread is inside
  // that call.
  const std::lock_guard<std::mutex> lock(destroying_);
  // The exchange hands the pointer out once: the destructor, running after an explicit destroy(),
  // finds null and does nothing.
  if (tarnwick_engine* engine = engine_.exchange(nullptr, std::memory_order_acq_rel)) {
    module_.destroy(engine);
  }
}

// Holds the lock across the module call to keep destroy() out. Returns 0 when there is no engine,
// whether it was never made or is already gone.
std::size_t ModuleContext::holdNoMore() noexcept {
  const std::lock_guard<std::mutex> lock(destroying_);
  tarnwick_engine* engine = engine_.load(std::memory_order_acquire);
  return engine != nullptr ? module_.holdNoMore(engine) : 0;
}

MaybeFailure ModuleContext::unusable(const tarnwick_engine* engine) const {
  // Asked before the null test, so after a failed start the context answers as poisoned and not as
  // lacking a heap.
  if (faulted_) {
    return Failure{FailureKind::fault, Error(std::string(kPoisoned) + faultText_)};
  }
  if (engine == nullptr) {
    return Failure{FailureKind::fault, Error(std::string(kNoHeap))};
  }
  return std::nullopt;
}

void ModuleContext::interrupt() noexcept {
  if (tarnwick_engine* engine = engine_.load(std::memory_order_acquire)) {
    module_.interrupt(engine);
  }
}

// Does more than word the failure: running out of memory sets outOfMemory_, and an engine fault
// sets faulted_, which blocks later calls. Call it once for each failed outcome. `kind` is what
// the caller was doing; a syntax error is always a load failure and an engine fault always a
// fault, whatever was passed.
Failure ModuleContext::describe(const tarnwick_outcome& outcome, FailureKind kind,
                                std::string_view source) {
  // Zero or a negative number means that the engine knows no line.
  const std::optional<long> line =
      outcome.line > 0 ? std::optional<long>(outcome.line) : std::nullopt;
  switch (outcome.status) {
    case TARNWICK_STATUS_THROWN:
      if (outcome.is_error != 0) {
        // The recursion limit, in Duktape's words.
        if (view(outcome.name) == kEngineRecursion && view(outcome.message) == kTooMuchRecursion) {
          return Failure{kind, Error(std::string(kCallstackLimit)), line};
        }
        return Failure{kind, Error(describeError(view(outcome.name), view(outcome.message))), line};
      }
      // A thrown value that is no error object has only its text, in message, and no line is
      // reported for it.
      return Failure{kind, Error(std::string(view(outcome.message)))};
    case TARNWICK_STATUS_SYNTAX:
      return Failure{FailureKind::load,
                     Error(describeSyntaxError(source, view(outcome.message), outcome.line))};
    case TARNWICK_STATUS_OUT_OF_MEMORY:
      outOfMemory_ = true;
      return Failure{kind, Error(std::string(kAllocFailed)), line};
    case TARNWICK_STATUS_INTERRUPTED:
      // A stop through interrupt() and the end of the time bound share this status, so both give
      // the time bound's failure.
      return world.outOfTime(kind);
    default:
      // Any status not named above also lands here and is treated as an engine fault. The text is
      // copied into faultText_ because unusable() repeats it in each later refusal.
      faulted_ = true;
      faultText_ = view(outcome.message);
      return Failure{FailureKind::fault, Error(faultText_)};
  }
}

// The common body of call and callTyped, entered from the engine in the middle of a script.
// Returns 0 with `result` filled in, or 1 with `fault` pointing at text in this object. No C++
// exception may leave it, since the caller is on the far side of a C interface.
inline int ModuleContext::callOf(void* data, int index, const tarnwick_text* arguments,
                                 size_t count, uint64_t strings, tarnwick_value* result,
                                 tarnwick_text* fault) {
  auto& self = *static_cast<ModuleContext*>(data);
  const auto native = static_cast<std::size_t>(index);
  World& world = self.world;
  const std::span<const NativeEntry> natives = nativesOf(world.profile);
  try {
    // A negative index is caught as well: converted to size_t, -1 becomes the largest value there
    // is.
    if (native >= natives.size()) {
      throw std::out_of_range(kNoSuchNative);
    }
    // A native of a fixed length reads exactly that many texts, whatever the
    // module passed: a missing one is the text of undefined.
    const int length = natives[native].length;
    // For a native of length 2, one argument "a" becomes "a" and "undefined", and a third argument
    // is dropped. A variadic native gets exactly what was passed.
    const std::size_t taken = length == kVariadic ? count : static_cast<std::size_t>(length);
    // The list lives in the world and not on the stack: regexpTested reads it again after this
    // call has returned.
    world.arguments.resize(taken);
    for (std::size_t i = 0; i < taken; ++i) {
      world.arguments[i] = i < count ? view(arguments[i]) : kUndefinedText;
    }
    const std::span<const std::string_view> texts(world.arguments.data(), taken);
    const NativeValue value = callNative(world, native, texts, strings);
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
        // The converted text may lie in text_, which the next native call can overwrite, so the
        // module has to take it before then.
        result->text = textOf(engine::toEngineSource(value.text, self.text_));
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
        result->text = textOf(engine::toEngineSource(value.text, self.text_));
        break;
      case NativeValue::Kind::regexp:
        result->kind = TARNWICK_VALUE_REGEXP;
        result->text = textOf(engine::toEngineSource(value.text, self.text_));
        break;
    }
    return 0;
  } catch (const std::exception& e) {
    // Kept in a member because `fault` only points at it and is read after this function has
    // returned.
    self.fault_ = faultOf(world.profile, native, e.what());
  } catch (...) {
    self.fault_ = faultOf(world.profile, native, kUnknownException);
  }
  *fault = textOf(self.fault_);
  return 1;
}

int ModuleContext::call(void* data, int index, const tarnwick_text* arguments, size_t count,
                        tarnwick_value* result, tarnwick_text* fault) {
  // The 0 says that no type information came with the arguments.
  return callOf(data, index, arguments, count, 0, result, fault);
}

int ModuleContext::callTyped(void* data, int index, const tarnwick_text* arguments, size_t count,
                             uint64_t strings, tarnwick_value* result, tarnwick_text* fault) {
  return callOf(data, index, arguments, count, strings, result, fault);
}

// Reports the outcome of a regular expression that a native had returned for the engine to test.
// It relies on world.arguments still holding that native's texts, so no other native may be called
// in between.
int ModuleContext::regexpTested(void* data, int index, int matched, tarnwick_text* fault) {
  auto& self = *static_cast<ModuleContext*>(data);
  const auto native = static_cast<std::size_t>(index);
  World& world = self.world;
  try {
    if (native >= nativesOf(world.profile).size()) {
      throw std::out_of_range(kNoSuchNative);
    }
    traceTested(world, native, world.arguments, matched != 0);
    return 0;
  } catch (const std::exception& e) {
    self.fault_ = faultOf(world.profile, native, e.what());
  } catch (...) {
    self.fault_ = faultOf(world.profile, native, kUnknownException);
  }
  *fault = textOf(self.fault_);
  return 1;
}

int ModuleContext::timeIsUp(void* data) {
  return static_cast<ModuleContext*>(data)->world.timeIsUp() ? 1 : 0;
}

double ModuleContext::now(void* data) {
  try {
    // The clock's value is widened to double before it is multiplied, so the integer cannot
    // overflow: 1700000000 becomes 1700000000000, the same millisecond scale as the fallback
    // below.
    return static_cast<double>(static_cast<ModuleContext*>(data)->world.clock()) * 1000.0;
  } catch (...) {
    // A clock that fails reads as the system's, as on Duktape: whole
    // milliseconds.
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    return static_cast<double>(
        std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
  }
}

}  // namespace platform::pac
