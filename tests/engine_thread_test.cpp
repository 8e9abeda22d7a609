// The thread the engine runs on: its large stack and the engine's stack check
// on it, tasks one at a time, and a task given up when it overstays.
#include "platform/engine/thread/engine_thread.h"

#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/engine/thread/bounds.h"
#include "support/sanitizers.h"

namespace platform::engine {
namespace {

using std::chrono::milliseconds;

using testing_support::kThreadSanitizer;
using Clock = std::chrono::steady_clock;

std::unique_ptr<EngineThread> startThread() {
  auto started = EngineThread::start();
  EXPECT_TRUE(started.ok()) << started.error->text();
  return std::move(started.value);
}

// Goes down in frames of 64 KiB until the stack check reports the stack low
// or `limit` frames are used; gives the frames used. The frames stay on the
// thread's stack even under AddressSanitizer, which would move them.
__attribute__((no_sanitize("address"))) std::size_t descend(std::size_t depth, std::size_t limit) {
  volatile char frame[64 * 1024];
  frame[0] = 1;
  if (depth >= limit || tarnwick_stack_is_low() != 0) {
    return depth;
  }
  const std::size_t reached = descend(depth + 1, limit);
  // Touched after the call, so the frame is neither elided nor reused.
  frame[1] = frame[0];
  return reached;
}

TEST(EngineThreadTest, TasksRunOneAfterAnotherOnTheThread) {
  auto thread = startThread();
  std::vector<int> order;
  std::thread::id seen;
  bool current = false;
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(thread->run([&, i] {
      order.push_back(i);
      seen = std::this_thread::get_id();
      current = thread->isCurrent();
    }));
  }
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
  EXPECT_NE(seen, std::this_thread::get_id());
  EXPECT_TRUE(current);
  EXPECT_FALSE(thread->isCurrent());

