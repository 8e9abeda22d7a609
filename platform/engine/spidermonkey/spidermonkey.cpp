// The SpiderMonkey engine behind the plain C boundary of engine_module.h.
//
// Each engine is one JSContext (and its runtime) with one global, made and
// used on the engine's own thread. What the boundary asks of it and how:
//
//   time     an interrupt callback that stops the script (returns false: an
//            uncatchable termination) once the host interrupted the call or
//            says the time is up; natives ask the host first as well.
//   memory   JSGC_MAX_BYTES for the collected heap, and the C heap the
//            library allocates counted per engine (allocations.h) against
//            the same budget; the script is stopped at its next check once
//            the two together pass it.
//   stack    JS_SetNativeStackQuota from the engine thread's stack, less a
//            margin for the natives and the host's callbacks.
//   now      the library's hook on the precision of the current time, which
//            every reading of the clock by Date passes through.
//
// Nothing here prints: warnings are dropped, and failures are outcomes.
#include <dlfcn.h>
#include <js/BuildId.h>
#include <js/CallAndConstruct.h>
#include <js/CharacterEncoding.h>
#include <js/CompilationAndEvaluation.h>
#include <js/CompileOptions.h>
#include <js/Context.h>
#include <js/ContextOptions.h>
#include <js/Conversions.h>
#include <js/Date.h>
#include <js/ErrorReport.h>
#include <js/Exception.h>
#include <js/GCAPI.h>
#include <js/GlobalObject.h>
#include <js/HelperThreadAPI.h>
#include <js/Initialization.h>
#include <js/Interrupt.h>
#include <js/MemoryCallbacks.h>
#include <js/PropertyAndElement.h>
#include <js/Realm.h>
#include <js/RealmOptions.h>
#include <js/RegExp.h>
#include <js/RegExpFlags.h>
#include <js/SourceText.h>
#include <js/Stack.h>
#include <js/String.h>
#include <js/Transcoding.h>
#include <js/ValueArray.h>
#include <js/Warnings.h>
#include <js/experimental/JSStencil.h>
#include <js/friend/ErrorMessages.h>
#include <jsapi.h>
#include <jsfriendapi.h>
#include <malloc.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "allocations.h"
#include "build_identity.h"
#include "platform/engine/spidermonkey/engine_module.h"

#define TARNWICK_ENGINE_EXPORT __attribute__((visibility("default")))

namespace tarnwick::spidermonkey {

namespace {

constexpr std::string_view kNotDefinedSuffix = " is not defined";

// ---------------------------------------------------------------------------
// Process-wide start: once, whatever the thread, never undone. The library
// cannot be started twice in a process, and its shutdown would take every
// other engine with it.

// The library's own helper threads would be left waiting on its locks when
// the process exits, and its static destructors then fail on those locks
// (and crash). So the helper threads are ours: they wait on our own
// condition, never destroyed, and only run the library's tasks when there
// are some.
// At exit, the library's static destructors take its locks down while a
// helper task may still be running: from the exit on, no task starts, and
// the exit waits (a little) for those running.
struct HelperPool {
  std::mutex mutex;
  std::condition_variable wake;
  std::condition_variable idle;
  std::size_t pending = 0;
  std::size_t running = 0;
  bool exiting = false;
};

HelperPool* helperPool = nullptr;
constexpr std::size_t kHelperStackBytes = std::size_t{4} << 20U;

void dispatchHelperTask(JS::DispatchReason /*reason*/) {
  {
    const std::lock_guard<std::mutex> lock(helperPool->mutex);
    ++helperPool->pending;
  }
  helperPool->wake.notify_one();
}

void* runHelperTasks(void* /*unused*/) {
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(helperPool->mutex);
      helperPool->wake.wait(lock, [] { return helperPool->pending > 0 || helperPool->exiting; });
      if (helperPool->exiting) {
        return nullptr;
      }
      --helperPool->pending;
      ++helperPool->running;
    }
    JS::RunHelperThreadTask();
    {
      const std::lock_guard<std::mutex> lock(helperPool->mutex);
      --helperPool->running;
    }
    helperPool->idle.notify_all();
  }
}

// How long the exit of a process that runs the library's static destructors
// (a host of the library, such as Python; the programs end without them)
// waits for the helper tasks running. A task is a bounded piece of work (a
// collection's sweep, a compilation), but on a loaded machine one took
// longer than the two seconds once waited here, and the destructors then
// aborted the process.
constexpr std::chrono::seconds kExitWait{30};

// Registered once the library has started, so it runs before the library's
// own static destructors.
void stopHelpersAtExit() {
  std::unique_lock<std::mutex> lock(helperPool->mutex);
  helperPool->exiting = true;
  helperPool->wake.notify_all();
  static_cast<void>(
      helperPool->idle.wait_for(lock, kExitWait, [] { return helperPool->running == 0; }));
}

// How many helper threads: the cores, from 1 to 8.
std::size_t helperThreadCount() {
  const long cores = sysconf(_SC_NPROCESSORS_ONLN);
  return static_cast<std::size_t>(std::clamp(cores, 1L, 8L));
}

bool startHelperThreads(std::string& why) {
  helperPool = new HelperPool;  // never destroyed, see above
  const std::size_t count = helperThreadCount();
  JS::SetHelperThreadTaskCallback(dispatchHelperTask, count, kHelperStackBytes);
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, kHelperStackBytes);
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  std::size_t started = 0;
  for (std::size_t i = 0; i < count; ++i) {
    pthread_t thread;
    if (pthread_create(&thread, &attributes, runHelperTasks, nullptr) == 0) {
      ++started;
    }
  }
  pthread_attr_destroy(&attributes);
  if (started == 0) {
    why = "no helper thread could be started";
    return false;
  }
  static_cast<void>(std::atexit(stopHelpersAtExit));
  return true;
}

double hostNow(double microseconds, JSContext* cx);

// The library runs its interrupt callback only when asked to. So that the
// host's `time_is_up` is asked while a script runs without calling a native,
// one thread asks for the callback of every engine in a call, every few
// milliseconds.
class Ticker {
 public:
  static constexpr std::chrono::milliseconds kTick{5};

  static Ticker& get() {
    static auto* ticker = new Ticker;  // never destroyed, like its thread
    return *ticker;
  }

  void enter(JSContext* cx) {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      if (!started_) {
        started_ = true;
        std::thread([this] { tick(); }).detach();
      }
      running_.push_back(cx);
    }
    wake_.notify_one();
  }

  void leave(JSContext* cx) {
    const std::lock_guard<std::mutex> lock(mutex_);
    const auto found = std::ranges::find(running_, cx);
    if (found != running_.end()) {
      *found = running_.back();
      running_.pop_back();
    }
  }

 private:
  void tick() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return !running_.empty(); });
      wake_.wait_for(lock, kTick);
      // Under the lock: a context is in the list only while its call runs.
      for (JSContext* cx : running_) {
        JS_RequestInterruptCallbackCanWait(cx);
      }
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<JSContext*> running_;
  bool started_ = false;
};

