// The SpiderMonkey engine module through its C boundary alone, as the
// evaluator sees it: loaded with dlopen, every call on an engine thread of
// its own with a large stack, the natives and the clock from a host here.
#include <dlfcn.h>
#include <pthread.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <memory>
#include <mutex>
#include <ostream>
#include <queue>
#include <ratio>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/engine/spidermonkey/engine_module.h"
#include "support/process.h"
#include "support/resident.h"
#include "support/sanitizers.h"

namespace {

using std::chrono::milliseconds;
using testing::ElementsAre;
using testing::HasSubstr;
using testing_support::kAddressSanitizer;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kMiB = std::size_t{1} << 20U;
// The size goes both to the pthread and, through Engine, to tarnwick_engine_options, so the limit
// the engine is told of matches the stack its thread really has.
constexpr std::size_t kStackBytes = 64 * kMiB;
constexpr std::size_t kBudget = 256 * kMiB;

// ---------------------------------------------------------------------------
// The module.

struct Module {
  // The handle is kept and never closed, so the function pointers stay valid until the process
  // ends.
  void* handle = nullptr;
  int (*abi)() = nullptr;
  const char* (*name)() = nullptr;
  const char* (*version)() = nullptr;
  tarnwick_engine* (*create)(const tarnwick_host*, const tarnwick_native*, size_t,
                             const tarnwick_engine_options*, tarnwick_outcome*) = nullptr;
  int (*load)(tarnwick_engine*, tarnwick_text, tarnwick_outcome*) = nullptr;
  int (*callGlobal)(tarnwick_engine*, tarnwick_text, const tarnwick_text*, size_t, int,
                    tarnwick_outcome*) = nullptr;
  void (*interrupt)(tarnwick_engine*) = nullptr;
  void (*destroy)(tarnwick_engine*) = nullptr;
  // Empty means that the module was opened and all eight functions were found.
  // SpiderMonkeyModule::SetUp checks this before a test body may call through the pointers.
  std::string error;
};

// The pointer type is deduced from the member passed in, so each member's declaration decides how
// its symbol is called. dlsym knows nothing of signatures: a member that disagrees with the module
// compiles and binds all the same, and goes wrong at the call. Only the first missing name is kept
// in the error.
template <typename Function>
void bind(Module& module, Function& function, const char* name) {
  function = reinterpret_cast<Function>(dlsym(module.handle, name));
  if (function == nullptr && module.error.empty()) {
    module.error = std::string("no ") + name;
  }
}

// The static is initialised once, on first use, and C++ makes that initialisation wait for itself
// if several threads arrive together. RTLD_NOW makes an unresolved symbol fail here in dlopen
// rather than in the middle of a test, and RTLD_LOCAL keeps the module's symbols from resolving
// references in libraries loaded later.
const Module& module() {
  static const Module loaded = [] {
    Module m;
    m.handle = dlopen(TARNWICK_SPIDERMONKEY_MODULE, RTLD_NOW | RTLD_LOCAL);
    // dlerror must be read before another dl call replaces its text. Returning here leaves the
    // function pointers null, with the error set to tell the tests so.
    if (m.handle == nullptr) {
      m.error = dlerror();
      return m;
    }
    bind(m, m.abi, "tarnwick_engine_module_abi");
    bind(m, m.name, "tarnwick_engine_name");
    bind(m, m.version, "tarnwick_engine_version");
    bind(m, m.create, "tarnwick_engine_create");
    bind(m, m.load, "tarnwick_engine_load");
    bind(m, m.callGlobal, "tarnwick_engine_call_global");
    bind(m, m.interrupt, "tarnwick_engine_interrupt");
    bind(m, m.destroy, "tarnwick_engine_destroy");
    return m;
  }();
  return loaded;
}

// ---------------------------------------------------------------------------
// An engine thread: a pthread with a stack of its own size, running tasks one
// after another.

class EngineThread {
 public:
  // The new thread gets `this` while the constructor is still running. That works because the
  // mutex, the condition variable, the queue and the flag have been initialised before the body
  // starts, and the thread does not read thread_. If no thread can be made, nothing could run or
  // join the tasks, so the process is aborted.
  explicit EngineThread(std::size_t stackBytes = kStackBytes) {
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, stackBytes);
    const int failed = pthread_create(&thread_, &attributes, &EngineThread::main, this);
    pthread_attr_destroy(&attributes);
    if (failed != 0) {
      std::abort();
    }
  }
  // The flag is set under the mutex, so serve() cannot test its condition, miss the change and
  // then sleep through the notification. Tasks still queued are run before the thread ends, and
  // the join keeps the members alive until it has.
  ~EngineThread() {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_one();
    pthread_join(thread_, nullptr);
  }
  EngineThread(const EngineThread&) = delete;
  EngineThread& operator=(const EngineThread&) = delete;

  // A packaged_task can only be moved, while std::function wants a copyable target, hence the
  // shared pointer. What the task returns or throws ends up in the future. A caller may drop that
  // future: unlike one from std::async, its destructor does not wait for the task.
  std::future<void> post(std::function<void()> task) {
    auto packaged = std::make_shared<std::packaged_task<void()>>(std::move(task));
    std::future<void> done = packaged->get_future();
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      tasks_.emplace([packaged] { (*packaged)(); });
    }
    wake_.notify_one();
    return done;
  }
  // Blocks until the task is done, so a task may capture the caller's locals by reference, and an
  // exception from it is rethrown here. Calling it from a task on this same thread would deadlock,
  // as the new task waits for the running one to finish.
  void run(std::function<void()> task) { post(std::move(task)).get(); }

  // The processor time the thread has used, which other programs running
  // beside the test do not change; where the system cannot read another
  // thread's (outside Linux), the wall clock.
  [[nodiscard]] std::chrono::nanoseconds processorTime() const {
#if defined(__linux__)
    // Only the difference between two readings means anything, since the fallback counts from the
    // steady clock's own epoch. The clock belongs to thread_, so another thread may take the
    // reading while a script is running.
    clockid_t clock{};
    timespec now{};
    if (pthread_getcpuclockid(thread_, &clock) == 0 && clock_gettime(clock, &now) == 0) {
      return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
    }
#endif
    return Clock::now().time_since_epoch();
  }

 private:
  // pthread_create takes a plain function pointer, so this static function turns the argument back
  // into the object.
  static void* main(void* self) {
    static_cast<EngineThread*>(self)->serve();
    return nullptr;
  }
  // The wait ends on a task or on the stop flag, but the loop is left only when the queue is
  // empty. A task posted before the destructor therefore still runs, which Engine relies on when
  // it is destroyed behind a queued load.
  void serve() {
    for (;;) {
      std::function<void()> task;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        wake_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
        if (tasks_.empty()) {
          return;
        }
        // The task is taken out under the lock and run after the lock is released, so post() never
        // waits for a running script. Being local to the loop turn, it is also destroyed, with its
        // captures, before the thread waits again.
        task = std::move(tasks_.front());
        tasks_.pop();
      }
      task();
    }
  }

  // tasks_ and stopping_ are shared between the posting threads and serve(), and are touched with
  // mutex_ held.
  pthread_t thread_{};
  std::mutex mutex_;
  std::condition_variable wake_;
  std::queue<std::function<void()>> tasks_;
  bool stopping_ = false;
};

// ---------------------------------------------------------------------------
// A host: natives answered by a function of the test, a clock, a deadline.

struct Call {
  // The native's position in the order of the addNative calls, counted over all objects: with
  // console.log, alert and console.error added in that order, console.error is 2.
  int index;
  std::vector<std::string> arguments;
  // Bit i is set when argument i was a string in the script. For typed('a', {}) it is 1, for
  // typed(1, 'b') it is 2. Calls through the untyped entry leave it 0.
  std::uint64_t strings = 0;
  bool typed = false;  // through call_typed
};

// What a test's handler answers. When failed is not 0, only fault is handed on; otherwise value
// is, with text attached for the kinds that carry one.
struct Reply {
  int failed = 0;
  tarnwick_value value{};
  std::string text;   // for TARNWICK_VALUE_TEXT
  std::string fault;  // when failed
};

class Host {
 public:
  using Handler = std::function<Reply(int index, const std::vector<std::string>& arguments)>;

  // The table holds the address of this object, which is why a Host cannot be copied. The engine
  // is given a pointer to that table, so the tests declare the Host before the Engine, to be
  // destroyed after it.
  Host() {
    host_.data = this;
    host_.call = &Host::call;
    host_.time_is_up = &Host::timeIsUp;
    host_.now = nullptr;
    host_.call_typed = &Host::callTyped;
    host_.regexp_tested = &Host::regexpTested;
  }
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  // The natives are handed over when the Engine is constructed, so they must be added before that.
  // The two names are kept as bare pointers and have to outlive the Host's use of them; the tests
  // pass string literals.
  void addNative(const char* object, const char* name, int length, bool typed = false) {
    natives_.push_back(tarnwick_native{object, name, length, typed ? 1 : 0});
  }
  // The callback is installed only here. Until then host_.now is null, which is how a test asks
  // for the system clock.
  void setNow(double sinceEpoch) {
    now_ = sinceEpoch;
    host_.now = &Host::now;
  }
  void onCall(Handler handler) { handler_ = std::move(handler); }

  [[nodiscard]] const tarnwick_host* host() const { return &host_; }
  [[nodiscard]] const std::vector<tarnwick_native>& natives() const { return natives_; }
  // Filled on the engine's thread. A test reads it after load() or query() has returned, and the
  // future they wait on orders the writes before those reads. Reading it from another thread
  // during a running script would be a race.
  std::vector<Call> calls;
  // Each TARNWICK_VALUE_REGEXP's native and truth value.
  std::vector<std::pair<int, int>> tested;
  // Atomic because a test may set it from a thread of its own while the engine's thread is asking.
  std::atomic<bool> timeUp{false};
  std::atomic<int> timeAsked{0};