  // An exception that escapes a task ends only that task.
  ASSERT_TRUE(thread->run([] { throw std::runtime_error("task failed"); }));
  bool after = false;
  ASSERT_TRUE(thread->run([&] { after = true; }));
  EXPECT_TRUE(after);
  EXPECT_FALSE(thread->abandoned());
}

TEST(EngineThreadTest, TheStackHoldsWhatTheEnginesLimitsNeed) {
  constexpr std::size_t kFrame = std::size_t{64} << 10U;
  constexpr std::size_t kMebibyte = std::size_t{1} << 20U;
  auto thread = startThread();
  std::size_t atStart = 1;
  std::size_t frames = 0;
  ASSERT_TRUE(thread->run([&] {
    atStart = static_cast<std::size_t>(tarnwick_stack_is_low());
    frames = descend(0, EngineThread::kStackBytes / kFrame);
  }));
  EXPECT_EQ(atStart, 0U);
  // The check fires with 8 MiB of the 256 MiB left, not before, not after.
  EXPECT_GE(frames * kFrame, EngineThread::kStackBytes - 9 * kMebibyte);
  EXPECT_LE(frames * kFrame, EngineThread::kStackBytes - 7 * kMebibyte);
  // Threads that are not engine threads are never reported low.
  EXPECT_EQ(tarnwick_stack_is_low(), 0);
}

// For a one-lookup process: tasks run on the calling thread itself, on a
// stack of the object's own that holds what the engine's limits need, and
// are never given up. Where the stack cannot be switched, a thread stands in.
TEST(EngineThreadTest, OnTheCallingThreadTasksRunOnAStackOfTheirOwn) {
  constexpr std::size_t kFrame = std::size_t{64} << 10U;
  constexpr std::size_t kMebibyte = std::size_t{1} << 20U;
  auto started = EngineThread::startOnCallingThread();
  ASSERT_TRUE(started.ok()) << started.error->text();
  auto thread = std::move(started.value);
  std::thread::id seen;
  bool current = false;
  std::size_t frames = 0;
  ASSERT_TRUE(thread->run([&] {
    seen = std::this_thread::get_id();
    current = thread->isCurrent();
    frames = descend(0, EngineThread::kStackBytes / kFrame);
  }));
  EXPECT_TRUE(current);
  EXPECT_FALSE(thread->isCurrent());
  EXPECT_GE(frames * kFrame, EngineThread::kStackBytes - 9 * kMebibyte);
  EXPECT_LE(frames * kFrame, EngineThread::kStackBytes - 7 * kMebibyte);
  EXPECT_EQ(tarnwick_stack_is_low(), 0);  // back on this thread's own stack
#if defined(__linux__) && defined(__GLIBC__)
  // The switch of stacks the one-question program makes, in every build but
  // ThreadSanitizer's: AddressSanitizer follows it too.
  EXPECT_EQ(thread->onCallingThread(), !kThreadSanitizer);
#endif
  if (thread->onCallingThread()) {
    EXPECT_EQ(seen, std::this_thread::get_id());
    // Not given up, whatever the time.
    bool ran = false;
    EXPECT_TRUE(thread->run(
        [&ran] {
          std::this_thread::sleep_for(milliseconds(60));
          ran = true;
        },
        Clock::now() + milliseconds(10)));
    EXPECT_TRUE(ran);
    EXPECT_FALSE(thread->abandoned());
    // A task cannot run another within itself.
    bool inner = true;
    ASSERT_TRUE(thread->run([&] { inner = thread->run([] {}); }));
    EXPECT_FALSE(inner);
  } else {
    EXPECT_NE(seen, std::this_thread::get_id());
  }
  // An exception that escapes a task ends only that task.
  ASSERT_TRUE(thread->run([] { throw std::runtime_error("task failed"); }));
  bool after = false;
  ASSERT_TRUE(thread->run([&] { after = true; }));
  EXPECT_TRUE(after);
}

TEST(EngineThreadTest, ATaskThatOverstaysIsGivenUp) {
  auto thread = startThread();
  auto held = std::make_shared<int>(7);
  const std::weak_ptr<int> watch = held;
  auto finished = std::make_shared<std::atomic<bool>>(false);
  // The task goes on until the test lets it, or for 10 s: whatever waits for
  // it is still waiting when the test looks.
  auto release = std::make_shared<std::atomic<bool>>(false);
  const auto start = Clock::now();
  EXPECT_FALSE(thread->run(
      [held = std::move(held), finished, release] {
        const auto until = Clock::now() + std::chrono::seconds(10);
        while (!release->load() && Clock::now() < until) {
          std::this_thread::sleep_for(milliseconds(5));
        }
        *finished = true;
      },
      start + milliseconds(50)));
  const auto waited = Clock::now() - start;
  EXPECT_GE(waited, milliseconds(50));
  EXPECT_FALSE(finished->load());
  EXPECT_TRUE(thread->abandoned());

  // Nothing more runs on it, and nothing waits for it.
  bool ran = false;
  EXPECT_FALSE(thread->run([&ran] { ran = true; }));
  thread.reset();
  EXPECT_FALSE(ran);
  EXPECT_FALSE(finished->load());
  // A margin for a busy machine, well below the task's 10 s.
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));

  // The task finishes once let go, and lets go of what it held.
  *release = true;
  const auto deadline = Clock::now() + std::chrono::seconds(5);
  while (!watch.expired() && Clock::now() < deadline) {
    std::this_thread::sleep_for(milliseconds(10));
  }
  EXPECT_TRUE(finished->load());
  EXPECT_TRUE(watch.expired());
}