// What a compiled script depends on beyond this module's own build: the
// library's version and the library itself, by its size and its time (a
// package update may keep the version).
const std::string& compiledIdentity() {
  static const std::string identity = [] {
    std::string text = JS_GetImplementationVersion();
    Dl_info info{};
    struct stat st {};
    if (dladdr(reinterpret_cast<const void*>(&JS_GetImplementationVersion), &info) != 0 &&
        info.dli_fname != nullptr && ::stat(info.dli_fname, &st) == 0) {
      text += ' ';
      text += std::to_string(st.st_size);
      text += '-';
      text += std::to_string(st.st_mtime);
    }
    return text;
  }();
  return identity;
}

// Encoded scripts (the self-hosted code, and the compiled scripts the host
// keeps on disk) name the build that made them; the engine decodes none
// made by another.
bool buildId(JS::BuildIdCharVector* id) {
  static constexpr std::string_view kBuild = " " TARNWICK_BUILD_IDENTITY;
  const std::string& identity = compiledIdentity();
  return id->append(identity.data(), identity.size()) && id->append(kBuild.data(), kBuild.size());
}

struct Start {
  bool ok = false;
  std::string failure;
};

const Start& start() {
  static std::once_flag once;
  static Start* state = nullptr;
  std::call_once(once, [] {
    auto* result = new Start;  // never destroyed: read by every engine
    std::string why;
    if (!countAllocations(reinterpret_cast<const void*>(&JS_GetImplementationVersion), why)) {
      result->failure = "the engine's memory cannot be bounded: " + why;
    } else if (const char* failed = JS_InitWithFailureDiagnostic()) {
      result->failure = std::string("the engine could not start: ") + failed;
    } else if (!startHelperThreads(why)) {
      result->failure = "the engine could not start: " + why;
    } else {
      JS::SetReduceMicrosecondTimePrecisionCallback(hostNow);
      JS::SetProcessBuildIdOp(buildId);
      result->ok = true;
    }
    state = result;
  });
  return *state;
}

// The library's self-hosted code, parsed by the first context and decoded by
// every later one (a good part of a context's start otherwise).
std::mutex selfHostedMutex;
std::atomic<bool> selfHostedReady{false};
std::vector<std::uint8_t>* selfHostedCache = nullptr;

bool keepSelfHosted(JSContext* /*cx*/, JS::SelfHostedCache cache) {
  try {
    selfHostedCache = new std::vector<std::uint8_t>(cache.begin(), cache.end());
    return true;
  } catch (...) {
    return true;  // later contexts parse it again
  }
}

// ---------------------------------------------------------------------------
// One engine.

enum class Stop { kNone, kInterrupted, kOutOfMemory, kFault };

const JSClass kGlobalClass = {
    "global", JSCLASS_GLOBAL_FLAGS, &JS::DefaultGlobalClassOps, nullptr, nullptr, nullptr};

// The text of a failed create, which has no engine to hold it.
thread_local std::string createFailure;

tarnwick_text textOf(const std::string& text) { return tarnwick_text{text.data(), text.size()}; }

void dropWarning(JSContext* /*cx*/, JSErrorReport* /*report*/) {}

// A TypeError whose message is the one argument given.
const JSErrorFormatString kTypeErrorFormat = {"TypeError", "{0}", 1, JSEXN_TYPEERR};
const JSErrorFormatString* typeErrorFormat(void* /*data*/, unsigned /*number*/) {
  return &kTypeErrorFormat;
}

// The most regular expressions of TARNWICK_VALUE_REGEXP kept; past it, they
// are dropped and made anew.
constexpr std::size_t kMostRegExps = 1024;

class Engine {
 public:
  Engine(const tarnwick_host* host, const tarnwick_native* natives, std::size_t count,
         const tarnwick_engine_options& options)
      : host_(host),
        natives_(natives),
        nativeCount_(count),
        budget_(options.memory_budget),
        stackBytes_(options.stack_bytes),
        account_(options.memory_budget, &Engine::memoryNotice, this) {}

  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;
  ~Engine() { close(); }

  // On the engine's thread; false with `why` set.
  bool open(std::string& why);
  void close() noexcept;

  // `keep`, when given, receives the compiled form of the source once it compiled.
  int load(tarnwick_text source, tarnwick_outcome& outcome, std::string* keep = nullptr);
  int loadCompiled(tarnwick_text compiled, tarnwick_outcome& outcome);
  // As `load`, `compiled` set to the compiled form (this engine's memory).
  int loadKeeping(tarnwick_text source, tarnwick_outcome& outcome, tarnwick_text& compiled) {
    compiled_.clear();
    const int status = load(source, outcome, &compiled_);
    compiled = textOf(compiled_);
    return status;
  }
  int callGlobal(tarnwick_text function, const tarnwick_text* arguments, std::size_t count,
                 bool stringsOnly, tarnwick_outcome& outcome);
  void interrupt() noexcept {
    interruptAsked_.store(true);
    JSContext* cx = cx_.load();
    if (cx != nullptr) {
      JS_RequestInterruptCallback(cx);
    }
  }
  std::size_t holdNoMore() noexcept { return account_.holdNoMore(); }

 private:
  friend double hostNow(double microseconds, JSContext* cx);

  bool make(std::string& why);
  static Engine* of(JSContext* cx) { return static_cast<Engine*>(JS_GetContextPrivate(cx)); }
  static bool onInterrupt(JSContext* cx) { return of(cx)->keepGoing(); }
  static void onOutOfMemory(JSContext* /*cx*/, void* data);
  static void onCollection(JSContext* cx, JSGCStatus status, JS::GCReason reason, void* data);
  static void memoryNotice(void* data);
  static void onSlice(JSContext* cx, JS::GCProgress progress, const JS::GCDescription& /*unused*/) {
    if (progress == JS::GC_SLICE_BEGIN || progress == JS::GC_SLICE_END) {
      of(cx)->account_.collecting(progress == JS::GC_SLICE_BEGIN);
    }
  }
  static void onNurseryCollection(JSContext* cx, JS::GCNurseryProgress progress,
                                  JS::GCReason /*reason*/) {
    of(cx)->account_.collecting(progress == JS::GCNurseryProgress::GC_NURSERY_COLLECTION_START);
  }
  // A native's entry; a typed one's (see tarnwick_native) has its own.
  template <bool kTyped>
  static bool callNative(JSContext* cx, unsigned argc, JS::Value* vp);

  bool stackQuota(std::size_t& quota, std::string& why) const;
  // The collected heap's own limit: three quarters of the budget. The
  // collector needs memory of its own while it runs (its mark stack alone
  // grows to a word for each object of a long list), and the objects' slots
  // and elements live in the C heap.
  [[nodiscard]] std::size_t collectedLimit() const { return budget_ / 4 * 3; }
  bool defineNatives();
  // Inlined: asked before every native.
  __attribute__((always_inline)) bool keepGoing();
  bool memoryWithinBudget();
  void stopWith(Stop stop);
  template <bool kTyped>
  bool callHost(int index, const JS::CallArgs& args);
  // Out of line, for the browser profiles' natives alone: the common path
  // of every other native stays as short as it was.
  __attribute__((noinline)) bool browserResult(int index, const JS::CallArgs& args,
                                               const tarnwick_value& result);
  bool testRegExp(tarnwick_text source, const std::string& subject, bool& matched);
  bool toUtf16(const std::string& text, std::u16string& out);
  bool toText(JS::HandleValue value, std::string& out);
  bool stringToText(JSString* string, std::string& out);

