#include "platform/pac/engine/engine_thread.h"

#include <pthread.h>

// Switching the calling thread to a stack of our own needs makecontext and
// swapcontext, which glibc keeps working (macOS has deprecated them), and a
// sanitizer that can follow the switch, which the address and thread
// sanitizers cannot without annotations.
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define TARNWICK_NO_STACK_SWITCH 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TARNWICK_NO_STACK_SWITCH 1
#endif
#if defined(__linux__) && defined(__GLIBC__) && !defined(TARNWICK_NO_STACK_SWITCH)
#define TARNWICK_STACK_SWITCH 1
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>
#endif

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "platform/pac/engine/bounds.h"

namespace platform::pac::engine {

namespace {

constexpr std::string_view kNotStarted = "the engine thread could not be started: ";

// What is left of the stack when the engine's own stack check starts to
// refuse native calls: room for the work between one check and the next and
// for raising the error. (The compiler does not check; its recursion limit
// bounds it instead.)
constexpr std::size_t kStackReserve = std::size_t{8} << 20U;

}  // namespace

// Each side is woken through its own condition, after the mutex is let go,
// so a wakeup neither wakes the wrong side nor finds the mutex still held.
//
// A hand-over through the conditions costs two wakeups of a sleeping thread,
// which is most of a short question (some 25 us of 30 on a virtual machine).
// So each side first watches its flag for a few microseconds and only then
// sleeps, and a side wakes the other only when that one sleeps: questions
// asked one after another then pass without a system call. A caller that had
// to wake the thread does not watch: while it spins, the thread it woke may
// wait for a core (measured on a two-core virtual machine: 117 us a question
// asked after a pause with watching, 13 us without). Every flag is
// written under the mutex; the atomics let the watching side read it without.
struct EngineThread::Channel {
  std::mutex mutex;
  std::condition_variable toThread;  // a task, or the request to stop
  std::condition_variable toCaller;  // a task done
  Task task;
  std::atomic<bool> hasTask{false};
  std::atomic<bool> taskDone{false};
  std::atomic<bool> stop{false};
  bool abandoned = false;
  bool threadSleeps = false;  // the thread waits on toThread
  bool callerSleeps = false;  // the caller waits on toCaller
  std::size_t stackBytes = 0;
  pthread_t thread{};
#if defined(TARNWICK_STACK_SWITCH)
  // Tasks on the calling thread: the stack they run on, the contexts
  // switched between, and whether one is running.
  char* stack = nullptr;
  bool onCaller = false;
  bool running = false;
  ucontext_t callerContext{};
  ucontext_t taskContext{};
#endif
};

namespace {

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

void serve(EngineThread::Channel& channel) {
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
    lock.unlock();
    try {
      task();
    } catch (...) {
      // Tasks catch their own exceptions; one that escapes is dropped here
      // rather than ending the process.
    }
    // What the task holds is released before the caller hears it is done.
    task = nullptr;
    lock.lock();
    channel.hasTask.store(false, std::memory_order_relaxed);
    channel.taskDone.store(true, std::memory_order_release);
    if (channel.abandoned) {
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
  auto* handoff = static_cast<std::shared_ptr<EngineThread::Channel>*>(argument);
  const std::shared_ptr<EngineThread::Channel> channel = std::move(*handoff);
  delete handoff;
  // The stack grows down from about here.
  const auto* top = static_cast<const char*>(__builtin_frame_address(0));
  if (channel->stackBytes > 2 * kStackReserve) {
    setStackFloor(top - (channel->stackBytes - kStackReserve));
  }
  try {
    serve(*channel);
  } catch (...) {
    // Only locking can throw here, and only when the system is broken.
  }
  return nullptr;
}

#if defined(TARNWICK_STACK_SWITCH)
// The channel whose task the calling thread switches to; makecontext passes
// only integers.
thread_local EngineThread::Channel* switchedChannel = nullptr;

// Runs on the channel's own stack; returning switches back to the caller.
void runSwitched() {
  EngineThread::Channel& channel = *switchedChannel;
  setStackFloor(channel.stack + kStackReserve);
  try {
    channel.task();
  } catch (...) {
    // Tasks catch their own exceptions; one that escapes is dropped here.
  }
  setStackFloor(nullptr);
}
#endif

}  // namespace

EngineThread::EngineThread(std::shared_ptr<Channel> channel) : channel_(std::move(channel)) {}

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
  auto channel = std::make_shared<Channel>();
  channel->stackBytes = stackBytes;
  channel->stack = static_cast<char*>(mapped);
  channel->onCaller = true;
  return {std::unique_ptr<EngineThread>(new EngineThread(std::move(channel))), std::nullopt};
#else
  return start(stackBytes);
#endif
}

bool EngineThread::onCallingThread() const {
#if defined(TARNWICK_STACK_SWITCH)
  return channel_->onCaller;
#else
  return false;
#endif
}

Outcome<std::unique_ptr<EngineThread>> EngineThread::start(std::size_t stackBytes) {
  auto channel = std::make_shared<Channel>();
  channel->stackBytes = stackBytes;
  pthread_attr_t attributes;
  int failed = pthread_attr_init(&attributes);
  if (failed == 0) {
    failed = pthread_attr_setstacksize(&attributes, stackBytes);
    if (failed == 0) {
      // The new thread takes over this reference.
      auto* handoff = new std::shared_ptr<Channel>(channel);
      failed = pthread_create(&channel->thread, &attributes, threadMain, handoff);
      if (failed != 0) {
        delete handoff;
      }
    }
    pthread_attr_destroy(&attributes);
  }
  if (failed != 0) {
    return {nullptr, Error(std::string(kNotStarted) + std::strerror(failed))};
  }
  return {std::unique_ptr<EngineThread>(new EngineThread(std::move(channel))), std::nullopt};
}

EngineThread::~EngineThread() {
#if defined(TARNWICK_STACK_SWITCH)
  if (channel_->onCaller) {
    // Not from within a task, which runs on this very stack.
    if (!channel_->running) {
      munmap(channel_->stack, channel_->stackBytes);
    }
    return;
  }
#endif
  bool join = false;
  {
    const std::lock_guard<std::mutex> lock(channel_->mutex);
    channel_->stop.store(true, std::memory_order_release);
    // From within a task (an evaluator dropped by its own callback) the
    // thread cannot wait for itself; it ends after that task.
    join = !channel_->abandoned && !isCurrent();
  }
  channel_->toThread.notify_one();
  if (join) {
    pthread_join(channel_->thread, nullptr);
  } else {
    pthread_detach(channel_->thread);
  }
}

bool EngineThread::run(Task task, std::optional<TimePoint> giveUpAt) {
#if defined(TARNWICK_STACK_SWITCH)
  if (channel_->onCaller) {
    Channel& channel = *channel_;
    if (channel.running) {
      return false;  // from within a task: it cannot wait for itself
    }
    channel.task = std::move(task);
    if (getcontext(&channel.taskContext) != 0) {
      channel.task = nullptr;
      return false;
    }
    channel.taskContext.uc_stack.ss_sp = channel.stack;
    channel.taskContext.uc_stack.ss_size = channel.stackBytes;
    channel.taskContext.uc_link = &channel.callerContext;
    makecontext(&channel.taskContext, &runSwitched, 0);
    EngineThread::Channel* const outer = switchedChannel;
    switchedChannel = &channel;
    channel.running = true;
    const int switched = swapcontext(&channel.callerContext, &channel.taskContext);
    channel.running = false;
    switchedChannel = outer;
    // What the task holds is released before the caller goes on.
    channel.task = nullptr;
    return switched == 0;
  }
#endif
  std::unique_lock<std::mutex> lock(channel_->mutex);
  if (channel_->abandoned || channel_->stop.load(std::memory_order_relaxed)) {
    return false;
  }
  channel_->task = std::move(task);
  channel_->taskDone.store(false, std::memory_order_relaxed);
  channel_->hasTask.store(true, std::memory_order_release);
  const bool wake = channel_->threadSleeps;
  lock.unlock();
  if (wake) {
    channel_->toThread.notify_one();
  }
  const auto done = [this] { return channel_->taskDone.load(std::memory_order_acquire); };
  // A thread just woken takes longer to get going than watching lasts.
  if (!wake && watch(done)) {
    return true;
  }
  lock.lock();
  channel_->callerSleeps = true;
  bool finished = true;
  if (!giveUpAt) {
    channel_->toCaller.wait(lock, done);
  } else if (!channel_->toCaller.wait_until(lock, *giveUpAt, done)) {
    channel_->abandoned = true;
    finished = false;
  }
  channel_->callerSleeps = false;
  return finished;
}

bool EngineThread::abandoned() const {
  const std::lock_guard<std::mutex> lock(channel_->mutex);
  return channel_->abandoned;
}

bool EngineThread::isCurrent() const {
#if defined(TARNWICK_STACK_SWITCH)
  if (channel_->onCaller) {
    return channel_->running;
  }
#endif
  return pthread_equal(pthread_self(), channel_->thread) != 0;
}

}  // namespace platform::pac::engine