 private:
  static int call(void* data, int index, const tarnwick_text* arguments, size_t count,
                  tarnwick_value* result, tarnwick_text* fault) {
    return answer(Call{index, {}, 0, false}, data, arguments, count, result, fault);
  }
  static int callTyped(void* data, int index, const tarnwick_text* arguments, size_t count,
                       uint64_t strings, tarnwick_value* result, tarnwick_text* fault) {
    return answer(Call{index, {}, strings, true}, data, arguments, count, result, fault);
  }
  // Both entries for natives end here. Arguments are copied by size, so a NUL inside one survives.
  // The call is recorded before the handler runs, so a handler that looks at `calls` finds its own
  // call already counted; OnceTheTimeIsUpNoNativeRuns depends on that order.
  static int answer(Call made, void* data, const tarnwick_text* arguments, size_t count,
                    tarnwick_value* result, tarnwick_text* fault) {
    auto* self = static_cast<Host*>(data);
    const int index = made.index;
    for (size_t i = 0; i < count; ++i) {
      made.arguments.emplace_back(arguments[i].data, arguments[i].size);
    }
    self->calls.push_back(made);
    // The reply is stored in the Host, not in a local, because the fault and the text handed back
    // are views into its strings and must outlive this function. They last until the next native
    // call replaces the reply.
    self->reply_ = self->handler_ ? self->handler_(index, made.arguments) : Reply{};
    // On failure only the fault is filled in, and the result is left as the engine passed it.
    if (self->reply_.failed != 0) {
      *fault = tarnwick_text{self->reply_.fault.data(), self->reply_.fault.size()};
      return self->reply_.failed;
    }
    *result = self->reply_.value;
    // Relies on the numbering of the kinds: those from TARNWICK_VALUE_TEXT upwards carry a text.
    // The type error, thrown and regular expression replies need it as well, for their message,
    // value or pattern.
    if (result->kind >= TARNWICK_VALUE_TEXT) {
      result->text = tarnwick_text{self->reply_.text.data(), self->reply_.text.size()};
    }
    return 0;
  }
  // Called once the engine has run the expression of a TARNWICK_VALUE_REGEXP answer, with the
  // index of the native that gave it. A pattern that does not compile leaves no entry.
  static int regexpTested(void* data, int index, int matched, tarnwick_text* /*fault*/) {
    static_cast<Host*>(data)->tested.emplace_back(index, matched);
    return 0;
  }
  static int timeIsUp(void* data) {
    auto* self = static_cast<Host*>(data);
    self->timeAsked.fetch_add(1);
    return self->timeUp.load() ? 1 : 0;
  }
  static double now(void* data) { return static_cast<Host*>(data)->now_; }

  tarnwick_host host_{};
  std::vector<tarnwick_native> natives_;
  Handler handler_;
  Reply reply_;
  double now_ = 0;
};

// Sets only the kind and the string. The view in reply.value.text is made later, in Host::answer,
// once the string has reached its final place: a short string holds its characters inside the
// object, so a pointer taken here would not survive the move.
Reply textReply(std::string text) {
  Reply reply;
  reply.value.kind = TARNWICK_VALUE_TEXT;
  reply.text = std::move(text);
  return reply;
}

// An outcome copied out of the engine's memory.
struct Outcome {
  // The -1 here and in entryPoint marks an outcome that copy() has not filled. In the tests
  // entryPoint is 0 for an answer, 1 for a missing function and 2 for one that cannot be called.
  int status = -1;
  int isError = 0;
  std::string name;
  std::string message;
  long line = 0;
  int entryPoint = -1;
  std::string answer;
};

// The texts in a tarnwick_outcome are views, so Engine copies them inside the same task that made
// the call, before another task can use the engine.
Outcome copy(const tarnwick_outcome& from) {
  Outcome to;
  to.status = from.status;
  to.isError = from.is_error;
  to.name.assign(from.name.data, from.name.size);
  to.message.assign(from.message.data, from.message.size);
  to.line = from.line;
  to.entryPoint = from.called;
  to.answer.assign(from.value.data, from.value.size);
  return to;
}

std::ostream& operator<<(std::ostream& out, const Outcome& outcome) {
  return out << "{status " << outcome.status << ", error " << outcome.isError << ", name '"
             << outcome.name << "', message '" << outcome.message << "', line " << outcome.line
             << ", entry " << outcome.entryPoint << ", answer '" << outcome.answer << "'}";
}

// Gives a view and copies nothing: the string must stay alive and unchanged until the call that
// takes the view has returned. Binding a temporary is fine only within one full expression.
tarnwick_text text(const std::string& value) { return tarnwick_text{value.data(), value.size()}; }

// One engine on a thread of its own.
class Engine {
 public:
  // The engine is created on the thread that will later run and destroy it. run() waits, so the
  // references captured here stay valid. If creation gives null, the reason is copied into
  // failure_ and made() is false; the tests check that before they load anything.
  explicit Engine(Host& host, std::size_t budget = kBudget, std::size_t stackBytes = kStackBytes)
      : thread_(stackBytes) {
    const Module& m = module();
    thread_.run([&] {
      tarnwick_engine_options options{budget, stackBytes};
      tarnwick_outcome failure{};
      engine_ =
          m.create(host.host(), host.natives().data(), host.natives().size(), &options, &failure);
      if (engine_ == nullptr) {
        failure_ = copy(failure);
      }
    });
  }
  // The destroy call is queued behind any load still waiting, and runs on the engine's own thread.
  // Only after this body is thread_ itself stopped and joined. An engine that was never made
  // leaves nothing to destroy.
  ~Engine() {
    if (engine_ != nullptr) {
      thread_.run([this] { module().destroy(engine_); });
    }
  }
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  [[nodiscard]] bool made() const { return engine_ != nullptr; }
  [[nodiscard]] const Outcome& failure() const { return failure_; }

  Outcome load(const std::string& source) { return loadLater(source).get(); }
  // Returns at once, so the source is captured by value and the promise is shared with the task.
  // The view that text(source) makes points at the copy in the task, which lives until the load
  // has ended. The future of post() is dropped, because `done` carries the result.
  std::future<Outcome> loadLater(const std::string& source) {
    auto result = std::make_shared<std::promise<Outcome>>();
    auto done = result->get_future();
    thread_.post([this, source, result] {
      tarnwick_outcome outcome{};
      const int status = module().load(engine_, text(source), &outcome);
      Outcome copied = copy(outcome);
      // The status comes back twice, as the return value and in the outcome, and the two have to
      // agree for each call.
      EXPECT_EQ(status, copied.status);
      result->set_value(copied);
    });
    return done;
  }
  Outcome query(const std::string& url = "http://example.com/",
                const std::string& host = "example.com") {
    return call("FindProxyForURL", {url, host});
  }
  // The global function `function` called with `arguments`.
  Outcome call(const std::string& function, const std::vector<std::string>& arguments,
               bool stringsOnly = false) {
    Outcome copied;
    thread_.run([&] {
      // The views point into the caller's `function` and `arguments`, which stay alive because
      // run() does not return before the task has ended.
      std::vector<tarnwick_text> texts;
      texts.reserve(arguments.size());
      for (const std::string& argument : arguments) {
        texts.push_back(text(argument));
      }
      tarnwick_outcome outcome{};
      const int status = module().callGlobal(engine_, text(function), texts.data(), texts.size(),
                                             stringsOnly ? 1 : 0, &outcome);
      copied = copy(outcome);
      EXPECT_EQ(status, copied.status);
    });
    return copied;
  }
  // The answer of FindProxyForURL defined as `return <expression>`.
  Outcome evaluate(const std::string& expression) {
    // Loading replaces FindProxyForURL but keeps the other globals, so an expression can look at
    // what earlier scripts left behind. It follows `return`, so `{}` is read as an object and
    // gives [object Object], not as an empty block. If the load fails, its outcome is returned and
    // no query is made.
    Outcome loaded = load("function FindProxyForURL(url, host) { return " + expression + "; }");
    if (loaded.status != TARNWICK_STATUS_OK) {
      return loaded;
    }
    return query();
  }
  // Goes straight to the module on the caller's thread. Posted like the other calls, it would wait
  // in the queue behind the very script it is meant to stop.
  void interrupt() { module().interrupt(engine_); }
  // For tests that call the module themselves. They must do so inside onThread(), since the other
  // calls are also made on that thread.
  [[nodiscard]] tarnwick_engine* raw() const { return engine_; }
  void onThread(std::function<void()> task) { thread_.run(std::move(task)); }
  [[nodiscard]] std::chrono::nanoseconds processorTime() const { return thread_.processorTime(); }

 private:
  // Declared first so that it is built before the engine and destroyed after the other members,
  // which its tasks use.
  EngineThread thread_;
  tarnwick_engine* engine_ = nullptr;
  Outcome failure_;
};

class SpiderMonkeyModule : public testing::Test {
 protected:
  // A fatal failure in SetUp makes googletest skip the test's body, so no test calls through a
  // null pointer when the module is absent or incomplete.
  void SetUp() override { ASSERT_EQ(module().error, "") << TARNWICK_SPIDERMONKEY_MODULE; }
};

// ---------------------------------------------------------------------------

TEST_F(SpiderMonkeyModule, StatesItsBoundaryNameAndVersion) {
  EXPECT_EQ(module().abi(), TARNWICK_ENGINE_MODULE_ABI);
  EXPECT_STREQ(module().name(), "spidermonkey");
  EXPECT_THAT(module().version(), HasSubstr("JavaScript-C102."));
}