  void beginCall(tarnwick_outcome& outcome);
  int finish(tarnwick_outcome& outcome, bool ran, bool compiling);
  // Runs a script once it is made (compiled or decoded), within the call.
  int execute(JS::HandleScript script, tarnwick_outcome& outcome);
  int finishFailure(tarnwick_outcome& outcome, bool compiling);
  void describeThrown(JS::HandleValue thrown, tarnwick_outcome& outcome, bool& outOfMemory);
  bool isErrorObject(JS::HandleObject object);
  int report(tarnwick_outcome& outcome, tarnwick_status status);

  const tarnwick_host* host_;
  const tarnwick_native* natives_;
  std::size_t nativeCount_;
  std::size_t budget_;
  std::size_t stackBytes_;
  std::string function_;  // the name of the global function called, NUL-terminated
  Account account_;

  std::atomic<JSContext*> cx_{nullptr};
  JS::PersistentRootedObject global_;
  std::atomic<bool> interruptAsked_{false};

  // This call's course.
  Stop stop_ = Stop::kNone;
  bool memoryRanOut_ = false;
  long stopLine_ = 0;
  int nearlyFullCollections_ = 0;

  // The outcome's texts, valid until the next call.
  std::string name_;
  std::string message_;
  std::string answer_;
  std::string fault_;
  std::string compiled_;

  // Argument texts of the natives being called, one list per native on the
  // stack (a conversion may call script that calls another native); a deque,
  // so that a list stays where it is while a deeper one is added.
  std::deque<std::vector<std::string>> arguments_;
  std::deque<std::vector<tarnwick_text>> argumentTexts_;
  std::size_t nativeDepth_ = 0;

  // The regular expressions of TARNWICK_VALUE_REGEXP, by source, and the
  // UTF-16 of a source or a subject.
  std::unordered_map<std::string, std::unique_ptr<JS::PersistentRootedObject>> regexps_;
  std::u16string utf16_;
};

// While an engine works on its thread: what the library allocates there is
// charged to it.
class Charging {
 public:
  explicit Charging(Account* account) : previous_(chargeTo(account)) {}
  ~Charging() { chargeTo(previous_); }
  Charging(const Charging&) = delete;
  Charging& operator=(const Charging&) = delete;

 private:
  Account* previous_;
};

// A load or a query: charged to the engine, and ticked while the host keeps
// time.
class InCall {
 public:
  InCall(Account* account, JSContext* cx, bool ticked)
      : charging_(account), cx_(ticked ? cx : nullptr) {
    if (cx_ != nullptr) {
      Ticker::get().enter(cx_);
    }
  }
  ~InCall() {
    if (cx_ != nullptr) {
      Ticker::get().leave(cx_);
    }
  }
  InCall(const InCall&) = delete;
  InCall& operator=(const InCall&) = delete;

 private:
  Charging charging_;
  JSContext* cx_;
};

double hostNow(double microseconds, JSContext* cx) {
  Engine* engine = cx != nullptr ? Engine::of(cx) : nullptr;
  if (engine == nullptr || engine->host_->now == nullptr) {
    return microseconds;
  }
  return engine->host_->now(engine->host_->data) * 1000.0;
}

// The stack the script may use: the thread's, as the library finds it too (it
// measures from the top of the thread's stack), less a margin for the work
// between two of its checks, the natives and the host's callbacks; and at
// most 2 MiB, some 34000 frames of compiled code (Duktape stops at 100000
// calls, which no script needs either).
//
// The bound is what keeps the time bound honest. When code the optimising
// compiler made has to be thrown away (a script that catches its own
// RangeError at the recursion limit and recurses again makes it bail out of
// that code over and over), the library walks every frame on the stack and
// patches those of that code, each patch a change of the page's protection,
// and checks for no interrupt while it does: measured with a recursion that
// catches its overflow, the interrupt callback ran 1.6 to 4.3 s after it was
// asked for at an 8 MiB limit (160000 frames), up to 1 s at 4 MiB, and
// within 6 ms at 2 MiB.
constexpr std::size_t kLargestScriptStack = std::size_t{2} << 20U;

bool Engine::stackQuota(std::size_t& quota, std::string& why) const {
  pthread_attr_t attributes;
  if (pthread_getattr_np(pthread_self(), &attributes) != 0) {
    why = "the engine thread's stack cannot be found";
    return false;
  }
  void* low = nullptr;
  std::size_t size = 0;
  pthread_attr_getstack(&attributes, &low, &size);
  pthread_attr_destroy(&attributes);
  const auto bottom = reinterpret_cast<std::uintptr_t>(low);
  const auto here = reinterpret_cast<std::uintptr_t>(&quota);
  if (here < bottom || here >= bottom + size) {
    // The library takes the thread's stack for the one it runs on.
    why = "the engine must run on its thread's own stack, not on one switched to";
    return false;
  }
  const std::size_t stack = std::min(stackBytes_ != 0 ? stackBytes_ : size, size);
  const std::size_t margin = std::min<std::size_t>(std::size_t{4} << 20U, stack / 4);
  constexpr std::size_t kSmallest = std::size_t{256} << 10U;
  if (stack - margin < kSmallest) {
    why = "the engine thread's stack is too small: " + std::to_string(stack) + " bytes";
    return false;
  }
  quota = std::min(stack - margin, kLargestScriptStack);
  return true;
}

bool Engine::open(std::string& why) {
  if (!make(why)) {
    if (memoryRanOut_ || account_.exceeded()) {
      why = "the memory budget of " + std::to_string(budget_) +
            " bytes is below what a new engine holds";
    }
    return false;
  }
  return true;
}

bool Engine::make(std::string& why) {
  std::size_t quota = 0;
  if (!stackQuota(quota, why)) {
    return false;
  }
  const Charging charging(&account_);
  const auto heapLimit =
      static_cast<std::uint32_t>(std::min<std::size_t>(collectedLimit(), UINT32_MAX));
  {
    // The first context of the process is made alone.
    std::unique_lock<std::mutex> lock(selfHostedMutex, std::defer_lock);
    if (!selfHostedReady.load()) {
      lock.lock();
    }
    JSContext* cx = JS_NewContext(heapLimit);
    if (cx == nullptr) {
      why = "the engine's context could not be made";
      return false;
    }
    cx_.store(cx);
    JS_SetContextPrivate(cx, this);
    JS_SetNativeStackQuota(cx, quota);
    // The nursery, a fixed part of the budget: at most a sixteenth.
    const std::size_t nursery = std::clamp<std::size_t>(
        budget_ / 16 >> 20U << 20U, std::size_t{1} << 20U, std::size_t{16} << 20U);
    JS_SetGCParameter(cx, JSGC_MAX_NURSERY_BYTES, static_cast<std::uint32_t>(nursery));
    JS::SetWarningReporter(cx, dropWarning);
    JS::ContextOptionsRef(cx).setWasm(false).setAsmJS(false);
    JS_AddInterruptCallback(cx, &Engine::onInterrupt);
    JS::SetOutOfMemoryCallback(cx, &Engine::onOutOfMemory, this);
    JS_SetGCCallback(cx, &Engine::onCollection, this);
    JS::SetGCSliceCallback(cx, &Engine::onSlice);
    JS::SetGCNurseryCollectionCallback(cx, &Engine::onNurseryCollection);
    if (!js::UseInternalJobQueues(cx)) {
      why = "the engine's job queue could not be made";
      return false;
    }
    bool initialized = false;
    if (selfHostedReady.load()) {
      initialized = JS::InitSelfHostedCode(
          cx, JS::SelfHostedCache(selfHostedCache->data(), selfHostedCache->size()));
    } else {
      initialized = JS::InitSelfHostedCode(cx, nullptr, keepSelfHosted);
      if (initialized && selfHostedCache != nullptr) {
        selfHostedReady.store(true);
      }
    }
    if (!initialized) {
      why = "the engine's built-in code could not be set up";
      return false;
    }
  }
  JSContext* cx = cx_.load();
  JS::RealmOptions options;
  JS::RootedObject global(
      cx, JS_NewGlobalObject(cx, &kGlobalClass, nullptr, JS::FireOnNewGlobalHook, options));
  if (global == nullptr) {
    why = "the engine's global object could not be made";
    return false;
  }
  global_.init(cx, global);
  const JSAutoRealm realm(cx, global);
  if (!JS::InitRealmStandardClasses(cx) || !defineNatives()) {
    JS_ClearPendingException(cx);
    why = "the engine's built-ins could not be defined";
    return false;
  }
  account_.setCollectedHeap(JS_GetGCParameter(cx, JSGC_BYTES));
  const std::size_t holding = account_.held() + account_.collectedHeap();
  if (holding > budget_) {
    why = "the memory budget of " + std::to_string(budget_) +
          " bytes is below what a new engine holds (" + std::to_string(holding) + " bytes)";
    return false;
  }
  return true;
}