// Engine threads are shared: tasks asked one after another run on one thread
// whatever object they come from, and tasks asked at once each get one.
TEST(EngineThreadTest, ManyObjectsShareOneThreadAndTasksAtOnceGetOneEach) {
  std::vector<std::unique_ptr<EngineThread>> threads;
  threads.reserve(200);
  for (int i = 0; i < 200; ++i) {
    threads.push_back(startThread());
  }
  std::vector<std::thread::id> seen(threads.size());
  for (std::size_t i = 0; i < threads.size(); ++i) {
    ASSERT_TRUE(threads[i]->run([&seen, i] { seen[i] = std::this_thread::get_id(); }));
  }
  // Under AddressSanitizer each task gets a thread of its own (see
  // engine_thread.cpp), whose id the system may give again.
  if (!testing_support::kAddressSanitizer) {
    EXPECT_EQ(std::count(seen.begin(), seen.end(), seen.front()), 200);
  }
  EXPECT_NE(seen.front(), std::this_thread::get_id());

  // Two tasks that wait for each other finish only when they run at once.
  std::atomic<int> arrived{0};
  const auto meet = [&arrived] {
    ++arrived;
    const auto until = Clock::now() + std::chrono::seconds(5);
    while (arrived.load() < 2 && Clock::now() < until) {
      std::this_thread::yield();
    }
  };
  bool other = false;
  std::thread caller([&] { other = threads[1]->run(meet); });
  EXPECT_TRUE(threads[0]->run(meet));
  caller.join();
  EXPECT_TRUE(other);
  EXPECT_EQ(arrived.load(), 2);
  // A task of one object is not current for another.
  bool currentForOther = true;
  ASSERT_TRUE(threads[0]->run([&] { currentForOther = threads[1]->isCurrent(); }));
  EXPECT_FALSE(currentForOther);
}

// Once given up, the thread's stack check fails, so a built-in of the engine
// that checks the stack stops there; the task can be waited for.
TEST(EngineThreadTest, ATaskGivenUpFindsTheStackCheckFailingAndCanBeAwaited) {
  auto thread = startThread();
  EXPECT_TRUE(thread->awaitAbandonedTask(Clock::now()));  // none given up
  auto checks = std::make_shared<std::atomic<long>>(0);
  EXPECT_FALSE(thread->run(
      [checks] {
        const auto until = Clock::now() + std::chrono::seconds(10);
        while (tarnwick_stack_is_low() == 0 && Clock::now() < until) {
          ++*checks;
        }
      },
      Clock::now() + milliseconds(50)));
  EXPECT_TRUE(thread->abandoned());
  const auto start = Clock::now();
  // The task stops at its next check: awaited well within the 5 s, and far
  // from the 10 s it would run unchecked.
  EXPECT_TRUE(thread->awaitAbandonedTask(start + std::chrono::seconds(5)));
  EXPECT_GT(checks->load(), 0);

  // A task that does not check is waited for only as long as asked.
  auto other = startThread();
  auto release = std::make_shared<std::atomic<bool>>(false);
  EXPECT_FALSE(other->run(
      [release] {
        while (!release->load()) {
          std::this_thread::sleep_for(milliseconds(5));
        }
      },
      Clock::now() + milliseconds(20)));
  EXPECT_FALSE(other->awaitAbandonedTask(Clock::now() + milliseconds(100)));
  *release = true;
  EXPECT_TRUE(other->awaitAbandonedTask(Clock::now() + std::chrono::seconds(5)));
  // The threads that were given up are not lent again.
  bool ran = false;
  ASSERT_TRUE(startThread()->run([&ran] { ran = tarnwick_stack_is_low() == 0; }));
  EXPECT_TRUE(ran);
}

// A child of fork has none of its parent's threads: its tasks run on threads
// of its own.
TEST(EngineThreadTest, AChildOfForkStartsThreadsOfItsOwn) {
  if (kThreadSanitizer) {
    GTEST_SKIP() << "ThreadSanitizer starts no thread in the child of a process with threads";
  }
  auto thread = startThread();
  ASSERT_TRUE(thread->run([] {}));  // an idle thread in the parent
  // pid_t comes first from a header the engine thread's includes reach.
  const pid_t child = fork();  // NOLINT(misc-include-cleaner)
  ASSERT_GE(child, 0);
  if (child == 0) {
    alarm(10);  // a task handed to a thread that is not there would never end
    bool ran = false;
    auto inChild = EngineThread::start();
    const bool finished = inChild.ok() && inChild.value->run([&ran] { ran = true; });
    _exit(finished && ran ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace platform::engine