// A variadic native gets as many texts as the script passed, including none. The toString
// functions of `tracked` and `second` log their turn, which shows that conversion runs from left
// to right.
TEST_F(SpiderMonkeyModule, VariadicNativesGetEveryArgumentConvertedInOrder) {
  Host host;
  host.addNative(nullptr, "record", TARNWICK_NATIVE_VARIADIC);
  host.addNative(nullptr, "other", TARNWICK_NATIVE_VARIADIC);
  host.onCall([](int index, const std::vector<std::string>&) {
    Reply reply;
    reply.value.kind = TARNWICK_VALUE_NUMBER;
    reply.value.number = index;
    return reply;
  });
  Engine engine(host);
  ASSERT_TRUE(engine.made()) << engine.failure();
  const Outcome loaded = engine.load(
      "var order = [];\n"
      "var tracked = { toString: function () { order.push('first'); return 'T'; } };\n"
      "var second = { toString: function () { order.push('second'); return 'U'; } };\n"
      "record(1, 'a', true, null, undefined, {}, [1, 2], 1e21, 0.1 + 0.2, -0, '\\uD800x', "
      "'\\u00fc\\u20ac\\ud83d\\ude00', 'nul\\u0000in');\n"
      "record();\n"
      "record(tracked, second);\n"
      "other('x');\n"
      "if (order.join() !== 'first,second') throw new Error(order.join());\n"
      "if (record.length !== 0) throw new Error('length');\n"
      "if (typeof record !== 'function' || record.name !== 'record') throw new Error('name');\n");
  ASSERT_EQ(loaded.status, TARNWICK_STATUS_OK) << loaded;
  ASSERT_EQ(host.calls.size(), 4U);
  EXPECT_EQ(host.calls[0].index, 0);
  EXPECT_THAT(host.calls[0].arguments,
              ElementsAre("1", "a", "true", "null", "undefined", "[object Object]", "1,2", "1e+21",
                          "0.30000000000000004", "0", "\xEF\xBF\xBDx",
                          "\xC3\xBC\xE2\x82\xAC\xF0\x9F\x98\x80", std::string("nul\0in", 6)));
  EXPECT_THAT(host.calls[1].arguments, ElementsAre());
  EXPECT_THAT(host.calls[2].arguments, ElementsAre("T", "U"));
  EXPECT_EQ(host.calls[3].index, 1);
}

// With a length of 2, two('a', 2, beyond, 4) passes "a" and "2", and two() passes "undefined"
// twice. Arguments beyond the length are not even converted, which matters because a toString may
// have side effects; here it would set `touched`.
TEST_F(SpiderMonkeyModule, NativesOfAFixedLengthGetExactlyThatMany) {
  Host host;
  host.addNative(nullptr, "two", 2);
  host.addNative(nullptr, "none", 0);
  Engine engine(host);
  ASSERT_TRUE(engine.made()) << engine.failure();
  const Outcome loaded = engine.load(
      "var touched = false;\n"
      "var beyond = { toString: function () { touched = true; return 'B'; } };\n"
      "two('a', 2, beyond, 4);\n"
      "two('only');\n"
      "two();\n"
      "none(beyond);\n"
      "if (touched) throw new Error('an argument beyond the length was converted');\n"
      "if (two.length !== 2 || none.length !== 0) throw new Error('length');\n");
  ASSERT_EQ(loaded.status, TARNWICK_STATUS_OK) << loaded;
  ASSERT_EQ(host.calls.size(), 4U);
  EXPECT_THAT(host.calls[0].arguments, ElementsAre("a", "2"));
  EXPECT_THAT(host.calls[1].arguments, ElementsAre("only", "undefined"));
  EXPECT_THAT(host.calls[2].arguments, ElementsAre("undefined", "undefined"));
  EXPECT_EQ(host.calls[3].index, 1);
  EXPECT_THAT(host.calls[3].arguments, ElementsAre());
}

// Converting an argument can run script that calls another native, or the same one again, before
// the first call has reached the host. The texts converted so far for the outer call must survive
// that.
TEST_F(SpiderMonkeyModule, ANativeCalledWhileItsArgumentsAreConvertedKeepsThemApart) {
  Host host;
  host.addNative(nullptr, "outer", 3);
  host.addNative(nullptr, "inner", TARNWICK_NATIVE_VARIADIC);
  host.onCall([](int index, const std::vector<std::string>& arguments) {
    std::string joined = index == 0 ? "outer:" : "inner:";
    for (const std::string& argument : arguments) {
      joined += argument + ",";
    }
    return textReply(joined);
  });
  Engine engine(host);
  ASSERT_TRUE(engine.made()) << engine.failure();
  const Outcome outcome = engine.evaluate(
      "outer('a', { toString: function () { return inner('x', { toString: function () { "
      "return inner('deep'); } }, 'z'); } }, 'c')");
  EXPECT_EQ(outcome.status, TARNWICK_STATUS_OK) << outcome;
  // From the inside out: inner('deep') gives "inner:deep,", the inner call around it gives
  // "inner:x,inner:deep,,z,", and outer joins that between a and c. The doubled commas are each
  // inner answer's own last comma followed by the joining one.
  EXPECT_EQ(outcome.answer, "outer:a,inner:x,inner:deep,,z,,c,");
}

// A throwing toString surfaces as an ordinary script exception that `catch` receives unchanged.
// Left uncaught, it ends the load as thrown: ToString of a Symbol is a TypeError by the language.
// Either way the host must not see a call with half its arguments.
TEST_F(SpiderMonkeyModule, AConversionThatThrowsRaisesTheScriptsErrorWithoutCallingTheHost) {
  Host host;
  host.addNative(nullptr, "record", 2);
  Engine engine(host);
  ASSERT_TRUE(engine.made()) << engine.failure();
  const Outcome caught = engine.load(
      "var seen = '';\n"
      "try { record('a', { toString: function () { throw new TypeError('no text'); } }); }\n"
      "catch (e) { seen = e.message; }\n"
      "if (seen !== 'no text') throw new Error(seen);\n");
  EXPECT_EQ(caught.status, TARNWICK_STATUS_OK) << caught;
  const Outcome uncaught = engine.load("record(Symbol('s'));");
  EXPECT_EQ(uncaught.status, TARNWICK_STATUS_THROWN) << uncaught;
  EXPECT_EQ(uncaught.name, "TypeError");
  EXPECT_TRUE(host.calls.empty());
}

TEST_F(SpiderMonkeyModule, NativesGiveBackWhatTheHostAnswers) {
  Host host;
  host.addNative(nullptr, "answer", 1);
  host.onCall([](int, const std::vector<std::string>& arguments) {
    Reply reply;
    const std::string& kind = arguments.at(0);
    if (kind == "undefined") {
      reply.value.kind = TARNWICK_VALUE_UNDEFINED;
    } else if (kind == "true") {
      reply.value.kind = TARNWICK_VALUE_BOOLEAN;
      reply.value.boolean = 1;
    } else if (kind == "false") {
      reply.value.kind = TARNWICK_VALUE_BOOLEAN;
      reply.value.boolean = 0;
    } else if (kind == "number") {
      reply.value.kind = TARNWICK_VALUE_NUMBER;
      reply.value.number = 2.5;
    } else {
      // The two bytes C3 BC are one character in the script, so answer('x').length is 2. Were the
      // bytes taken one by one, it would be 3.
      return textReply("\xC3\xBC" + kind);
    }
    return reply;
  });
  Engine engine(host);
  ASSERT_TRUE(engine.made()) << engine.failure();
  const Outcome outcome = engine.evaluate(
      "[answer('undefined'), answer('true'), answer('false'), answer('number'), answer('txt')]"
      ".map(function (v) { return typeof v + ':' + v; }).join(' ') + ' ' + answer('x').length");
  EXPECT_EQ(outcome.status, TARNWICK_STATUS_OK) << outcome;
  EXPECT_EQ(outcome.answer,
            "undefined:undefined boolean:true boolean:false number:2.5 string:\xC3\xBCtxt 2");
}

// A typed native is told which arguments are strings, and converts no other;
// the kinds that throw, and the regular expression the engine tests.
TEST_F(SpiderMonkeyModule, TypedNativesAndTheKindsThatThrowOrTest) {
  Host host;
  host.addNative(nullptr, "typed", 2, true);
  host.addNative(nullptr, "answer", 2);
  // Native 0 answers null, so the script can test for it with ===. For native 1 the second
  // argument picks the kind: typeError and thrown stand for themselves, and any other text is used
  // as a pattern to be tested on the first argument.
  host.onCall([](int index, const std::vector<std::string>& arguments) {
    Reply reply;
    if (index == 0) {
      reply.value.kind = TARNWICK_VALUE_NULL;
      return reply;
    }
    const std::string& kind = arguments.at(1);
    reply.text = kind;
    reply.value.kind = kind == "typeError" ? TARNWICK_VALUE_TYPE_ERROR
                       : kind == "thrown"  ? TARNWICK_VALUE_THROWN
                                           : TARNWICK_VALUE_REGEXP;
    return reply;
  });
  Engine engine(host);
  ASSERT_TRUE(engine.made()) << engine.failure();
  // The script rebinds RegExp before it asks for a test, so the answers true, false, true for
  // abba, abc, abba show that the engine does not go through that name. The unfinished pattern '('
  // must raise a SyntaxError in the script.
  const Outcome outcome = engine.evaluate(R"js((function () {
    var out = [], converted = false;
    out.push(typed('a', {toString: function () { converted = true; return 'b'; }}) === null);
    out.push(converted, typed(1, 'b') === null);
    try { answer('', 'typeError'); } catch (e) { out.push(e instanceof TypeError, e.message); }
    try { answer('', 'thrown'); } catch (e) { out.push(typeof e, e); }
    RegExp = function () { throw 'not this one'; };
    RegExp.prototype.exec = function () { return null; };
    out.push(answer('abba', '^[ab]+$'), answer('abc', '^[ab]+$'), answer('abba', '^[ab]+$'));
    try { answer('x', '('); } catch (e) { out.push(e.name); }
    return out.join(',');
  })())js");
  EXPECT_EQ(outcome.status, TARNWICK_STATUS_OK) << outcome;
  EXPECT_EQ(outcome.answer,
            "true,false,true,true,typeError,string,thrown,true,false,true,SyntaxError");
  ASSERT_GE(host.calls.size(), 3U);
  // An argument that is not a string arrives empty and unconverted, and only the bit mask tells it
  // from a real empty string: 1 marks the first argument as a string, 2 the second.
  EXPECT_EQ(host.calls[0].arguments, (std::vector<std::string>{"a", ""}));
  EXPECT_EQ(host.calls[0].strings, 1U);
  EXPECT_TRUE(host.calls[0].typed);
  EXPECT_EQ(host.calls[1].arguments, (std::vector<std::string>{"", "b"}));
  EXPECT_EQ(host.calls[1].strings, 2U);
  EXPECT_FALSE(host.calls[2].typed);  // an untyped native goes through `call`
  // Three entries for four patterns: the one that did not compile was never tested, so it is not
  // reported. Each pair is the native's index, 1, and whether the pattern matched.
  EXPECT_EQ(host.tested, (std::vector<std::pair<int, int>>{{1, 1}, {1, 0}, {1, 1}}));
}