void Engine::close() noexcept {
  JSContext* cx = cx_.load();
  if (cx == nullptr) {
    return;
  }
  const Charging charging(&account_);
  account_.unbound();
  regexps_.clear();
  global_.reset();
  cx_.store(nullptr);  // nothing asks for its interrupt check any more
  JS_DestroyContext(cx);
  forget(&account_);
  // What the engine freed stays with malloc, in this thread's arena, where
  // an engine on another thread does not find it: up to its whole budget.
  // Its result says only whether any memory went back.
  static_cast<void>(malloc_trim(0));
}

bool Engine::defineNatives() {
  JSContext* cx = cx_.load();
  JS::RootedObject global(cx, global_);
  for (std::size_t i = 0; i < nativeCount_; ++i) {
    const tarnwick_native& native = natives_[i];
    JS::RootedObject holder(cx, global);
    if (native.object != nullptr) {
      // The object is made by the first native that names it.
      JS::RootedValue existing(cx);
      bool made = false;
      for (std::size_t j = 0; j < i && !made; ++j) {
        made = natives_[j].object != nullptr && std::strcmp(natives_[j].object, native.object) == 0;
      }
      if (made) {
        if (!JS_GetProperty(cx, global, native.object, &existing) || !existing.isObject()) {
          return false;
        }
        holder = &existing.toObject();
      } else {
        holder = JS_NewPlainObject(cx);
        if (holder == nullptr ||
            !JS_DefineProperty(cx, global, native.object, holder, JSPROP_ENUMERATE)) {
          return false;
        }
      }
    }
    JS::RootedString name(
        cx, JS_NewStringCopyUTF8Z(cx, JS::ConstUTF8CharsZ(native.name, std::strlen(native.name))));
    JS::RootedId id(cx);
    if (name == nullptr || !JS_StringToId(cx, name, &id)) {
      return false;
    }
    JSFunction* function = js::NewFunctionByIdWithReserved(
        cx, native.typed != 0 ? &Engine::callNative<true> : &Engine::callNative<false>,
        static_cast<unsigned>(std::max(native.length, 0)), 0, id);
    if (function == nullptr) {
      return false;
    }
    JS::RootedObject functionObject(cx, JS_GetFunctionObject(function));
    js::SetFunctionNativeReserved(functionObject, 0, JS::Int32Value(static_cast<std::int32_t>(i)));
    if (!JS_DefinePropertyById(cx, holder, id, functionObject, JSPROP_ENUMERATE)) {
      return false;
    }
  }
  return true;
}

// ---------------------------------------------------------------------------
// Bounds.

void Engine::stopWith(Stop stop) {
  if (stop_ != Stop::kNone) {
    return;
  }
  stop_ = stop;
  unsigned line = 0;
  if (JS::DescribeScriptedCaller(cx_.load(), nullptr, &line)) {
    stopLine_ = line;
  }
}

// Asked at each of the library's interrupt checks and before each native.
inline bool Engine::keepGoing() {
  if (stop_ != Stop::kNone) {
    return false;
  }
  if (account_.takeTrim()) {
    static_cast<void>(malloc_trim(0));
  }
  if (interruptAsked_.load() || (host_->time_is_up != nullptr && host_->time_is_up(host_->data))) {
    stopWith(Stop::kInterrupted);
    return false;
  }
  if (memoryRanOut_ || !memoryWithinBudget()) {
    stopWith(Stop::kOutOfMemory);
    return false;
  }
  return true;
}

// The collected heap and the counted C heap together, against the budget.
// Garbage counts until it is collected: before the budget is called passed,
// everything is collected once.
bool Engine::memoryWithinBudget() {
  JSContext* cx = cx_.load();
  account_.setCollectedHeap(JS_GetGCParameter(cx, JSGC_BYTES));
  if (account_.held() + account_.collectedHeap() <= budget_) {
    return true;
  }
  JS_GC(cx, JS::GCReason::API);
  account_.setCollectedHeap(JS_GetGCParameter(cx, JSGC_BYTES));
  if (account_.held() + account_.collectedHeap() <= budget_) {
    account_.rearm();
    return true;
  }
  return false;
}

// From the counting allocator, on the engine's thread or (after a free) on a
// helper thread: have the script checked soon. Only raises a flag the
// library reads (no allocation).
void Engine::memoryNotice(void* data) {
  auto* engine = static_cast<Engine*>(data);
  JSContext* cx = engine->cx_.load();
  if (cx != nullptr) {
    JS_RequestInterruptCallbackCanWait(cx);
  }
}

// The library gave up on an allocation (its collected heap at its limit, or
// the C heap refused past the budget's headroom). The script may catch the
// error; it is stopped at its next check all the same.
void Engine::onOutOfMemory(JSContext* cx, void* data) {
  auto* engine = static_cast<Engine*>(data);
  engine->memoryRanOut_ = true;
  if (engine->stopLine_ == 0) {
    unsigned line = 0;
    if (JS::DescribeScriptedCaller(cx, nullptr, &line)) {
      engine->stopLine_ = line;
    }
  }
  JS_RequestInterruptCallbackCanWait(cx);
}

// After each full collection. Near its limit the library collects again at
// nearly every new arena of 4 KiB, each collection tracing all that is alive:
// a heap filled with live objects would take minutes to reach the limit
// itself. So two collections in a row that leave the budget or the
// collected heap's limit nearly full (an eighth or less free) count as the
// budget reached.
void Engine::onCollection(JSContext* cx, JSGCStatus status, JS::GCReason /*reason*/, void* data) {
  if (status != JSGC_END) {
    return;
  }
  constexpr int kFullCollections = 2;
  auto* engine = static_cast<Engine*>(data);
  engine->account_.setCollectedHeap(JS_GetGCParameter(cx, JSGC_BYTES));
  const std::size_t total = engine->account_.held() + engine->account_.collectedHeap();
  const std::size_t limit = engine->collectedLimit();
  if (total <= engine->budget_ - engine->budget_ / 8 &&
      engine->account_.collectedHeap() <= limit - limit / 8) {
    engine->nearlyFullCollections_ = 0;
  } else if (++engine->nearlyFullCollections_ >= kFullCollections && !engine->memoryRanOut_) {
    engine->memoryRanOut_ = true;
    JS_RequestInterruptCallbackCanWait(cx);
  }
}

