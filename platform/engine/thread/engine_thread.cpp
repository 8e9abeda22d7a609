#include "platform/engine/thread/engine_thread.h"

#include <pthread.h>

#include <functional>
#include <iterator>
#include <memory>
#include <optional>

#include "platform/error/error.h"

// Switching the calling thread to a stack of our own needs makecontext and
// swapcontext, which glibc keeps working (macOS has deprecated them), and a
// sanitizer that can follow the switch: AddressSanitizer is told of each
// switch (its fiber annotations), so the address-sanitized build runs the
// same switch as the release build; the thread sanitizer gets a thread.
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TARNWICK_NO_STACK_SWITCH 1
#endif
#if __has_feature(address_sanitizer)
#define TARNWICK_ASAN_FIBERS 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define TARNWICK_NO_STACK_SWITCH 1
#endif
#if defined(__SANITIZE_ADDRESS__)
#define TARNWICK_ASAN_FIBERS 1
#endif
#if defined(__linux__) && defined(__GLIBC__) && !defined(TARNWICK_NO_STACK_SWITCH)
#define TARNWICK_STACK_SWITCH 1
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>
#if defined(TARNWICK_ASAN_FIBERS)
#include <dlfcn.h>
#include <sanitizer/common_interface_defs.h>
#include <sanitizer/lsan_interface.h>
#endif
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "platform/engine/thread/bounds.h"