// Natives of one object name need not be added next to each other: log and error share one console
// although alert lies between them. The script also checks that console is an ordinary writable
// object and that a script may overwrite a native.
TEST_F(SpiderMonkeyModule, NativesOfAnObjectShareOnePlainGlobalObject) {
  Host host;
  host.addNative("console", "log", TARNWICK_NATIVE_VARIADIC);
  host.addNative(nullptr, "alert", 1);
  host.addNative("console", "error", 2);
  Engine engine(host);
  ASSERT_TRUE(engine.made()) << engine.failure();
  const Outcome outcome = engine.load(
      "console.log('one', 2); console.error('three'); alert('four');\n"
      "var d = Object.getOwnPropertyDescriptor(this, 'console');\n"
      "if (!d.writable || !d.configurable || !d.enumerable) throw new Error('console');\n"
      "if (Object.getPrototypeOf(console) !== Object.prototype) throw new Error('plain');\n"
      "if (console.error.length !== 2) throw new Error('length');\n"
      "var a = Object.getOwnPropertyDescriptor(this, 'alert');\n"
      "if (!a.writable || !a.configurable) throw new Error('alert');\n"
      "alert = 5; if (alert !== 5) throw new Error('writable');\n");
  ASSERT_EQ(outcome.status, TARNWICK_STATUS_OK) << outcome;
  ASSERT_EQ(host.calls.size(), 3U);
  // The index follows the order of adding, not the object, so console.error is 2 and alert is 1.
  EXPECT_EQ(host.calls[0].index, 0);
  EXPECT_THAT(host.calls[0].arguments, ElementsAre("one", "2"));
  EXPECT_EQ(host.calls[1].index, 2);
  EXPECT_EQ(host.calls[2].index, 1);
}

TEST_F(SpiderMonkeyModule, AnswersAreConvertedByToString) {
  Host host;
  Engine engine(host);
  ASSERT_TRUE(engine.made()) << engine.failure();
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"undefined", "undefined"},
      {"null", "null"},
      {"true", "true"},
      {"1e21", "1e+21"},
      {"0.1 + 0.2", "0.30000000000000004"},
      {"[1, 2]", "1,2"},
      {"{}", "[object Object]"},
      {"'PROXY a:1; DIRECT'", "PROXY a:1; DIRECT"},
      {"url + ' ' + host", "http://example.com/ example.com"},
      {"'\\uDC00'", "\xEF\xBF\xBD"},
      {"{ toString: function () { return 'made'; } }", "made"},
  };
  // Each turn defines FindProxyForURL anew in the same engine. The entry point must be 0 even for
  // undefined and null, which are answers like any other and are converted to text.
  for (const auto& [expression, expected] : cases) {
    const Outcome outcome = engine.evaluate(expression);
    EXPECT_EQ(outcome.status, TARNWICK_STATUS_OK) << expression << " " << outcome;
    EXPECT_EQ(outcome.entryPoint, 0) << expression;
    EXPECT_EQ(outcome.answer, expected) << expression;
  }
  ASSERT_EQ(engine.load("function FindProxyForURL(u, h) { return h + '|' + u.length; }").status,
            TARNWICK_STATUS_OK);
  const Outcome utf8 = engine.query("http://\xC3\xBC\xF0\x9F\x98\x80/", "\xC3\xBC");
  EXPECT_EQ(utf8.answer, "\xC3\xBC|11");  // 7 + 1 + 2 (a surrogate pair) + 1
}

TEST_F(SpiderMonkeyModule, ThrownValuesAreDescribed) {
  struct Case {
    std::string source;
    int isError;
    std::string name;
    std::string message;
    long line;
  };
  const std::vector<Case> cases = {
      {"throw new Error('boom');", 1, "Error", "boom", 1},
      {"\n\nthrow new TypeError('bad type');", 1, "TypeError", "bad type", 3},
      {"var e = new Error('m'); e.name = 'Custom';\nthrow e;", 1, "Custom", "m", 1},
      {"function MyError(m) { this.message = m; }\n"
       "MyError.prototype = Object.create(Error.prototype);\nthrow new MyError('mine');",
       1, "Error", "mine", 0},
      // Made by the class's implicit constructor, on the class's line.
      {"class Sub extends RangeError {}\nthrow new Sub('sub');", 1, "RangeError", "sub", 1},
      {"throw Object.create(Error.prototype);", 1, "Error", "", 0},
      {"var e = new Error('n'); e.name = undefined; e.lineNumber = 2.5; throw e;", 1, "Error", "n",
       0},
      {"var e = new Error('l'); e.lineNumber = 42; throw e;", 1, "Error", "l", 42},
      {"throw 42;", 0, "", "42", 0},
      {"throw 'text';", 0, "", "text", 0},
      {"throw { a: 1 };", 0, "", "[object Object]", 0},
      {"throw null;", 0, "", "null", 0},
      {"throw { name: 'Error', message: 'looks like one' };", 0, "", "[object Object]", 0},
      {"\nundefinedName + 1;", 1, "ReferenceError", "'undefinedName' is not defined", 2},
      {"throw new ReferenceError('x is not defined');", 1, "ReferenceError", "x is not defined", 1},
      {"try { y; } catch (e) { e.message = 'changed'; throw e; }", 1, "ReferenceError", "changed",
       1},
      {"null.f();", 1, "TypeError", "null has no properties", 1},
      {"eval('(');", 1, "SyntaxError", "expected expression, got end of script", 1},
  };
  Host host;
  Engine engine(host);
  ASSERT_TRUE(engine.made()) << engine.failure();
  // The cases share one engine and its globals. A later case that declared `class Sub` again would
  // fail to load with a redeclaration error instead of throwing what it means to.
  for (const Case& c : cases) {
    const Outcome outcome = engine.load(c.source);
    EXPECT_EQ(outcome.status, TARNWICK_STATUS_THROWN) << c.source << " " << outcome;
    EXPECT_EQ(outcome.isError, c.isError) << c.source;
    EXPECT_EQ(outcome.name, c.name) << c.source;
    EXPECT_EQ(outcome.message, c.message) << c.source;
    EXPECT_EQ(outcome.line, c.line) << c.source;
  }
}

// Describing a thrown value can itself run script, such as a toString or a getter, and that may
// throw in turn. The load still has to end as thrown, with some text, and must not report the
// second exception as a failure of another kind.
TEST_F(SpiderMonkeyModule, AThrownValueThatCannotBeReadStillGivesAText) {
  Host host;
  Engine engine(host);
  ASSERT_TRUE(engine.made()) << engine.failure();
  const std::vector<std::string> sources = {
      "throw { toString: function () { throw new Error('again'); } };",
      "var e = new Error('m'); Object.defineProperty(e, 'message', { get: function () { throw 1; "
      "} }); throw e;",
      "throw Symbol('s');",
  };
  for (const std::string& source : sources) {
    const Outcome outcome = engine.load(source);
    EXPECT_EQ(outcome.status, TARNWICK_STATUS_THROWN) << source << " " << outcome;
    EXPECT_FALSE(outcome.message.empty()) << source;
  }
}

TEST_F(SpiderMonkeyModule, ErrorsInTheQueryAreThrownWithTheirLine) {
  Host host;
  Engine engine(host);
  ASSERT_TRUE(engine.made()) << engine.failure();
  ASSERT_EQ(engine.load("function FindProxyForURL(url, host) {\n  return missing(host);\n}").status,
            TARNWICK_STATUS_OK);
  const Outcome outcome = engine.query();
  EXPECT_EQ(outcome.status, TARNWICK_STATUS_THROWN) << outcome;
  EXPECT_EQ(outcome.message, "'missing' is not defined");
  EXPECT_EQ(outcome.line, 2);
  // FindProxyForURL itself returns normally here. The error comes from converting its answer to
  // text, and counts as thrown by the query just the same.
  ASSERT_EQ(engine
                .load("function FindProxyForURL() { return { toString: function () { throw new "
                      "Error('no answer'); } }; }")
                .status,
            TARNWICK_STATUS_OK);
  const Outcome unconvertible = engine.query();
  EXPECT_EQ(unconvertible.status, TARNWICK_STATUS_THROWN) << unconvertible;
  EXPECT_EQ(unconvertible.message, "no answer");
}