// ---------------------------------------------------------------------------
// Natives.

template <bool kTyped>
bool Engine::callNative(JSContext* cx, unsigned argc, JS::Value* vp) {
  const JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  Engine* engine = of(cx);
  const JS::Value& index = js::GetFunctionNativeReserved(&args.callee(), 0);
  try {
    return engine->callHost<kTyped>(index.toInt32(), args);
  } catch (...) {
    engine->fault_ = "the engine ran out of memory of its own";
    engine->stopWith(Stop::kFault);
    return false;
  }
}

template <bool kTyped>
bool Engine::callHost(int index, const JS::CallArgs& args) {
  if (!keepGoing()) {
    return false;
  }
  JSContext* cx = cx_.load();
  if (nativeDepth_ == arguments_.size()) {
    arguments_.emplace_back();
    argumentTexts_.emplace_back();
  }
  std::vector<std::string>& texts = arguments_[nativeDepth_];
  std::vector<tarnwick_text>& views = argumentTexts_[nativeDepth_];
  ++nativeDepth_;
  struct Depth {
    std::size_t& depth;
    ~Depth() { --depth; }
  } const depth{nativeDepth_};

  // Exactly `length` arguments (a missing one is undefined), or every one
  // given for a variadic native.
  const int length = natives_[index].length;
  const unsigned count = length < 0 ? args.length() : static_cast<unsigned>(length);
  if (texts.size() < count) {
    texts.resize(count);
  }
  views.resize(count);
  tarnwick_value result{};
  tarnwick_text fault{};
  int failed = 0;
  if constexpr (kTyped) {
    // Only a string primitive is converted; the host is told which are.
    constexpr unsigned kBits = 64;
    std::uint64_t strings = 0;
    for (unsigned i = 0; i < count; ++i) {
      if (!args.get(i).isString()) {
        texts[i].clear();
        continue;
      }
      if (i < kBits) {
        strings |= std::uint64_t{1} << i;
      }
      if (!toText(args.get(i), texts[i])) {
        return false;
      }
    }
    for (unsigned i = 0; i < count; ++i) {
      views[i] = textOf(texts[i]);
    }
    if (host_->call_typed == nullptr) {
      fault_ = "the host takes no typed native";
      stopWith(Stop::kFault);
      return false;
    }
    failed =
        host_->call_typed(host_->data, index, views.data(), views.size(), strings, &result, &fault);
  } else {
    for (unsigned i = 0; i < count; ++i) {
      if (!toText(args.get(i), texts[i])) {
        return false;
      }
    }
    for (unsigned i = 0; i < count; ++i) {
      views[i] = textOf(texts[i]);
    }
    failed = host_->call(host_->data, index, views.data(), views.size(), &result, &fault);
  }
  if (failed != 0) {
    fault_.assign(fault.data != nullptr ? fault.data : "", fault.data != nullptr ? fault.size : 0);
    stopWith(Stop::kFault);
    return false;
  }
  switch (result.kind) {
    case TARNWICK_VALUE_UNDEFINED:
      args.rval().setUndefined();
      return true;
    case TARNWICK_VALUE_BOOLEAN:
      args.rval().setBoolean(result.boolean != 0);
      return true;
    case TARNWICK_VALUE_NUMBER:
      args.rval().set(JS::NumberValue(result.number));
      return true;
    case TARNWICK_VALUE_TEXT: {
      JSString* text = JS_NewStringCopyUTF8N(
          cx, JS::UTF8Chars(result.text.data != nullptr ? result.text.data : "", result.text.size));
      if (text == nullptr) {
        return false;
      }
      args.rval().setString(text);
      return true;
    }
    default:
      return browserResult(index, args, result);
  }
}

// The results only a browser profile's natives give, out of the common way.
bool Engine::browserResult(int index, const JS::CallArgs& args, const tarnwick_value& result) {
  JSContext* cx = cx_.load();
  // The texts of this native's arguments, the innermost on the stack.
  const std::vector<std::string>& texts = arguments_[nativeDepth_ - 1];
  const unsigned length =
      natives_[index].length < 0 ? args.length() : static_cast<unsigned>(natives_[index].length);
  const std::string* first = length > 0 ? &texts[0] : nullptr;
  switch (result.kind) {
    case TARNWICK_VALUE_NULL:
      args.rval().setNull();
      return true;
    case TARNWICK_VALUE_TYPE_ERROR: {
      const std::string message(result.text.data != nullptr ? result.text.data : "",
                                result.text.size);
      JS_ReportErrorNumberUTF8(cx, typeErrorFormat, nullptr, 0, message.c_str());
      return false;
    }
    case TARNWICK_VALUE_THROWN: {
      JSString* text = JS_NewStringCopyUTF8N(
          cx, JS::UTF8Chars(result.text.data != nullptr ? result.text.data : "", result.text.size));
      if (text == nullptr) {
        return false;
      }
      JS::RootedValue thrown(cx, JS::StringValue(text));
      JS_SetPendingException(cx, thrown);
      return false;
    }
    case TARNWICK_VALUE_REGEXP: {
      bool matched = false;
      if (!testRegExp(result.text, first != nullptr ? *first : std::string("undefined"), matched)) {
        return false;
      }
      tarnwick_text fault{};
      if (host_->regexp_tested != nullptr &&
          host_->regexp_tested(host_->data, index, matched ? 1 : 0, &fault) != 0) {
        fault_.assign(fault.data != nullptr ? fault.data : "",
                      fault.data != nullptr ? fault.size : 0);
        stopWith(Stop::kFault);
        return false;
      }
      args.rval().setBoolean(matched);
      return true;
    }
    default:
      fault_ = "the host gave a value of unknown kind " + std::to_string(result.kind);
      stopWith(Stop::kFault);
      return false;
  }
}

// Makes (or finds) the regular expression of `source` and tests `subject`
// with it. False with the script's exception pending (a SyntaxError of the
// source), or the script stopped.
bool Engine::testRegExp(tarnwick_text source, const std::string& subject, bool& matched) {
  JSContext* cx = cx_.load();
  std::string key(source.data != nullptr ? source.data : "", source.size);
  JS::RootedObject regexp(cx);
  if (const auto found = regexps_.find(key); found != regexps_.end()) {
    regexp = *found->second;
  } else {
    if (!toUtf16(key, utf16_)) {
      return false;
    }
    regexp = JS::NewUCRegExpObject(cx, utf16_.data(), utf16_.size(),
                                   JS::RegExpFlags(JS::RegExpFlag::NoFlags));
    if (regexp == nullptr) {
      return false;
    }
    if (regexps_.size() >= kMostRegExps) {
      regexps_.clear();
    }
    regexps_.emplace(std::move(key), std::make_unique<JS::PersistentRootedObject>(cx, regexp));
  }
  if (!toUtf16(subject, utf16_)) {
    return false;
  }
  std::size_t index = 0;
  JS::RootedValue result(cx);
  if (!JS::ExecuteRegExpNoStatics(cx, regexp, utf16_.data(), utf16_.size(), &index, true,
                                  &result)) {
    return false;
  }
  matched = result.isTrue();
  return true;
}