namespace platform::engine {

namespace {

constexpr std::string_view kNotStarted = "the engine thread could not be started: ";

// What is left of the stack when the engine's own stack check starts to
// refuse native calls: room for the work between one check and the next and
// for raising the error. (The compiler does not check; its recursion limit
// bounds it instead.)
constexpr std::size_t kStackReserve = std::size_t{8} << 20U;

}  // namespace

// One engine thread, and how a caller hands it a task.
//
// Each side is woken through its own condition, after the mutex is let go,
// so a wakeup neither wakes the wrong side nor finds the mutex still held.
//
// A hand-over through the conditions costs two wakeups of a sleeping thread,
// which is most of a short question (some 25 us of 30 on a virtual machine).
// So each side first watches its flag for a few microseconds and only then
// sleeps, and a side wakes the other only when that one sleeps: questions
// asked one after another then pass without a system call (the idle threads
// are taken last in, first out, so they go to the thread that just served
// them). A caller that had to wake the thread does not watch: while it spins,
// the thread it woke may wait for a core (measured on a two-core virtual
// machine: 117 us a question asked after a pause with watching, 13 us
// without). Every flag is written under the mutex; the atomics let the
// watching side read it without.
struct EngineThread::Channel {
  std::mutex mutex;
  std::condition_variable toThread;  // a task, or the request to stop
  std::condition_variable toCaller;  // a task done
  Task task;
  Task whenGivenUp;         // run after `task` when it was given up
  std::uint64_t owner = 0;  // the EngineThread whose task it is
  std::atomic<bool> hasTask{false};
  std::atomic<bool> taskDone{false};
  std::atomic<bool> stop{false};
  // Also read by the engine's stack check on the thread, which then fails.
  std::atomic<bool> abandoned{false};
  bool threadSleeps = false;  // the thread waits on toThread
  bool callerSleeps = false;  // the caller waits on toCaller
  std::size_t stackBytes = 0;
};

struct EngineThread::State {
  std::size_t stackBytes = 0;
  std::uint64_t id = 0;  // tells this object's tasks from those of others
  std::atomic<bool> abandoned{false};
  std::shared_ptr<Channel> givenUp;  // the thread of the task given up
  std::shared_ptr<Channel> own;      // a thread of its own (startDedicated)
  std::optional<Error> notStarted;
#if defined(TARNWICK_STACK_SWITCH)
  // Tasks on the calling thread: the stack they run on, the contexts
  // switched between, the task and whether it is running.
  bool onCaller = false;
  char* stack = nullptr;
  bool running = false;
  Task task;
  ucontext_t callerContext{};
  ucontext_t taskContext{};
#endif
};

namespace {

using Channel = EngineThread::Channel;

// The EngineThread whose task runs on this thread; 0 for none.
thread_local std::uint64_t currentOwner = 0;

std::atomic<std::uint64_t> nextId{1};

// How long a side watches for the other before it sleeps: long enough for a
// short question or for the next question of a caller that asks many, short
// enough to cost an idle program nothing it would notice. With one core the
// other side cannot make progress while this one watches, so it sleeps at once.
constexpr std::chrono::microseconds kWatchTime{50};

bool watchingPays() {
  static const bool pays = std::thread::hardware_concurrency() > 1;
  return pays;
}

void relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

// True when `ready` became true within the watch time.
template <typename Ready>
bool watch(const Ready& ready) {
  if (!watchingPays()) {
    return ready();
  }
  const auto until = std::chrono::steady_clock::now() + kWatchTime;
  for (;;) {
    for (int i = 0; i < 64; ++i) {
      if (ready()) {
        return true;
      }
      relax();
    }
    if (std::chrono::steady_clock::now() >= until) {
      return ready();
    }
  }
}

// Runs `task`, then releases what it holds, before anyone hears it is done.
// Tasks catch their own exceptions; one that escapes is dropped here rather
// than ending the process.
void runAndRelease(EngineThread::Task& task) {
  try {
    task();
  } catch (...) {
    // Dropped, as said above.
  }
  task = nullptr;
}

void serve(Channel& channel) {
  const auto taskOrStop = [&channel] {
    return channel.hasTask.load(std::memory_order_acquire) ||
           channel.stop.load(std::memory_order_acquire);
  };
  std::unique_lock<std::mutex> lock(channel.mutex);
  for (;;) {
    if (!taskOrStop()) {
      lock.unlock();
      watch(taskOrStop);
      lock.lock();
      channel.threadSleeps = true;
      channel.toThread.wait(lock, taskOrStop);
      channel.threadSleeps = false;
    }
    if (!channel.hasTask.load(std::memory_order_relaxed)) {
      return;
    }
    EngineThread::Task task = std::move(channel.task);
    channel.task = nullptr;
    currentOwner = channel.owner;
    lock.unlock();
    runAndRelease(task);
    lock.lock();
    // The caller gives a task up under the lock, and only before it is done:
    // a task given up is followed by its `whenGivenUp`, on this thread,
    // before anyone hears that it is done.
    EngineThread::Task cleanup = std::move(channel.whenGivenUp);
    channel.whenGivenUp = nullptr;
    if (cleanup && channel.abandoned.load(std::memory_order_relaxed)) {
      lock.unlock();
      runAndRelease(cleanup);
      lock.lock();
    }
    currentOwner = 0;
    channel.hasTask.store(false, std::memory_order_relaxed);
    channel.taskDone.store(true, std::memory_order_release);
    if (channel.abandoned.load(std::memory_order_relaxed)) {
      // Whoever waits for the task given up hears of it; the thread ends.
      lock.unlock();
      channel.toCaller.notify_all();
      return;
    }
    if (channel.callerSleeps) {
      lock.unlock();
      channel.toCaller.notify_one();
      lock.lock();
    }
  }
}

void* threadMain(void* argument) {
  auto* handoff = static_cast<std::shared_ptr<Channel>*>(argument);
  const std::shared_ptr<Channel> channel = std::move(*handoff);
  delete handoff;
  // The stack grows down from about here.
  const auto* top = static_cast<const char*>(__builtin_frame_address(0));
  if (channel->stackBytes > 2 * kStackReserve) {
    setStackFloor(top - (channel->stackBytes - kStackReserve));
  }
  setGivenUpFlag(&channel->abandoned);
  try {
    serve(*channel);
  } catch (...) {
    // Only locking can throw here, and only when the system is broken.
  }
  setGivenUpFlag(nullptr);
  return nullptr;
}

// A new thread with `stackBytes` of stack, waiting for its first task. It is
// never joined: it ends on its own once asked to stop, or after a task given up.
Outcome<std::shared_ptr<Channel>> startThread(std::size_t stackBytes) {
  auto channel = std::make_shared<Channel>();
  channel->stackBytes = stackBytes;
  pthread_attr_t attributes;
  int failed = pthread_attr_init(&attributes);
  if (failed == 0) {
    failed = pthread_attr_setstacksize(&attributes, stackBytes);
    if (failed == 0) {
      failed = pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    }
    if (failed == 0) {
      // The new thread takes over this reference.
      auto* handoff = new std::shared_ptr<Channel>(channel);
      pthread_t thread{};
      failed = pthread_create(&thread, &attributes, threadMain, handoff);
      if (failed != 0) {
        delete handoff;
      }
    }
    pthread_attr_destroy(&attributes);
  }
  if (failed != 0) {
    return {nullptr, Error(std::string(kNotStarted) + std::strerror(failed))};
  }
  return {std::move(channel), std::nullopt};
}

void stopThread(Channel& channel) {
  {
    const std::lock_guard<std::mutex> lock(channel.mutex);
    channel.stop.store(true, std::memory_order_release);
  }
  channel.toThread.notify_one();
}

// The idle engine threads of the process, taken last in, first out. At most
// a few are kept (as many as the machine has cores, at least four); a thread
// handed back beyond that ends. The pool itself is never destroyed: idle
// threads wait on it until the process ends.
class Pool {
 public:
  static Pool& instance() {
    static Pool* const pool = [] {
      auto* created = new Pool;
      pthread_atfork(&Pool::beforeFork, &Pool::afterForkInParent, &Pool::afterForkInChild);
      return created;
    }();
    return *pool;
  }