TEST_F(SpiderMonkeyModule, SyntaxErrorsGiveTheEnginesMessageAndLine) {
  Host host;
  Engine engine(host);
  ASSERT_TRUE(engine.made()) << engine.failure();
  // The parser stops at the semicolon on the third line, after the blank one, so the line reported
  // is the script's own, counted from 1.
  const Outcome outcome = engine.load("var a = 1;\n\nvar b = ;\n");
  EXPECT_EQ(outcome.status, TARNWICK_STATUS_SYNTAX) << outcome;
  EXPECT_EQ(outcome.message, "expected expression, got ';'");
  EXPECT_EQ(outcome.line, 3);
  // Nothing of a script that does not compile runs.
  const Outcome partial = engine.load("var ran = 1;\nif (;");
  EXPECT_EQ(partial.status, TARNWICK_STATUS_SYNTAX) << partial;
  EXPECT_EQ(partial.line, 2);
  EXPECT_EQ(engine.evaluate("typeof ran").answer, "undefined");
}

TEST_F(SpiderMonkeyModule, TheEntryPointMissingOrNotCallableIsSaid) {
  Host host;
  host.addNative(nullptr, "record", 0);
  Engine engine(host);
  ASSERT_TRUE(engine.made()) << engine.failure();
  // A missing or unusable function is not a failure: the status stays OK and the entry point tells
  // the cases apart. It is 1 where no such global exists and 2 where one exists but cannot be
  // called. The object's valueOf and toString are natives, so an attempt to convert it would show
  // in host.calls.
  ASSERT_EQ(engine.load("var x = 1;").status, TARNWICK_STATUS_OK);
  const Outcome missing = engine.query();
  EXPECT_EQ(missing.status, TARNWICK_STATUS_OK) << missing;
  EXPECT_EQ(missing.entryPoint, 1);
  ASSERT_EQ(engine.load("var FindProxyForURL = { valueOf: record, toString: record };").status,
            TARNWICK_STATUS_OK);
  const Outcome notCallable = engine.query();
  EXPECT_EQ(notCallable.status, TARNWICK_STATUS_OK) << notCallable;
  EXPECT_EQ(notCallable.entryPoint, 2);
  EXPECT_TRUE(host.calls.empty());
  // The variable still exists with the value undefined, so this is 2, not callable, and not 1,
  // missing.
  ASSERT_EQ(engine.load("FindProxyForURL = undefined;").status, TARNWICK_STATUS_OK);
  EXPECT_EQ(engine.query().entryPoint, 2);
}

// Any global function, by its name, with as many texts as given; asked for
// strings only, any other result is said and left unconverted.
TEST_F(SpiderMonkeyModule, CallGlobalTakesAnyFunctionAndArguments) {
  Host host;
  host.addNative(nullptr, "record", 0);
  Engine engine(host);
  ASSERT_TRUE(engine.made()) << engine.failure();
  ASSERT_EQ(engine
                .load("function joined() { return Array.prototype.join.call(arguments, '|'); }"
                      "function typed(a) { return typeof a + arguments.length; }"
                      "function object() { return { toString: record }; }"
                      "function number() { return 42; }")
                .status,
            TARNWICK_STATUS_OK);
  struct Case {
    std::string function;
    std::vector<std::string> arguments;
    bool stringsOnly;
    int called;
    std::string value;
  };
  // joined with no arguments returns an empty string, which is still a value and must be told
  // apart from the empty text of the other results. number gives "42" when any result will do, and
  // is refused when only strings are asked for. Math exists as a global but is not a function.
  const std::vector<Case> cases = {
      {"joined", {"a", "b", "\xC3\xBC"}, false, TARNWICK_CALLED_VALUE, "a|b|\xC3\xBC"},
      {"joined", {}, true, TARNWICK_CALLED_VALUE, ""},
      {"typed", {"x"}, false, TARNWICK_CALLED_VALUE, "string1"},
      {"number", {}, false, TARNWICK_CALLED_VALUE, "42"},
      {"number", {}, true, TARNWICK_CALLED_NOT_A_STRING, ""},
      {"object", {}, true, TARNWICK_CALLED_NOT_A_STRING, ""},
      {"absent", {"x"}, false, TARNWICK_CALLED_MISSING, ""},
      {"Math", {}, false, TARNWICK_CALLED_NOT_CALLABLE, ""},
  };
  for (const Case& c : cases) {
    const Outcome outcome = engine.call(c.function, c.arguments, c.stringsOnly);
    EXPECT_EQ(outcome.status, TARNWICK_STATUS_OK) << c.function << " " << outcome;
    EXPECT_EQ(outcome.entryPoint, c.called) << c.function << " " << outcome;
    EXPECT_EQ(outcome.answer, c.value) << c.function << " " << outcome;
  }
  // The object was not converted: its toString never ran.
  EXPECT_TRUE(host.calls.empty());
}

TEST_F(SpiderMonkeyModule, DateReadsTheHostsClock) {
  Host host;
  constexpr double kNow = 1700000000123.0;  // 2023-11-14T22:13:20.123Z
  host.setNow(kNow);
  Engine engine(host);
  ASSERT_TRUE(engine.made()) << engine.failure();
  // The forms without a given time must read the host's clock: Date.now(), new Date() and Date()
  // called as a function. Those with a time, such as new Date(0), Date.UTC and Date.parse, must
  // not be touched by it. Date.length and the constructor check that Date still looks like the
  // built-in.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Date.now()", "1700000000123"},
      {"new Date().getTime()", "1700000000123"},
      {"new Date().toISOString()", "2023-11-14T22:13:20.123Z"},
      {"String(new Date()) === Date()", "true"},
      {"Date().indexOf('2023') >= 0", "true"},
      {"new Date(0).getTime()", "0"},
      {"Date.UTC(2020, 0, 2)", "1577923200000"},
      {"Date.parse('2020-01-02T00:00:00Z')", "1577923200000"},
      {"Date.length", "7"},
      {"Date.prototype.constructor === Date && new Date() instanceof Date", "true"},
  };
  for (const auto& [expression, expected] : cases) {
    EXPECT_EQ(engine.evaluate(expression).answer, expected) << expression;
  }
}

TEST_F(SpiderMonkeyModule, DateWithoutAHostClockReadsTheSystemClock) {
  Host host;
  Engine engine(host);
  ASSERT_TRUE(engine.made()) << engine.failure();
  // The system clock is read on both sides of the query and cut to whole milliseconds, as
  // Date.now() is, so the answer must lie between the two without any tolerance.
  const auto before =
      std::chrono::duration_cast<milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  const Outcome outcome = engine.evaluate("Date.now()");
  const auto after =
      std::chrono::duration_cast<milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  const long long now = std::stoll(outcome.answer);
  EXPECT_GE(now, before);
  EXPECT_LE(now, after);
}

// Local time follows the process's TZ as C's localtime does. Each zone in a
// child process of its own, started with TZ set.
TEST_F(SpiderMonkeyModule, LocalTimeFollowsTheProcessTimeZone) {
  // The test program starts itself again with a filter for LocalTimeInChild. The extra variable
  // lets the child's body run; without it, as in an ordinary run of all tests, that test skips
  // itself.
  for (const char* zone : {"Europe/Berlin", "UTC", "America/New_York"}) {
    testing_support::RunOptions options;
    options.extraEnv = {std::string("TZ=") + zone, "TARNWICK_SM_LOCAL_TIME_CHILD=1"};
    const auto ran = testing_support::run(
        {"/proc/self/exe", "--gtest_filter=SpiderMonkeyModule.LocalTimeInChild"}, options);
    EXPECT_EQ(ran.exitStatus, 0) << zone << "\n" << ran.out << ran.err;
    EXPECT_EQ(ran.err, "") << zone;
    // The exit status alone would not do: googletest also exits with 0 when the test was skipped
    // or the filter matched nothing. This line shows that one test really ran and passed.
    EXPECT_THAT(ran.out, HasSubstr("[  PASSED  ] 1 test")) << zone << "\n" << ran.out;
  }
}

TEST_F(SpiderMonkeyModule, LocalTimeInChild) {
  if (std::getenv("TARNWICK_SM_LOCAL_TIME_CHILD") == nullptr) {
    GTEST_SKIP() << "run by LocalTimeFollowsTheProcessTimeZone";
  }
  Host host;
  Engine engine(host);
  ASSERT_TRUE(engine.made()) << engine.failure();
  // A winter and a summer instant.
  for (const long long seconds : {1700000000LL, 1690000000LL}) {
    const time_t instant = seconds;
    struct tm local {};
    ASSERT_NE(localtime_r(&instant, &local), nullptr);
    // tm_gmtoff counts seconds east of UTC, while getTimezoneOffset counts minutes with the
    // opposite sign. For 1700000000 in Berlin 3600 becomes -60, and the whole expected text is "23
    // 13 -60 14". In summer, at 1690000000, the offset is -120.
    const long offsetMinutes = -local.tm_gmtoff / 60;
    const std::string expected =
        std::to_string(local.tm_hour) + " " + std::to_string(local.tm_min) + " " +
        std::to_string(offsetMinutes) + " " + std::to_string(local.tm_mday);
    const std::string date = "new Date(" + std::to_string(seconds * 1000) + ")";
    // Builds one array expression such as [new Date(N).getHours(), new Date(N).getMinutes(),
    // ...].join(' '), with its parts in the same order as the expected text.
    std::string expression = "[";
    for (const char* method : {".getHours()", ".getMinutes()", ".getTimezoneOffset()"}) {
      expression.append(date).append(method).append(", ");
    }
    expression.append(date).append(".getDate()].join(' ')");
    const Outcome outcome = engine.evaluate(expression);
    EXPECT_EQ(outcome.answer, expected) << std::getenv("TZ") << " at " << seconds;
  }
}