bool Engine::toUtf16(const std::string& text, std::u16string& out) {
  JSContext* cx = cx_.load();
  JS::RootedString string(cx, JS_NewStringCopyUTF8N(cx, JS::UTF8Chars(text.data(), text.size())));
  if (string == nullptr) {
    return false;
  }
  const std::size_t length = JS_GetStringLength(string);
  out.resize(length);
  return JS::CopyStringChars(cx, out.data(), string, length);
}

// ToString, then UTF-8 (a lone surrogate as U+FFFD). False with the script's
// exception pending, or the script stopped.
bool Engine::toText(JS::HandleValue value, std::string& out) {
  JSString* string = JS::ToString(cx_.load(), value);
  return string != nullptr && stringToText(string, out);
}

bool Engine::stringToText(JSString* string, std::string& out) {
  JSContext* cx = cx_.load();
  JSLinearString* linear = JS_EnsureLinearString(cx, string);
  if (linear == nullptr) {
    return false;
  }
  // Nearly every text a script hands a helper is ASCII, kept as Latin-1:
  // its bytes are its UTF-8 as they stand.
  if (JS::LinearStringHasLatin1Chars(linear)) {
    const std::size_t count = JS::GetLinearStringLength(linear);
    if (count <= budget_ && account_.held() + account_.collectedHeap() + count <= budget_) {
      const JS::AutoCheckCannotGC noGC;
      const JS::Latin1Char* chars = JS::GetLatin1LinearStringChars(noGC, linear);
      bool ascii = true;
      for (std::size_t i = 0; i < count && ascii; ++i) {
        ascii = chars[i] < 0x80;
      }
      if (ascii) {
        out.assign(reinterpret_cast<const char*>(chars), count);
        return true;
      }
    }
  }
  const std::size_t length = JS::GetDeflatedUTF8StringLength(linear);
  // The copy is ours, not the library's, but it is memory the script made us
  // take: it must fit in what is left of the budget.
  if (length > budget_ || account_.held() + account_.collectedHeap() + length > budget_) {
    memoryRanOut_ = true;
    stopWith(Stop::kOutOfMemory);
    return false;
  }
  out.resize(length);
  JS::DeflateStringToUTF8Buffer(linear, mozilla::Span<char>(out.data(), length));
  return true;
}

// ---------------------------------------------------------------------------
// Calls and their outcomes.

void Engine::beginCall(tarnwick_outcome& outcome) {
  stop_ = Stop::kNone;
  memoryRanOut_ = false;
  nearlyFullCollections_ = 0;
  stopLine_ = 0;
  interruptAsked_.store(false);
  account_.rearm();
  name_.clear();
  message_.clear();
  answer_.clear();
  fault_.clear();
  outcome = tarnwick_outcome{};
  outcome.name = textOf(name_);
  outcome.message = textOf(message_);
  outcome.value = textOf(answer_);
}

int Engine::report(tarnwick_outcome& outcome, tarnwick_status status) {
  outcome.status = status;
  outcome.name = textOf(name_);
  outcome.message = textOf(message_);
  outcome.value = textOf(answer_);
  return status;
}

// After a call into the library: `ran` is what it returned.
int Engine::finish(tarnwick_outcome& outcome, bool ran, bool compiling) {
  if (!ran) {
    return finishFailure(outcome, compiling);
  }
  if (memoryRanOut_ || stop_ == Stop::kOutOfMemory || account_.exceeded()) {
    // The script caught the library's error and went on: past the budget it
    // ends all the same. (`exceeded` stays set only when a collection did
    // not bring the total back under the budget before the script ended.)
    if (memoryRanOut_ || stop_ == Stop::kOutOfMemory || !memoryWithinBudget()) {
      outcome.line = stopLine_;
      return report(outcome, TARNWICK_STATUS_OUT_OF_MEMORY);
    }
  }
  return report(outcome, TARNWICK_STATUS_OK);
}

int Engine::finishFailure(tarnwick_outcome& outcome, bool compiling) {
  JSContext* cx = cx_.load();
  const bool outOfMemoryThrown = JS_IsThrowingOutOfMemory(cx);
  JS::RootedValue thrown(cx);
  const bool pending = JS_IsExceptionPending(cx) && JS_GetPendingException(cx, &thrown);
  JS_ClearPendingException(cx);
  if (stop_ == Stop::kFault) {
    message_ = fault_;
    return report(outcome, TARNWICK_STATUS_FAULT);
  }
  if (stop_ == Stop::kInterrupted) {
    outcome.line = stopLine_;
    return report(outcome, TARNWICK_STATUS_INTERRUPTED);
  }
  if (stop_ == Stop::kOutOfMemory || outOfMemoryThrown || memoryRanOut_) {
    outcome.line = stopLine_;
    return report(outcome, TARNWICK_STATUS_OUT_OF_MEMORY);
  }
  if (!pending) {
    message_ = "the engine stopped the script without an error";
    return report(outcome, TARNWICK_STATUS_FAULT);
  }
  if (compiling && thrown.isObject()) {
    JS::RootedObject error(cx, &thrown.toObject());
    if (const JSErrorReport* details = JS_ErrorFromException(cx, error)) {
      message_ = details->message().c_str() != nullptr ? details->message().c_str() : "";
      outcome.line = static_cast<long>(details->lineno);
      return report(outcome, TARNWICK_STATUS_SYNTAX);
    }
  }
  bool outOfMemory = false;
  describeThrown(thrown, outcome, outOfMemory);
  JS_ClearPendingException(cx);
  // Reading the value may have run script that was stopped in turn.
  if (stop_ == Stop::kFault) {
    message_ = fault_;
    return report(outcome, TARNWICK_STATUS_FAULT);
  }
  if (stop_ == Stop::kInterrupted) {
    return report(outcome, TARNWICK_STATUS_INTERRUPTED);
  }
  if (outOfMemory || stop_ == Stop::kOutOfMemory || memoryRanOut_) {
    return report(outcome, TARNWICK_STATUS_OUT_OF_MEMORY);
  }
  return report(outcome, compiling ? TARNWICK_STATUS_SYNTAX : TARNWICK_STATUS_THROWN);
}

// Whether the realm's own Error.prototype is on the prototype chain.
bool Engine::isErrorObject(JS::HandleObject object) {
  JSContext* cx = cx_.load();
  JS::RootedObject errorPrototype(cx);
  if (!JS_GetClassPrototype(cx, JSProto_Error, &errorPrototype)) {
    JS_ClearPendingException(cx);
    return false;
  }
  JS::RootedObject current(cx, object);
  JS::RootedObject prototype(cx);
  // A chain is finite, but a proxy's may be made up as it is walked.
  constexpr int kLongestChain = 100000;
  for (int step = 0; step < kLongestChain; ++step) {
    if (!JS_GetPrototype(cx, current, &prototype)) {
      JS_ClearPendingException(cx);
      return false;
    }
    if (prototype == nullptr) {
      return false;
    }
    if (prototype == errorPrototype) {
      return true;
    }
    current = prototype;
  }
  return false;
}

