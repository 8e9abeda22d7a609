#include "platform/pac/engine/engine_thread.h"

#include <pthread.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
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
struct EngineThread::Channel {
  std::mutex mutex;
  std::condition_variable toThread;  // a task, or the request to stop
  std::condition_variable toCaller;  // a task done
  Task task;
  bool hasTask = false;
  bool taskDone = false;
  bool stop = false;
  bool abandoned = false;
  std::size_t stackBytes = 0;
  pthread_t thread{};
};

namespace {

void serve(EngineThread::Channel& channel) {
  std::unique_lock<std::mutex> lock(channel.mutex);
  for (;;) {
    channel.toThread.wait(lock, [&channel] { return channel.hasTask || channel.stop; });
    if (!channel.hasTask) {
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
    channel.hasTask = false;
    channel.taskDone = true;
    if (channel.abandoned) {
      return;
    }
    lock.unlock();
    channel.toCaller.notify_one();
    lock.lock();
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

}  // namespace

EngineThread::EngineThread(std::shared_ptr<Channel> channel) : channel_(std::move(channel)) {}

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
  bool join = false;
  {
    const std::lock_guard<std::mutex> lock(channel_->mutex);
    channel_->stop = true;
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
  std::unique_lock<std::mutex> lock(channel_->mutex);
  if (channel_->abandoned || channel_->stop) {
    return false;
  }
  channel_->task = std::move(task);
  channel_->hasTask = true;
  channel_->taskDone = false;
  lock.unlock();
  channel_->toThread.notify_one();
  lock.lock();
  const auto done = [this] { return channel_->taskDone; };
  if (!giveUpAt) {
    channel_->toCaller.wait(lock, done);
    return true;
  }
  if (!channel_->toCaller.wait_until(lock, *giveUpAt, done)) {
    channel_->abandoned = true;
    return false;
  }
  return true;
}

bool EngineThread::abandoned() const {
  const std::lock_guard<std::mutex> lock(channel_->mutex);
  return channel_->abandoned;
}

bool EngineThread::isCurrent() const {
  return pthread_equal(pthread_self(), channel_->thread) != 0;
}

}  // namespace platform::pac::engine