// The process ends as it would without the engine, its threads still there
// and an engine alive: the library is never shut down, and its static
// destructors at exit find none of its locks held.
TEST_F(SpiderMonkeyModule, TheProcessExitsCleanlyWithAnEngineAlive) {
  testing_support::RunOptions options;
  options.extraEnv = {"TARNWICK_SM_EXIT_CHILD=1"};
  const auto ran = testing_support::run(
      {"/proc/self/exe", "--gtest_filter=SpiderMonkeyModule.ExitWithAnEngineAlive"}, options);
  // A crash in a destructor at exit would show as a signal, after the test's own work had gone
  // well, so the signal is checked apart from the exit status.
  EXPECT_EQ(ran.signal, 0) << ran.err;
  EXPECT_EQ(ran.exitStatus, 0) << ran.out << ran.err;
  EXPECT_EQ(ran.err, "");
}

TEST_F(SpiderMonkeyModule, ExitWithAnEngineAlive) {
  if (std::getenv("TARNWICK_SM_EXIT_CHILD") == nullptr) {
    GTEST_SKIP() << "run by TheProcessExitsCleanlyWithAnEngineAlive";
  }
  static Host host;
  // Allocated and left, so that ~Engine never runs: at exit the engine still exists and its thread
  // is still waiting in serve().
  static auto* const alive = new Engine(host);  // never destroyed
  ASSERT_TRUE(alive->made()) << alive->failure();
  // Compiled code, collections and the helper threads at work.
  const Outcome outcome = alive->evaluate(
      "(function () { var a = []; for (var i = 0; i < 300000; i++) a.push({ i: i, s: 'x' + i });"
      " return a.length; })()");
  ASSERT_EQ(outcome.answer, "300000") << outcome;
  static_cast<void>(std::fflush(stdout));
  // std::exit runs the static destructors and the atexit handlers, which are the subject of this
  // test; _exit would pass them by. It leaves from inside the test, so googletest prints no result
  // for it and the parent judges by the exit status.
  std::exit(0);
}

// Starts `source` loading, interrupts it from this thread once it has run
// for a while, and gives how long the engine took to stop: the processor
// time its thread used from the interrupt on, which a busy machine does not
// stretch as it does the wall clock.
milliseconds interruptAfter(Engine& engine, const std::string& source, milliseconds running,
                            Outcome& outcome) {
  auto loading = engine.loadLater(source);
  // The timeout is expected: it shows that the script was still running, so the interrupt really
  // meets a running script and not one that has already ended.
  EXPECT_EQ(loading.wait_for(running), std::future_status::timeout);
  // Read before the interrupt is sent, so that the engine's whole reaction falls between the two
  // readings. Once the load has ended, the thread only waits for tasks and uses next to no more
  // processor time.
  const auto asked = engine.processorTime();
  engine.interrupt();
  if (loading.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    ADD_FAILURE() << "not stopped";
    std::abort();  // the engine thread cannot be joined
  }
  const auto took = std::chrono::duration_cast<milliseconds>(engine.processorTime() - asked);
  outcome = loading.get();
  return took;
}

TEST_F(SpiderMonkeyModule, AnInterruptFromAnotherThreadStopsLoopsAndRegularExpressions) {
  Host host;
  Engine engine(host);
  ASSERT_TRUE(engine.made()) << engine.failure();
  struct Case {
    std::string source;
    long withinMs;
  };
  // The second case catches everything and continues out of `finally`, so an interrupt raised as
  // an ordinary exception would be swallowed. The third spends its time backtracking inside a
  // single match, where no loop of the script comes round to be checked.
  const std::vector<Case> cases = {
      {"while (true) {}", 20},
      {"for (;;) { try { while (true) {} } catch (e) {} finally { continue; } }", 20},
      {"/(a+)+b/.test('aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa');", 20},
      {"var s = new Array(30).join('a'); while (true) /(a|aa)+$/.test(s + 'b');", 20},
      // Stopped deep in a recursion: each frame is unwound (some 0.3 us each).
      {"function f() { return f(); }\nwhile (true) { try { f(); } catch (e) {} }", 300},
  };
  for (const Case& c : cases) {
    Outcome outcome;
    const milliseconds took = interruptAfter(engine, c.source, milliseconds(200), outcome);
    EXPECT_EQ(outcome.status, TARNWICK_STATUS_INTERRUPTED) << c.source << " " << outcome;
    EXPECT_LT(took.count(), c.withinMs) << c.source;
    std::printf("[ figures  ] stopped %lld ms of processor time after the interrupt: %.60s\n",
                static_cast<long long>(took.count()), c.source.c_str());
    // A call made later is not affected.
    EXPECT_EQ(engine.evaluate("'after'").answer, "after") << c.source;
  }
}

TEST_F(SpiderMonkeyModule, AnInterruptBeforeACallDoesNotStopIt) {
  Host host;
  Engine engine(host);
  ASSERT_TRUE(engine.made()) << engine.failure();
  // Nothing is running yet, so the request has nothing to stop and must not be kept for the next
  // call. The loop of a million turns gives a leftover request time to take effect if there were
  // one.
  engine.interrupt();
  EXPECT_EQ(engine.load("for (var i = 0; i < 1e6; i++) {}").status, TARNWICK_STATUS_OK);
}

TEST_F(SpiderMonkeyModule, OnceTheTimeIsUpNoNativeRuns) {
  Host host;
  host.addNative(nullptr, "tick", 0);
  // Host::answer has already recorded the call when the handler runs, so the size is 10 during the
  // tenth tick. The script catches everything and calls tick() again, and the count still being 10
  // at the end shows that the eleventh never reached the host.
  host.onCall([&host](int, const std::vector<std::string>&) {
    if (host.calls.size() == 10) {
      host.timeUp.store(true);
    }
    return Reply{};
  });
  Engine engine(host);
  ASSERT_TRUE(engine.made()) << engine.failure();
  const Outcome outcome = engine.load("for (;;) { try { tick(); } catch (e) {} }");
  EXPECT_EQ(outcome.status, TARNWICK_STATUS_INTERRUPTED) << outcome;
  EXPECT_EQ(host.calls.size(), 10U);
}

TEST_F(SpiderMonkeyModule, TheTimeIsAskedForWhileALoopRuns) {
  Host host;
  Engine engine(host);
  ASSERT_TRUE(engine.made()) << engine.failure();
  // interrupt() is not used here. Only the flag changes, so the loop can end only if the engine
  // keeps asking the host's time_is_up while the script runs.
  std::thread deadline([&host] {
    std::this_thread::sleep_for(milliseconds(200));
    host.timeUp.store(true);
  });
  const auto started = Clock::now();
  const Outcome outcome = engine.load("while (true) {}");
  const auto took = std::chrono::duration_cast<milliseconds>(Clock::now() - started);
  deadline.join();
  EXPECT_EQ(outcome.status, TARNWICK_STATUS_INTERRUPTED) << outcome;
  // A loop that never asked would never stop; the margin past the 200 ms is
  // for a busy machine, where the thread that sets the flag waits its turn.
  EXPECT_LT(took.count(), 5000);
}

// The resident set's peak since `resetPeak`, from /proc/self/status.
void resetPeak() {
  // Writing 5 to clear_refs makes Linux set the peak, VmHWM, back to the present resident size.
  // Without it the peak of an earlier case would hide that of a later, smaller one.
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
}

std::size_t peakResident() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // The line reads like "VmHWM:    2048 kB". The label is six characters long, stoull skips the
    // blanks and stops at the unit, and the factor turns kB into bytes: 2048 gives 2097152.
    if (line.starts_with("VmHWM:")) {
      return std::stoull(line.substr(6)) * 1024;
    }
  }
  // Where the file or the line is missing, the peak is given as 0.
  return 0;
}

// How long the engine's thread may work before a loop reaches its budget:
// five times the 3 s that each was chosen to stay under, a speed that
// bench/micro.cpp (spiderMonkeyBudget) keeps as a figure (seen here: up to
// 3.2 s of processor time beside a load on two cores); a collector that
// traced everything again at each allocation would take minutes.
constexpr long long kBudgetProcessorMs = kAddressSanitizer ? 60'000 : 15'000;