// The outcome of a value nobody caught: name, message and line for an error
// object, its text for any other value.
void Engine::describeThrown(JS::HandleValue thrown, tarnwick_outcome& outcome, bool& outOfMemory) {
  JSContext* cx = cx_.load();
  // Reading the value threw in turn: the text of what it threw, as Duktape's
  // safe conversion gives it; failing that, whatever the engine can say.
  auto fallback = [&](JSErrorReport* details) {
    JS::RootedValue again(cx);
    const bool pending = JS_GetPendingException(cx, &again);
    JS_ClearPendingException(cx);
    if (pending && !again.isUndefined()) {
      std::string text;
      if (toText(again, text)) {
        outcome.is_error = 0;
        name_.clear();
        message_ = std::move(text);
        return;
      }
      JS_ClearPendingException(cx);
    }
    message_.clear();
    if (details != nullptr && details->message().c_str() != nullptr) {
      message_ = details->message().c_str();
    }
    if (message_.empty()) {
      message_ = "uncaught exception (its text cannot be read)";
    }
  };
  if (!thrown.isObject()) {
    if (!toText(thrown, message_)) {
      fallback(nullptr);
    }
    return;
  }
  JS::RootedObject error(cx, &thrown.toObject());
  if (!isErrorObject(error)) {
    if (!toText(thrown, message_)) {
      fallback(nullptr);
    }
    return;
  }
  outcome.is_error = 1;
  JSErrorReport* details = JS_ErrorFromException(cx, error);
  JS::RootedValue property(cx);
  if (!JS_GetProperty(cx, error, "name", &property)) {
    fallback(details);
    return;
  }
  if (property.isUndefined()) {
    name_ = "Error";
  } else if (!toText(property, name_)) {
    fallback(details);
    return;
  }
  if (!JS_GetProperty(cx, error, "message", &property)) {
    fallback(details);
    return;
  }
  if (!property.isUndefined() && !toText(property, message_)) {
    fallback(details);
    return;
  }
  if (JS_GetProperty(cx, error, "lineNumber", &property)) {
    if (property.isNumber()) {
      const double line = property.toNumber();
      if (line >= 1 && line <= static_cast<double>(LONG_MAX) && std::floor(line) == line) {
        outcome.line = static_cast<long>(line);
      }
    }
  } else {
    JS_ClearPendingException(cx);
  }
  if (details == nullptr) {
    return;
  }
  const char* engineMessage = details->message().c_str();
  if (details->errorNumber == JSMSG_NOT_DEFINED && details->exnType == JSEXN_REFERENCEERR &&
      engineMessage != nullptr && message_ == engineMessage) {
    // The engine's own error for an undefined name, in the evaluator's words.
    const std::string_view text(message_);
    if (text.size() > kNotDefinedSuffix.size() &&
        text.substr(text.size() - kNotDefinedSuffix.size()) == kNotDefinedSuffix) {
      message_ = "'" + std::string(text.substr(0, text.size() - kNotDefinedSuffix.size())) + "'" +
                 std::string(kNotDefinedSuffix);
    }
  }
  if (details->errorNumber == JSMSG_ALLOC_OVERFLOW && details->exnType == JSEXN_INTERNALERR) {
    // A string or array past the engine's largest: the memory bound, as far
    // as the script is concerned.
    outOfMemory = true;
  }
}

namespace {

JS::CompileOptions& scriptOptions(JS::CompileOptions& options) {
  return options.setFileAndLine("script", 1).setNoScriptRval(true);
}

}  // namespace

int Engine::load(tarnwick_text source, tarnwick_outcome& outcome, std::string* keep) {
  JSContext* cx = cx_.load();
  const InCall call(&account_, cx, host_->time_is_up != nullptr);
  beginCall(outcome);
  const JSAutoRealm realm(cx, global_);
  JS::CompileOptions options(cx);
  scriptOptions(options);
  JS::SourceText<mozilla::Utf8Unit> text;
  if (!text.init(cx, source.data != nullptr ? source.data : "", source.size,
                 JS::SourceOwnership::Borrowed)) {
    return finish(outcome, false, true);
  }
  JS::RootedScript script(cx);
  if (keep == nullptr) {
    script = JS::Compile(cx, options, text);
    if (script == nullptr) {
      return finish(outcome, false, true);
    }
  } else {
    const RefPtr<JS::Stencil> stencil = JS::CompileGlobalScriptToStencil(cx, options, text);
    if (stencil == nullptr) {
      return finish(outcome, false, true);
    }
    JS::TranscodeBuffer encoded;
    if (JS::EncodeStencil(cx, stencil, encoded) == JS::TranscodeResult::Ok) {
      keep->assign(reinterpret_cast<const char*>(encoded.begin()), encoded.length());
    } else {
      keep->clear();  // not kept; the script still runs
      JS_ClearPendingException(cx);
    }
    const JS::InstantiateOptions instantiate(options);
    script = JS::InstantiateGlobalStencil(cx, instantiate, stencil);
    if (script == nullptr) {
      return finish(outcome, false, false);
    }
  }
  return execute(script, outcome);
}

int Engine::execute(JS::HandleScript script, tarnwick_outcome& outcome) {
  JSContext* cx = cx_.load();
  JS::RootedValue ignored(cx);
  const bool ran = JS_ExecuteScript(cx, script, &ignored);
  const int status = finish(outcome, ran, false);
  if (status != TARNWICK_STATUS_OUT_OF_MEMORY) {
    JS_MaybeGC(cx);  // a full heap is not collected again for nothing
  }
  return status;
}

int Engine::loadCompiled(tarnwick_text compiled, tarnwick_outcome& outcome) {
  JSContext* cx = cx_.load();
  const InCall call(&account_, cx, host_->time_is_up != nullptr);
  beginCall(outcome);
  const JSAutoRealm realm(cx, global_);
  const JS::DecodeOptions decodeOptions;
  const JS::TranscodeRange range(reinterpret_cast<const std::uint8_t*>(compiled.data),
                                 compiled.size);
  JS::Stencil* decoded = nullptr;
  if (compiled.data == nullptr ||
      JS::DecodeStencil(cx, decodeOptions, range, &decoded) != JS::TranscodeResult::Ok ||
      decoded == nullptr) {
    JS_ClearPendingException(cx);
    return report(outcome, TARNWICK_STATUS_UNUSABLE);
  }
  const RefPtr<JS::Stencil> stencil = already_AddRefed<JS::Stencil>(decoded);
  JS::CompileOptions options(cx);
  scriptOptions(options);
  const JS::InstantiateOptions instantiate(options);
  JS::RootedScript script(cx, JS::InstantiateGlobalStencil(cx, instantiate, stencil));
  if (script == nullptr) {
    return finish(outcome, false, false);
  }
  return execute(script, outcome);
}