  // An idle thread with `stackBytes` of stack, or a new one.
  Outcome<std::shared_ptr<Channel>> take(std::size_t stackBytes) {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      for (auto it = idle_.rbegin(); it != idle_.rend(); ++it) {
        if ((*it)->stackBytes == stackBytes) {
          std::shared_ptr<Channel> taken = std::move(*it);
          idle_.erase(std::next(it).base());
          return {std::move(taken), std::nullopt};
        }
      }
    }
    return startThread(stackBytes);
  }

  // `channel`'s thread, its task done, is idle again.
  void giveBack(std::shared_ptr<Channel> channel) {
#if defined(TARNWICK_ASAN_FIBERS)
    // AddressSanitizer cannot follow the engine's longjmp out of a recursion
    // deeper than 64 MiB, and leaves that stack's frames marked in use, which
    // a deep call of a later task then takes for an overflow. A new thread's
    // stack starts clean: under it, each task gets a thread of its own.
    stopThread(*channel);
    return;
#endif
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      if (idle_.size() < kept()) {
        idle_.push_back(std::move(channel));
        return;
      }
    }
    stopThread(*channel);
  }

  // Makes sure that a thread with `stackBytes` of stack is idle.
  std::optional<Error> ready(std::size_t stackBytes) {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      for (const std::shared_ptr<Channel>& channel : idle_) {
        if (channel->stackBytes == stackBytes) {
          return std::nullopt;
        }
      }
    }
    Outcome<std::shared_ptr<Channel>> started = startThread(stackBytes);
    if (!started.ok()) {
      return std::move(started.error);
    }
    giveBack(std::move(started.value));
    return std::nullopt;
  }

 private:
  Pool() = default;

  static std::size_t kept() {
    static const std::size_t threads =
        std::max<std::size_t>(4, std::thread::hardware_concurrency());
    return threads;
  }

  // A child of fork has none of the threads: their channels are left alone
  // (a condition that a thread of the parent waited on must not be
  // destroyed), and the child starts threads of its own.
  static void beforeFork() { instance().mutex_.lock(); }
  static void afterForkInParent() { instance().mutex_.unlock(); }
  static void afterForkInChild() {
    Pool& pool = instance();
    for (std::shared_ptr<Channel>& channel : pool.idle_) {
      pool.forsaken_.push_back(std::move(channel));
    }
    pool.idle_.clear();
    pool.mutex_.unlock();
  }

  std::mutex mutex_;
  std::vector<std::shared_ptr<Channel>> idle_;
  std::vector<std::shared_ptr<Channel>> forsaken_;
};

#if defined(TARNWICK_STACK_SWITCH)
// The state whose task the calling thread switches to; makecontext passes
// only integers.
thread_local EngineThread::State* switchedState = nullptr;

// What AddressSanitizer is told at each switch of stacks, so that it checks
// the task's frames on the task's stack and the caller's on the caller's.
// Without it, each does nothing.
#if defined(TARNWICK_ASAN_FIBERS)
// The caller's stack, as the task learns it on arriving, to switch back to.
thread_local const void* callerStackBottom = nullptr;
thread_local std::size_t callerStackSize = 0;
#endif

// The task's stack, less its guard page, read by the leak checker as a
// thread's stack while a task runs on it (a check at exit from within the
// task); between tasks it holds nothing, and it is not read: reading the
// whole reserve would bring every page of it into memory, at each exit.
void leakCheckerReads(const EngineThread::State& state, bool reads) {
#if defined(TARNWICK_ASAN_FIBERS)
  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  if (reads) {
    __lsan_register_root_region(state.stack + page, state.stackBytes - page);
  } else {
    __lsan_unregister_root_region(state.stack + page, state.stackBytes - page);
  }
#else
  static_cast<void>(state);
  static_cast<void>(reads);
#endif
}

// Before the caller switches to the task's stack; `fakeStack` keeps the
// caller's own frames of the sanitizer's until it is back.
void beginSwitchToTask(void** fakeStack, const EngineThread::State& state) {
  leakCheckerReads(state, true);
#if defined(TARNWICK_ASAN_FIBERS)
  __sanitizer_start_switch_fiber(fakeStack, state.stack, state.stackBytes);
#else
  static_cast<void>(fakeStack);
  static_cast<void>(state);
#endif
}