TEST_F(SpiderMonkeyModule, AllocatingPastTheBudgetRunsOutOfMemoryQuickly) {
  struct Case {
    std::string source;
    std::size_t budget;
  };
  // The loops of the budget's own figures at 256 MiB; the others at less,
  // where they only take less time.
  const std::vector<Case> cases = {
      // Each join over 1000 holes takes SpiderMonkey some 65 us: at 256 MiB
      // this one runs 16 s before the budget is reached.
      {"var a = [];\nfor (;;) a.push(new Array(1000).join('x') + a.length);", 16 * kMiB},
      {"var a = [];\nfor (;;) a.push(('x'.repeat(1000) + a.length).toUpperCase());", kBudget},
      {"var s = 'x';\nfor (;;) s += s;", kBudget},
      {"var s = 'x';\nfor (;;) { s += s; s.charCodeAt(s.length - 1); }", kBudget},
      {"new Array(1e9).join('x');", kBudget},
      {"var x = new Array(1000).join('x'), a = [];\nfor (;;) a.push(x.replace('x', a.length));",
       64 * kMiB},
      {"var a = [];\nfor (;;) { try { a.push('y'.repeat(100000) + a.length); } catch (e) {} }",
       64 * kMiB},
      {"var o = null;\nfor (;;) o = { next: o, a: 1, b: 2, c: 3 };", 128 * kMiB},
      {"var a = [];\nfor (;;) a.push(a.length * 1.5);", 64 * kMiB},
      // Each collection of the nursery traces the whole of a large Map.
      {"var m = new Map();\nfor (var i = 0;; i++) m.set('k' + i, [i]);", 64 * kMiB},
  };
  Host host;
  for (const Case& c : cases) {
    // Each case has a new engine, so its budget starts unused and nothing an earlier case kept
    // alive counts against it.
    Engine engine(host, c.budget);
    ASSERT_TRUE(engine.made()) << engine.failure();
    const std::size_t before = testing_support::residentBytes();
    // Reset after the engine has been made and the resident size noted, so that the peak covers
    // the load alone.
    resetPeak();
    const auto started = engine.processorTime();
    const Outcome outcome = engine.load(c.source);
    const auto took = std::chrono::duration_cast<milliseconds>(engine.processorTime() - started);
    const std::size_t peak = peakResident();
    EXPECT_EQ(outcome.status, TARNWICK_STATUS_OUT_OF_MEMORY) << c.source << " " << outcome;
    // Where a compiled loop was stopped, the line may be its script's or
    // function's first.
    EXPECT_GE(outcome.line, 1) << c.source;
    EXPECT_LE(outcome.line, 2) << c.source;
    EXPECT_LT(took.count(), kBudgetProcessorMs) << c.source;
    // The allowance is the budget and a quarter: for 64 MiB the peak must stay below what was
    // resident before plus 80 MiB. AddressSanitizer's own memory would upset this, so it is left
    // out there.
    if (!kAddressSanitizer) {
      // The budget, and room for what the process held already besides.
      EXPECT_LT(peak, before + c.budget + c.budget / 4) << c.source;
    }
    // Prints the loop without its first line. For the one source that has no newline, find gives
    // npos, and adding 1 wraps round to 0, so the whole source is printed.
    std::printf(
        "[ figures  ] %3zu MiB %-64.64s %5lld ms of processor time, peak resident %4zu MiB (%zu "
        "before)\n",
        c.budget / kMiB, c.source.substr(c.source.find('\n') + 1).c_str(),
        static_cast<long long>(took.count()), peak / kMiB, before / kMiB);
  }
}

TEST_F(SpiderMonkeyModule, AnEngineOutOfMemoryCanStillBeDestroyed) {
  Host host;
  // Each engine is destroyed at the end of its turn, right after running out, when it has little
  // room left to work with.
  for (int i = 0; i < 3; ++i) {
    Engine engine(host, 64 * kMiB);
    ASSERT_TRUE(engine.made()) << engine.failure();
    EXPECT_EQ(
        engine.load("var a = [];\nfor (;;) a.push(('x'.repeat(1000) + a.length).toUpperCase());")
            .status,
        TARNWICK_STATUS_OUT_OF_MEMORY);
  }
  // What they held went back: a new engine has its whole budget.
  Engine engine(host, 64 * kMiB);
  ASSERT_TRUE(engine.made()) << engine.failure();
  // 20000 strings of a little over 1000 characters come to some 20 MB of text, all kept alive.
  // That fits into 64 MiB only if the budget is the new engine's alone.
  EXPECT_EQ(
      engine
          .load("var a = [];\n"
                "for (var i = 0; i < 20000; i++) a.push(('x'.repeat(1000) + i).toUpperCase());")
          .status,
      TARNWICK_STATUS_OK);
}

TEST_F(SpiderMonkeyModule, GarbageDoesNotCountAgainstTheBudget) {
  Host host;
  Engine engine(host, 64 * kMiB);
  ASSERT_TRUE(engine.made()) << engine.failure();
  // Some 500 MiB made and dropped, 8 times the budget, never more than a few
  // MiB alive at once.
  const Outcome outcome = engine.load(
      "var keep;\nfor (var i = 0; i < 500; i++) keep = ('z'.repeat(1 << 20) + i).toUpperCase();");
  EXPECT_EQ(outcome.status, TARNWICK_STATUS_OK) << outcome;
}

TEST_F(SpiderMonkeyModule, ABudgetBelowABareEngineIsRefused) {
  Host host;
  // A quarter of a MiB does not even hold an engine without a script. Creation gives null and
  // fills the failure, which Engine copies on its thread, and the destructor then has nothing to
  // destroy.
  Engine engine(host, kMiB / 4);
  EXPECT_FALSE(engine.made());
  EXPECT_EQ(engine.failure().status, TARNWICK_STATUS_FAULT);
  EXPECT_THAT(engine.failure().message, HasSubstr("memory budget"));
}

// Unlike an interrupt or running out of memory, this is an ordinary exception that a script may
// catch and go on from. InternalError is SpiderMonkey's own class of error, and uncaught it counts
// as an error like the standard ones.
TEST_F(SpiderMonkeyModule, DeepRecursionIsTheEnginesCatchableError) {
  Host host;
  Engine engine(host);
  ASSERT_TRUE(engine.made()) << engine.failure();
  EXPECT_EQ(engine
                .evaluate("(function () { function f() { f(); }\n"
                          "try { f(); } catch (e) { return e instanceof Error ? e.name + ': ' "
                          "+ e.message : 'not an error'; } })()")
                .answer,
            "InternalError: too much recursion");
  const Outcome uncaught = engine.load("function f(n) { return f(n + 1) + 1; }\nf(0);");
  EXPECT_EQ(uncaught.status, TARNWICK_STATUS_THROWN) << uncaught;
  EXPECT_EQ(uncaught.isError, 1);
  EXPECT_EQ(uncaught.message, "too much recursion");
}

TEST_F(SpiderMonkeyModule, DeeplyNestedSourceIsAnErrorNotACrash) {
  Host host;
  Engine engine(host);
  ASSERT_TRUE(engine.made()) << engine.failure();
  // The parser goes one level deeper for each bracket, so this depth has to be stopped by a check
  // on the stack and not by its end.
  constexpr std::size_t kDepth = 100000;
  const std::vector<std::string> sources = {
      std::string(kDepth, '(') + "1" + std::string(kDepth, ')'),
      "var a = " + std::string(kDepth, '[') + std::string(kDepth, ']') + ";",
      "var o = " +
          [] {
            std::string nested;
            for (std::size_t i = 0; i < kDepth; ++i) {
              nested += "{a:";
            }
            nested += "1";
            nested += std::string(kDepth, '}');
            return nested;
          }() +
          ";",
      "eval('" + std::string(kDepth, '[') + "');",
  };
  for (const std::string& source : sources) {
    const Outcome outcome = engine.load(source);
    // Either status is right. The sources that fail while they are compiled end as syntax errors,
    // whereas the eval compiles well as a script and fails only when it runs, which makes it a
    // thrown error.
    EXPECT_TRUE(outcome.status == TARNWICK_STATUS_SYNTAX ||
                outcome.status == TARNWICK_STATUS_THROWN)
        << source.substr(0, 20) << " " << outcome;
    EXPECT_FALSE(outcome.message.empty());
  }
  EXPECT_EQ(engine.evaluate("'still here'").answer, "still here");
}

TEST_F(SpiderMonkeyModule, AHostFaultStopsTheScriptUncatchably) {
  Host host;
  host.addNative(nullptr, "resolve", 1);
  host.onCall([](int, const std::vector<std::string>&) {
    Reply reply;
    reply.failed = 1;
    reply.fault = "the resolver went away";
    return reply;
  });
  Engine engine(host);
  ASSERT_TRUE(engine.made()) << engine.failure();
  // The host's fault must pass the catch and stop the script at once, so `after` keeps its first
  // value. Asking for it afterwards also shows that the engine can be used again.
  const Outcome loaded =
      engine.load("var after = false;\ntry { resolve('a'); } catch (e) {}\nafter = true;");
  EXPECT_EQ(loaded.status, TARNWICK_STATUS_FAULT) << loaded;
  EXPECT_EQ(loaded.message, "the resolver went away");
  EXPECT_EQ(engine.evaluate("after").answer, "false");
  // A `return` in finally replaces an ordinary exception, so 'swallowed' would be the answer if
  // the fault travelled as one.
  ASSERT_EQ(engine
                .load("function FindProxyForURL(u, h) { try { return resolve(h); } finally { "
                      "return 'swallowed'; } }")
                .status,
            TARNWICK_STATUS_OK);
  const Outcome queried = engine.query();
  EXPECT_EQ(queried.status, TARNWICK_STATUS_FAULT) << queried;
  EXPECT_EQ(queried.message, "the resolver went away");
}