int Engine::callGlobal(tarnwick_text function, const tarnwick_text* arguments, std::size_t count,
                       bool stringsOnly, tarnwick_outcome& outcome) {
  JSContext* cx = cx_.load();
  const InCall call(&account_, cx, host_->time_is_up != nullptr);
  beginCall(outcome);
  const JSAutoRealm realm(cx, global_);
  function_.assign(function.data != nullptr ? function.data : "", function.size);
  const int status = [&] {
    JS::RootedObject global(cx, global_);
    bool found = false;
    if (!JS_HasProperty(cx, global, function_.c_str(), &found)) {
      return finish(outcome, false, false);
    }
    if (!found) {
      outcome.called = TARNWICK_CALLED_MISSING;
      return report(outcome, TARNWICK_STATUS_OK);
    }
    JS::RootedValue callee(cx);
    if (!JS_GetProperty(cx, global, function_.c_str(), &callee)) {
      return finish(outcome, false, false);
    }
    if (!callee.isObject() || !JS::IsCallable(&callee.toObject())) {
      outcome.called = TARNWICK_CALLED_NOT_CALLABLE;
      return report(outcome, TARNWICK_STATUS_OK);
    }
    JS::RootedValueVector values(cx);
    if (!values.reserve(count)) {
      return finish(outcome, false, false);
    }
    for (std::size_t i = 0; i < count; ++i) {
      const tarnwick_text& argument = arguments[i];
      JSString* text = JS_NewStringCopyUTF8N(
          cx, JS::UTF8Chars(argument.data != nullptr ? argument.data : "", argument.size));
      if (text == nullptr) {
        return finish(outcome, false, false);
      }
      values.infallibleAppend(JS::StringValue(text));
    }
    JS::RootedValue result(cx);
    if (!JS::Call(cx, JS::UndefinedHandleValue, callee, JS::HandleValueArray(values), &result)) {
      return finish(outcome, false, false);
    }
    if (stringsOnly && !result.isString()) {
      outcome.called = TARNWICK_CALLED_NOT_A_STRING;
      return finish(outcome, true, false);
    }
    if (!toText(result, answer_)) {
      answer_.clear();
      return finish(outcome, false, false);
    }
    return finish(outcome, true, false);
  }();
  // A long run of questions stays flat: the garbage of each goes soon.
  if (status != TARNWICK_STATUS_OUT_OF_MEMORY) {
    JS_MaybeGC(cx);
  }
  return status;
}

}  // namespace

}  // namespace tarnwick::spidermonkey

struct tarnwick_engine {
  tarnwick_engine(const tarnwick_host* host, const tarnwick_native* natives, std::size_t count,
                  const tarnwick_engine_options& options)
      : engine(host, natives, count, options) {}
  tarnwick::spidermonkey::Engine engine;
};

namespace {

using tarnwick::spidermonkey::createFailure;

void failWith(tarnwick_outcome* failure, const char* why) {
  try {
    createFailure = why;
  } catch (...) {
    createFailure.clear();
  }
  if (failure != nullptr) {
    *failure = tarnwick_outcome{};
    failure->status = TARNWICK_STATUS_FAULT;
    failure->message = tarnwick::spidermonkey::textOf(createFailure);
    failure->name = tarnwick_text{"", 0};
    failure->value = tarnwick_text{"", 0};
  }
}

int failedCall(tarnwick_outcome* outcome) {
  if (outcome != nullptr) {
    *outcome = tarnwick_outcome{};
    outcome->status = TARNWICK_STATUS_FAULT;
    static const char kText[] = "the engine ran out of memory of its own";
    outcome->message = tarnwick_text{kText, sizeof kText - 1};
    outcome->name = tarnwick_text{"", 0};
    outcome->value = tarnwick_text{"", 0};
  }
  return TARNWICK_STATUS_FAULT;
}

}  // namespace

extern "C" {

TARNWICK_ENGINE_EXPORT int tarnwick_engine_module_abi(void) { return TARNWICK_ENGINE_MODULE_ABI; }

TARNWICK_ENGINE_EXPORT const char* tarnwick_engine_name(void) { return "spidermonkey"; }

TARNWICK_ENGINE_EXPORT const char* tarnwick_engine_version(void) {
  return JS_GetImplementationVersion();
}

TARNWICK_ENGINE_EXPORT tarnwick_engine* tarnwick_engine_create(
    const tarnwick_host* host, const tarnwick_native* natives, size_t count,
    const tarnwick_engine_options* options, tarnwick_outcome* failure) {
  try {
    if (host == nullptr || host->call == nullptr || options == nullptr ||
        (count > 0 && natives == nullptr)) {
      failWith(failure, "the engine was given no host, natives or options");
      return nullptr;
    }
    const auto& started = tarnwick::spidermonkey::start();
    if (!started.ok) {
      failWith(failure, started.failure.c_str());
      return nullptr;
    }
    auto engine = std::make_unique<tarnwick_engine>(host, natives, count, *options);
    std::string why;
    if (!engine->engine.open(why)) {
      failWith(failure, why.c_str());
      return nullptr;
    }
    return engine.release();
  } catch (...) {
    failWith(failure, "the engine could not be made: out of memory");
    return nullptr;
  }
}

TARNWICK_ENGINE_EXPORT int tarnwick_engine_load(tarnwick_engine* engine, tarnwick_text source,
                                                tarnwick_outcome* outcome) {
  try {
    return engine->engine.load(source, *outcome);
  } catch (...) {
    return failedCall(outcome);
  }
}

TARNWICK_ENGINE_EXPORT const char* tarnwick_engine_compiled_identity(void) {
  try {
    return tarnwick::spidermonkey::compiledIdentity().c_str();
  } catch (...) {
    return JS_GetImplementationVersion();
  }
}

TARNWICK_ENGINE_EXPORT int tarnwick_engine_load_keeping(tarnwick_engine* engine,
                                                        tarnwick_text source,
                                                        tarnwick_outcome* outcome,
                                                        tarnwick_text* compiled) {
  try {
    *compiled = tarnwick_text{"", 0};
    return engine->engine.loadKeeping(source, *outcome, *compiled);
  } catch (...) {
    return failedCall(outcome);
  }
}

TARNWICK_ENGINE_EXPORT int tarnwick_engine_load_compiled(tarnwick_engine* engine,
                                                         tarnwick_text compiled,
                                                         tarnwick_outcome* outcome) {
  try {
    return engine->engine.loadCompiled(compiled, *outcome);
  } catch (...) {
    return failedCall(outcome);
  }
}

TARNWICK_ENGINE_EXPORT int tarnwick_engine_call_global(tarnwick_engine* engine,
                                                       tarnwick_text function,
                                                       const tarnwick_text* arguments, size_t count,
                                                       int strings_only,
                                                       tarnwick_outcome* outcome) {
  try {
    return engine->engine.callGlobal(function, arguments, count, strings_only != 0, *outcome);
  } catch (...) {
    return failedCall(outcome);
  }
}

TARNWICK_ENGINE_EXPORT void tarnwick_engine_interrupt(tarnwick_engine* engine) {
  if (engine != nullptr) {
    engine->engine.interrupt();
  }
}

TARNWICK_ENGINE_EXPORT size_t tarnwick_engine_hold_no_more(tarnwick_engine* engine) {
  return engine != nullptr ? engine->engine.holdNoMore() : 0;
}

TARNWICK_ENGINE_EXPORT void tarnwick_engine_destroy(tarnwick_engine* engine) {
  try {
    delete engine;
  } catch (...) {
    // Destruction itself throws nothing; nothing may leave here regardless.
  }
}

}  // extern "C"
