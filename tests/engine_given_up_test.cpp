// What happens to an engine whose call was given up: the work that follows
// the task on its own thread, and a heap that takes no more memory from the
// give-up on.
#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/engine/duktape/heap_memory.h"
#include "platform/engine/thread/engine_thread.h"

namespace {

using platform::engine::EngineThread;
using platform::engine::HeapMemory;
using std::chrono::milliseconds;

// What a task and its follow-up saw.
struct Seen {
  std::mutex mutex;
  std::optional<std::thread::id> taskThread;
  std::optional<std::thread::id> cleanupThread;
  bool taskEnded = false;
  bool cleanupSawTaskEnded = false;
};

// Runs a task that takes `taskTakes` on a thread of each kind, giving it up
// at `giveUpAfter`; reports whether the follow-up ran, where, and whether it
// had run by the time the wait for the task given up returned.
TEST(EngineGivenUp, TheFollowUpRunsOnTheTasksThreadOnlyWhenItWasGivenUp) {
  struct Case {
    std::string name;
    bool dedicated;
    milliseconds taskTakes;
    milliseconds giveUpAfter;
    bool givenUp;
  };
  const std::vector<Case> cases = {
      {"a shared thread, in time", false, milliseconds(0), milliseconds(5000), false},
      {"a shared thread, given up", false, milliseconds(300), milliseconds(20), true},
      {"a thread of its own, in time", true, milliseconds(0), milliseconds(5000), false},
      {"a thread of its own, given up", true, milliseconds(300), milliseconds(20), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto started = c.dedicated ? EngineThread::startDedicated() : EngineThread::start();
    ASSERT_TRUE(started.ok());
    EngineThread& thread = *started.value;
    auto seen = std::make_shared<Seen>();
    const bool finished = thread.run(
        [seen, takes = c.taskTakes] {
          std::this_thread::sleep_for(takes);
          const std::lock_guard<std::mutex> lock(seen->mutex);
          seen->taskThread = std::this_thread::get_id();
          seen->taskEnded = true;
        },
        std::chrono::steady_clock::now() + c.giveUpAfter, nullptr, {},
        [seen] {
          const std::lock_guard<std::mutex> lock(seen->mutex);
          seen->cleanupThread = std::this_thread::get_id();
          seen->cleanupSawTaskEnded = seen->taskEnded;
        });
    EXPECT_EQ(finished, !c.givenUp);
    EXPECT_EQ(thread.abandoned(), c.givenUp);
    // Waits as long as it takes: the task ends in 300 ms.
    ASSERT_TRUE(thread.awaitAbandonedTask(std::chrono::steady_clock::now() + milliseconds(60'000)));
    const std::lock_guard<std::mutex> lock(seen->mutex);
    EXPECT_TRUE(seen->taskEnded);
    EXPECT_EQ(seen->cleanupThread.has_value(), c.givenUp);
    if (c.givenUp) {
      // After the task, on its thread, and before the wait for it returned.
      EXPECT_EQ(seen->cleanupThread, seen->taskThread);
      EXPECT_TRUE(seen->cleanupSawTaskEnded);
    }
  }
}

// From the give-up on, a heap keeps what it holds and takes no more: growth
// is refused (and counted) whatever was freed meanwhile, while frees and
// reuse within what is held go on; the bound given is what it held.
TEST(EngineGivenUp, AHeapHoldsNoMoreThanItHeldWhenToldSo) {
  HeapMemory memory;
  memory.limit(std::size_t{64} << 20U);
  std::vector<void*> small;
  for (int i = 0; i < 1000; ++i) {
    small.push_back(memory.allocate(100));
    ASSERT_NE(small.back(), nullptr);
  }
  void* large = memory.allocate(std::size_t{1} << 20U);
  ASSERT_NE(large, nullptr);
  const std::size_t held = memory.bytesInUse();
  EXPECT_EQ(memory.refusals(), 0U);

  EXPECT_EQ(memory.holdNoMore(), held);
  struct Step {
    std::string name;
    bool granted;
  };
  std::vector<Step> steps;
  // A block of a new chunk or a new large block: refused.
  steps.push_back({"a second large block", memory.allocate(std::size_t{1} << 20U) != nullptr});
  void* grown = memory.reallocate(large, std::size_t{2} << 20U);
  steps.push_back({"the large block grown", grown != nullptr});
  // Freed, then taken again within what is held: granted.
  memory.release(small[0]);
  small[0] = memory.allocate(100);
  steps.push_back({"a small block reused", small[0] != nullptr});
  memory.release(large);
  steps.push_back(
      {"the large block again, after its free", memory.allocate(std::size_t{1} << 20U) != nullptr});
  const std::vector<Step> expected = {{"a second large block", false},
                                      {"the large block grown", false},
                                      {"a small block reused", true},
                                      {"the large block again, after its free", true}};
  ASSERT_EQ(steps.size(), expected.size());
  for (std::size_t i = 0; i < steps.size(); ++i) {
    EXPECT_EQ(steps[i].name, expected[i].name);
    EXPECT_EQ(steps[i].granted, expected[i].granted) << steps[i].name;
  }
  EXPECT_EQ(memory.refusals(), 2U);
  EXPECT_TRUE(memory.budgetReached());
  EXPECT_LE(memory.bytesInUse(), held);
  // Told again, it holds no more than it holds now, and never more than before.
  EXPECT_LE(memory.holdNoMore(), held);
}

}  // namespace