TEST_F(SpiderMonkeyModule, TwoEnginesRunAtOnceOnTwoThreads) {
  Host first;
  Host second;
  first.addNative(nullptr, "which", 0);
  second.addNative(nullptr, "which", 0);
  first.onCall([](int, const std::vector<std::string>&) { return textReply("first"); });
  second.onCall([](int, const std::vector<std::string>&) { return textReply("second"); });
  Engine one(first);
  Engine two(second);
  ASSERT_TRUE(one.made()) << one.failure();
  ASSERT_TRUE(two.made()) << two.failure();
  // `total` is a global and grows from question to question, so each answer depends on all those
  // before it. A mix-up between the two engines would show in the name or in the sum.
  const std::string script =
      "var total = 0;\n"
      "function FindProxyForURL(url, host) {\n"
      "  for (var i = 0; i < 20000; i++) total += (host + i).length;\n"
      "  return which() + ' ' + total;\n"
      "}";
  ASSERT_EQ(one.load(script).status, TARNWICK_STATUS_OK);
  ASSERT_EQ(two.load(script).status, TARNWICK_STATUS_OK);
  std::vector<std::string> answersOne;
  std::vector<std::string> answersTwo;
  // Each of the two threads asks one engine and fills one vector, so neither needs a lock. The
  // vectors are read only after both have been joined.
  std::thread a([&] {
    for (int i = 0; i < 50; ++i) {
      answersOne.push_back(one.query("http://a/", "a").answer);
    }
  });
  std::thread b([&] {
    for (int i = 0; i < 50; ++i) {
      answersTwo.push_back(two.query("http://bb/", "bb").answer);
    }
  });
  // Meanwhile a third engine is interrupted: the two go on untouched.
  Host third;
  Engine three(third);
  ASSERT_TRUE(three.made()) << three.failure();
  Outcome stopped;
  interruptAfter(three, "while (true) {}", milliseconds(100), stopped);
  EXPECT_EQ(stopped.status, TARNWICK_STATUS_INTERRUPTED);
  a.join();
  b.join();
  // Each answer: 20000 lengths of host + i, summed over the questions so far.
  auto expected = [](const std::string& name, const std::string& host, int question) {
    // The numbers from 0 to 19999 have 88890 digits together. With the host "a" added 20000 times
    // that makes 108890 for each question, so the first answers are "first 108890" and "first
    // 217780"; for "bb" the step is 128890.
    long long perQuestion = 0;
    for (int i = 0; i < 20000; ++i) {
      perQuestion += static_cast<long long>(host.size() + std::to_string(i).size());
    }
    return name + " " + std::to_string(perQuestion * (question + 1));
  };
  ASSERT_EQ(answersOne.size(), 50U);
  ASSERT_EQ(answersTwo.size(), 50U);
  for (int i = 0; i < 50; ++i) {
    EXPECT_EQ(answersOne[i], expected("first", "a", i));
    EXPECT_EQ(answersTwo[i], expected("second", "bb", i));
  }
}

TEST_F(SpiderMonkeyModule, ManyQuestionsStayFlatInMemory) {
  Host host;
  Engine engine(host);
  ASSERT_TRUE(engine.made()) << engine.failure();
  ASSERT_EQ(engine
                .load("function FindProxyForURL(url, host) {\n"
                      "  var parts = url.split('/').concat(host.split('.'));\n"
                      "  return 'PROXY ' + parts.join('-') + ':' + new Array(50).join('p');\n"
                      "}")
                .status,
            TARNWICK_STATUS_OK);
  // A lambda that returns nothing, as ASSERT_EQ needs: on failure it returns from the function it
  // stands in, here only from the lambda.
  auto ask = [&](int count) {
    for (int i = 0; i < count; ++i) {
      const std::string name = "host" + std::to_string(i) + ".example.com";
      ASSERT_EQ(engine.query("http://" + name + "/path/" + std::to_string(i), name).status,
                TARNWICK_STATUS_OK);
    }
  };
  // The first 10000 questions let the heap, the compiled code and the caches reach their lasting
  // size before the measure is taken. After that, 16 MiB over 20000 questions allow about 840
  // bytes each, so a larger leak per question would be seen.
  ask(10000);
  const std::size_t settled = testing_support::residentBytes();
  ask(20000);
  const std::size_t after = testing_support::residentBytes();
  if (!kAddressSanitizer) {  // its quarantine of freed blocks grows to 256 MiB
    EXPECT_LT(after, settled + 16 * kMiB) << settled / kMiB << " MiB then " << after / kMiB;
  }
}

TEST_F(SpiderMonkeyModule, QueriesRunCompiledCode) {
  Host host;
  Engine engine(host);
  ASSERT_TRUE(engine.made()) << engine.failure();
  // The result is built from every turn and returned, so the compiler cannot drop the loop. `| 0`
  // keeps h a 32-bit integer, which compiled code handles without allocating.
  ASSERT_EQ(engine
                .load("function FindProxyForURL(url, host) {\n"
                      "  var h = 0;\n"
                      "  for (var i = 0; i < 100000000; i++) h = (h * 31 + i) | 0;\n"
                      "  return String(h);\n"
                      "}")
                .status,
            TARNWICK_STATUS_OK);
  // The process's processor time, not the wall clock: other programs
  // running beside the test do not count.
  const std::clock_t started = std::clock();
  const Outcome outcome = engine.query();
  // The ticks are multiplied before they are divided, which keeps the milliseconds. clock() counts
  // the whole process, so time spent by helper threads on compiling is included.
  const auto took = static_cast<long long>((std::clock() - started) * 1000 / CLOCKS_PER_SEC);
  EXPECT_EQ(outcome.status, TARNWICK_STATUS_OK) << outcome;
  // With the optimizing compiler 10^8 turns take some 0.6 s; with the
  // baseline compiler alone 2 s, interpreted 7 to 11 s.
  EXPECT_LT(took, kAddressSanitizer ? 1500 : 1200);
  std::printf("[ figures  ] 1e8 loop turns in one query: %lld ms of processor time\n", took);
}

TEST_F(SpiderMonkeyModule, NothingIsPrintedByTheEngine) {
  Host host;
  // Flushed before the descriptors change, so that text already buffered by the test program goes
  // to the real output and not into the file. The same calls after the engines are gone bring what
  // was printed meanwhile into the file.
  static_cast<void>(std::fflush(stdout));
  static_cast<void>(std::fflush(stderr));
  // An array and not a pointer to a literal, because mkstemp writes the name it has chosen over
  // the XXXXXX.
  char path[] = "/tmp/tarnwick-sm-output-XXXXXX";
  const int file = mkstemp(path);
  ASSERT_GE(file, 0);
  // The redirection is made on the descriptors and not on the streams, so it also catches output
  // that a library writes directly to 1 or 2. The copies are kept so that both can be put back.
  const int savedOut = dup(1);
  const int savedErr = dup(2);
  dup2(file, 1);
  dup2(file, 2);
  {
    // made() is tested with `if`, not ASSERT_TRUE, because leaving the test here would keep its
    // output redirected. The block also ends the engines' lives before the descriptors are
    // restored, so anything printed while they are destroyed is caught too.
    Engine engine(host);
    if (engine.made()) {
      engine.load("function f() { return\n1; }\n'use strict'; with ({}) {}\nvar x = 08;");
      engine.load("undefinedName;");
      engine.load("var a = ;");
      engine.load("Promise.reject(new Error('nobody handles this'));");
      engine.load("function g() { g(); } g();");
    }
    Engine starved(host, 64 * kMiB);
    if (starved.made()) {
      starved.load("var s = []; for (;;) s.push(('x'.repeat(1000) + s.length).toUpperCase());");
    }
  }
  static_cast<void>(std::fflush(stdout));
  static_cast<void>(std::fflush(stderr));
  dup2(savedOut, 1);
  dup2(savedErr, 2);
  close(savedOut);
  close(savedErr);
  // Opened anew by name, so it reads from the start, while the position of `file` has moved with
  // whatever was written.
  std::ifstream written(path);
  const std::string output((std::istreambuf_iterator<char>(written)),
                           std::istreambuf_iterator<char>());
  close(file);
  unlink(path);
  EXPECT_EQ(output, "");
}

TEST_F(SpiderMonkeyModule, Figures) {
  Host host;
  host.addNative(nullptr, "isPlainHostName", 1);
  // The boolean in the value-initialised reply stays 0, so isPlainHostName is false and the
  // measured query goes past its first line.
  host.onCall([](int, const std::vector<std::string>&) {
    Reply reply;
    reply.value.kind = TARNWICK_VALUE_BOOLEAN;
    return reply;
  });
  EngineThread thread;
  const Module& m = module();
  constexpr int kEngines = 20;
  double createMs = 0;
  double destroyMs = 0;
  thread.run([&] {
    // Calls the module directly on one thread already running, so the figures hold neither the
    // start of a thread nor the hand-over of a task, both of which Engine would add.
    for (int i = 0; i < kEngines; ++i) {
      tarnwick_engine_options options{kBudget, kStackBytes};
      tarnwick_outcome failure{};
      const auto started = Clock::now();
      tarnwick_engine* engine =
          m.create(host.host(), host.natives().data(), host.natives().size(), &options, &failure);
      const auto made = Clock::now();
      ASSERT_NE(engine, nullptr);
      m.destroy(engine);
      const auto destroyed = Clock::now();
      createMs += std::chrono::duration<double, std::milli>(made - started).count();
      destroyMs += std::chrono::duration<double, std::milli>(destroyed - made).count();
    }
  });
  Engine engine(host);
  ASSERT_TRUE(engine.made());
  ASSERT_EQ(engine
                .load("function FindProxyForURL(url, host) {\n"
                      "  if (isPlainHostName(host)) return 'DIRECT';\n"
                      "  if (host.indexOf('.internal') > 0) return 'PROXY a:1';\n"
                      "  return 'PROXY b:2; DIRECT';\n"
                      "}")
                .status,
            TARNWICK_STATUS_OK);
  constexpr int kQuestions = 100000;
  double queryUs = 0;
  engine.onThread([&] {
    // Asked on the engine's thread, so the figure is the engine's alone.
    const std::string url = "http://www.example.com/index.html";
    const std::string name = "www.example.com";
    const std::string function = "FindProxyForURL";
    const std::array<tarnwick_text, 2> arguments = {text(url), text(name)};
    tarnwick_outcome outcome{};
    const auto started = Clock::now();
    for (int i = 0; i < kQuestions; ++i) {
      m.callGlobal(engine.raw(), text(function), arguments.data(), arguments.size(), 0, &outcome);
    }
    // The time of the whole loop divided by the number of questions, in microseconds: a total of
    // 100 ms for the 100000 questions would give 1 us.
    queryUs =
        std::chrono::duration<double, std::micro>(Clock::now() - started).count() / kQuestions;
  });
  std::printf("[ figures  ] create %.2f ms, destroy %.2f ms, a simple query %.2f us\n",
              createMs / kEngines, destroyMs / kEngines, queryUs);
}

}  // namespace