// On the task's stack, first thing.
void arrivedOnTask() {
#if defined(TARNWICK_ASAN_FIBERS)
  __sanitizer_finish_switch_fiber(nullptr, &callerStackBottom, &callerStackSize);
#endif
}

// On the task's stack, last thing: the task's stack is done with.
void beginSwitchBack() {
#if defined(TARNWICK_ASAN_FIBERS)
  __sanitizer_start_switch_fiber(nullptr, callerStackBottom, callerStackSize);
#endif
}

// Back on the caller's stack.
void arrivedBack(void* fakeStack) {
#if defined(TARNWICK_ASAN_FIBERS)
  __sanitizer_finish_switch_fiber(fakeStack, nullptr, nullptr);
#else
  static_cast<void>(fakeStack);
#endif
}

// The switch itself. AddressSanitizer's own swapcontext, which would clear
// the target stack's shadow, warns on standard error that it cannot follow
// the switch (a line among a program's output); told of every switch as
// above, it needs neither, so the C library's is called.
int switchContext(ucontext_t* from, const ucontext_t* to) {
#if defined(TARNWICK_ASAN_FIBERS)
  using Switch = int (*)(ucontext_t*, const ucontext_t*);
  static const Switch libc = [] {
    void* handle = dlopen("libc.so.6", RTLD_LAZY | RTLD_NOLOAD);
    void* found = handle != nullptr ? dlsym(handle, "swapcontext") : nullptr;
    return found != nullptr ? reinterpret_cast<Switch>(found) : &swapcontext;
  }();
  return libc(from, to);
#else
  return swapcontext(from, to);
#endif
}

// Runs on the state's own stack; returning switches back to the caller.
void runSwitched() {
  arrivedOnTask();
  EngineThread::State& state = *switchedState;
  setStackFloor(state.stack + kStackReserve);
  try {
    state.task();
  } catch (...) {
    // Tasks catch their own exceptions; one that escapes is dropped here.
  }
  setStackFloor(nullptr);
  beginSwitchBack();
}
#endif

}  // namespace

EngineThread::EngineThread(std::shared_ptr<State> state) : state_(std::move(state)) {}

Outcome<std::unique_ptr<EngineThread>> EngineThread::startOnCallingThread(std::size_t stackBytes) {
#if defined(TARNWICK_STACK_SWITCH)
  // Only the pages the engine touches are ever backed by memory; the lowest
  // page stays unmapped, so that running off the end faults.
  void* mapped = mmap(nullptr, stackBytes, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
  if (mapped == MAP_FAILED) {
    return {nullptr, Error(std::string(kNotStarted) + std::strerror(errno))};
  }
  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  static_cast<void>(mprotect(mapped, page, PROT_NONE));
  auto state = std::make_shared<State>();
  state->stackBytes = stackBytes;
  state->id = nextId.fetch_add(1, std::memory_order_relaxed);
  state->stack = static_cast<char*>(mapped);
  state->onCaller = true;
  return {std::unique_ptr<EngineThread>(new EngineThread(std::move(state))), std::nullopt};
#else
  return start(stackBytes);
#endif
}

bool EngineThread::onCallingThread() const {
#if defined(TARNWICK_STACK_SWITCH)
  return state_->onCaller;
#else
  return false;
#endif
}

Outcome<std::unique_ptr<EngineThread>> EngineThread::start(std::size_t stackBytes) {
  // A thread that cannot be started is reported now rather than at the
  // first task.
  if (std::optional<Error> failed = Pool::instance().ready(stackBytes)) {
    return {nullptr, std::move(failed)};
  }
  auto state = std::make_shared<State>();
  state->stackBytes = stackBytes;
  state->id = nextId.fetch_add(1, std::memory_order_relaxed);
  return {std::unique_ptr<EngineThread>(new EngineThread(std::move(state))), std::nullopt};
}

Outcome<std::unique_ptr<EngineThread>> EngineThread::startDedicated(std::size_t stackBytes) {
  Outcome<std::shared_ptr<Channel>> started = startThread(stackBytes);
  if (!started.ok()) {
    return {nullptr, std::move(started.error)};
  }
  auto state = std::make_shared<State>();
  state->stackBytes = stackBytes;
  state->id = nextId.fetch_add(1, std::memory_order_relaxed);
  state->own = std::move(started.value);
  return {std::unique_ptr<EngineThread>(new EngineThread(std::move(state))), std::nullopt};
}

EngineThread::~EngineThread() {
  // A thread of its own ends once idle; one whose task was given up ends
  // after that task.
  if (state_->own && !state_->abandoned.load(std::memory_order_relaxed)) {
    stopThread(*state_->own);
  }
#if defined(TARNWICK_STACK_SWITCH)
  // Not from within a task, which runs on this very stack.
  if (state_->onCaller && !state_->running) {
    munmap(state_->stack, state_->stackBytes);
  }
#endif
}

bool EngineThread::run(Task task, std::optional<TimePoint> giveUpAt,
                       const std::function<void()>* interrupt, TimePoint interruptAt,
                       Task whenGivenUp) {
#if defined(TARNWICK_STACK_SWITCH)
  if (state_->onCaller) {
    State& state = *state_;
    if (state.running) {
      return false;  // from within a task: it cannot wait for itself
    }
    state.task = std::move(task);
    if (getcontext(&state.taskContext) != 0) {
      state.task = nullptr;
      return false;
    }
    state.taskContext.uc_stack.ss_sp = state.stack;
    state.taskContext.uc_stack.ss_size = state.stackBytes;
    state.taskContext.uc_link = &state.callerContext;
    makecontext(&state.taskContext, &runSwitched, 0);
    EngineThread::State* const outer = switchedState;
    switchedState = &state;
    state.running = true;
    void* fakeStack = nullptr;
    beginSwitchToTask(&fakeStack, state);
    const int switched = switchContext(&state.callerContext, &state.taskContext);
    arrivedBack(fakeStack);
    leakCheckerReads(state, false);
    state.running = false;
    switchedState = outer;
    // What the task holds is released before the caller goes on.
    state.task = nullptr;
    return switched == 0;
  }
#endif
  // Held here, should the task drop this object (an evaluator dropped by
  // one of its own callbacks).
  const std::shared_ptr<State> state = state_;
  // From within a task, a second task would run on the same engine at once.
  if (currentOwner == state->id || state->abandoned.load(std::memory_order_relaxed)) {
    return false;
  }
  state->notStarted.reset();
  Outcome<std::shared_ptr<Channel>> taken =
      state->own ? Outcome<std::shared_ptr<Channel>>{state->own, std::nullopt}
                 : Pool::instance().take(state->stackBytes);
  if (!taken.ok()) {
    state->notStarted = std::move(taken.error);
    return false;
  }
  const std::shared_ptr<Channel> thread = std::move(taken.value);
  Channel& channel = *thread;
  std::unique_lock<std::mutex> lock(channel.mutex);
  channel.task = std::move(task);
  channel.whenGivenUp = std::move(whenGivenUp);
  channel.owner = state->id;
  channel.taskDone.store(false, std::memory_order_relaxed);
  channel.hasTask.store(true, std::memory_order_release);
  const bool wake = channel.threadSleeps;
  lock.unlock();
  if (wake) {
    channel.toThread.notify_one();
  }
  const auto done = [&channel] { return channel.taskDone.load(std::memory_order_acquire); };
  // A thread just woken takes longer to get going than watching lasts.
  bool finished = !wake && watch(done);
  if (!finished) {
    lock.lock();
    channel.callerSleeps = true;
    finished = true;
    if (interrupt != nullptr && !channel.toCaller.wait_until(lock, interruptAt, done)) {
      lock.unlock();
      (*interrupt)();
      lock.lock();
    }
    if (!giveUpAt) {
      channel.toCaller.wait(lock, done);
    } else if (!channel.toCaller.wait_until(lock, *giveUpAt, done)) {
      channel.abandoned.store(true, std::memory_order_relaxed);
      finished = false;
    }
    channel.callerSleeps = false;
    lock.unlock();
  }
  if (finished) {
    if (!state->own) {
      Pool::instance().giveBack(thread);
    }
    return true;
  }
  state->givenUp = thread;
  state->abandoned.store(true, std::memory_order_relaxed);
  return false;
}

bool EngineThread::abandoned() const { return state_->abandoned.load(std::memory_order_relaxed); }

const std::optional<Error>& EngineThread::notStarted() const { return state_->notStarted; }

bool EngineThread::awaitAbandonedTask(TimePoint until) const {
  const std::shared_ptr<Channel>& thread = state_->givenUp;
  if (!thread) {
    return true;
  }
  std::unique_lock<std::mutex> lock(thread->mutex);
  return thread->toCaller.wait_until(
      lock, until, [&thread] { return thread->taskDone.load(std::memory_order_acquire); });
}

bool EngineThread::isCurrent() const {
#if defined(TARNWICK_STACK_SWITCH)
  if (state_->onCaller) {
    return state_->running;
  }
#endif
  return currentOwner == state_->id;
}

}  // namespace platform::engine
