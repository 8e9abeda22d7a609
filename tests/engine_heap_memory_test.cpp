// The engine's allocator: blocks keep their bytes through reallocation and
// reuse, never overlap, and the budget counts what is taken from the system.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "platform/engine/duktape/heap_memory.h"
#include "support/resident.h"

namespace platform::engine {
namespace {

struct Held {
  unsigned char* block = nullptr;
  std::size_t size = 0;
  unsigned char fill = 0;
};

void expectIntact(const Held& h) {
  for (std::size_t i = 0; i < h.size; ++i) {
    if (h.block[i] != h.fill) {
      ADD_FAILURE() << "byte " << i << " of a block of " << h.size << " changed";
      return;
    }
  }
}

TEST(EngineHeapMemoryTest, RandomAllocationsKeepTheirBytes) {
  HeapMemory memory;
  std::mt19937 random(7);
  // Sizes around the boundary between slots and malloc'd blocks, and tiny ones.
  std::uniform_int_distribution<int> pick(0, 99);
  const auto sizeOf = [&](int kind) -> std::size_t {
    if (kind < 60) {
      return std::uniform_int_distribution<std::size_t>(1, 120)(random);
    }
    if (kind < 90) {
      return std::uniform_int_distribution<std::size_t>(900, 1100)(random);
    }
    return std::uniform_int_distribution<std::size_t>(1, 70'000)(random);
  };
  std::vector<Held> held;
  for (int step = 0; step < 60'000; ++step) {
    const int action = pick(random);
    if (action < 45 || held.empty()) {
      Held h{nullptr, sizeOf(pick(random)), static_cast<unsigned char>(step)};
      h.block = static_cast<unsigned char*>(memory.allocate(h.size));
      ASSERT_NE(h.block, nullptr);
      ASSERT_EQ(reinterpret_cast<std::uintptr_t>(h.block) % 8, 0U);
      std::memset(h.block, h.fill, h.size);
      held.push_back(h);
    } else if (action < 75) {
      const std::size_t at = std::uniform_int_distribution<std::size_t>(0, held.size() - 1)(random);
      Held& h = held[at];
      expectIntact(h);
      const std::size_t size = sizeOf(pick(random));
      auto* moved = static_cast<unsigned char*>(memory.reallocate(h.block, size));
      ASSERT_NE(moved, nullptr);
      // The bytes kept are the old ones; the rest is filled anew.
      for (std::size_t i = 0; i < std::min(size, h.size); ++i) {
        ASSERT_EQ(moved[i], h.fill) << "byte " << i << " lost moving " << h.size << " to " << size;
      }
      h.block = moved;
      h.size = size;
      std::memset(h.block, h.fill, h.size);
    } else {
      const std::size_t at = std::uniform_int_distribution<std::size_t>(0, held.size() - 1)(random);
      expectIntact(held[at]);
      memory.release(held[at].block);
      held[at] = held.back();
      held.pop_back();
    }
  }
  for (const Held& h : held) {
    expectIntact(h);
  }
  EXPECT_GT(memory.peakBytesInUse(), 0U);
  memory.releaseAll();
  EXPECT_EQ(memory.bytesInUse(), 0U);
}

TEST(EngineHeapMemoryTest, BudgetRefusesWhatWouldPassItAndKeepsTheBlock) {
  HeapMemory memory;
  memory.limit(std::size_t{200} << 10U);
  void* large = memory.allocate(100'000);
  ASSERT_NE(large, nullptr);
  std::memset(large, 7, 100'000);
  EXPECT_EQ(memory.allocate(150'000), nullptr);
  // A failed reallocation leaves the block as it was.
  EXPECT_EQ(memory.reallocate(large, 250'000), nullptr);
  EXPECT_EQ(static_cast<unsigned char*>(large)[99'999], 7);
  // Small blocks come in chunks, which the budget counts whole.
  std::vector<void*> small;
  while (void* block = memory.allocate(64)) {
    small.push_back(block);
  }
  EXPECT_LE(memory.bytesInUse(), std::size_t{200} << 10U);
  EXPECT_GT(small.size(), 500U);
  // Freed slots are reused without another chunk.
  memory.release(small.back());
  EXPECT_NE(memory.allocate(60), nullptr);
  // A reallocation to size 0 frees and gives null; null reallocates as new.
  EXPECT_EQ(memory.reallocate(large, 0), nullptr);
  EXPECT_NE(memory.reallocate(nullptr, 50'000), nullptr);
}

using testing_support::residentBytes;

TEST(EngineHeapMemoryTest, LargeBlocksKeepTheirBytesAcrossEveryKindOfBlock) {
  // Slots, blocks from malloc and blocks mapped on their own, grown and
  // shrunk into one another.
  const std::vector<std::size_t> sizes = {100,       5'000,   200'000, 3'000'000, 131'000,
                                          1'000'000, 120'000, 900,     400'000,   60};
  HeapMemory memory;
  auto* block = static_cast<unsigned char*>(memory.allocate(sizes.front()));
  ASSERT_NE(block, nullptr);
  std::memset(block, 1, sizes.front());
  for (std::size_t step = 1; step < sizes.size(); ++step) {
    SCOPED_TRACE(sizes[step]);
    const std::size_t kept = std::min(sizes[step - 1], sizes[step]);
    block = static_cast<unsigned char*>(memory.reallocate(block, sizes[step]));
    ASSERT_NE(block, nullptr);
    ASSERT_EQ(reinterpret_cast<std::uintptr_t>(block) % 8, 0U);
    for (std::size_t i = 0; i < kept; ++i) {
      ASSERT_EQ(block[i], step) << "byte " << i;
    }
    std::memset(block, static_cast<int>(step + 1), sizes[step]);
  }
  memory.release(block);
  EXPECT_EQ(memory.bytesInUse(), std::size_t{64} << 10U);  // the chunk of the slots
  // A mapped block counts in whole pages: the peak was the largest block,
  // 3 000 000 bytes with its list entry, beside the chunk.
  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  const std::size_t largest = (3'000'000 + 32 + page - 1) / page * page;
  EXPECT_EQ(memory.peakBytesInUse(), largest + (std::size_t{64} << 10U));
}

TEST(EngineHeapMemoryTest, FreedLargeBlocksGoBackToTheSystem) {
  if (residentBytes() == 0) {
    GTEST_SKIP() << "no /proc/self/statm to read the resident memory from";
  }
  constexpr std::size_t kMebibyte = std::size_t{1} << 20U;
  HeapMemory memory;
  // A block of 32 MiB given back first: after it, malloc would serve blocks
  // up to that size from its own pool and keep up to twice that once they are
  // freed (its thresholds rise with what it sees freed).
  void* first = memory.allocate(32 * kMebibyte);
  ASSERT_NE(first, nullptr);
  std::memset(first, 1, 32 * kMebibyte);
  memory.release(first);
  std::vector<void*> blocks;
  for (std::size_t i = 0; i < 48; ++i) {
    // Each a little larger, as a growing array or string would ask.
    void* block = memory.allocate(kMebibyte + i * 4096);
    ASSERT_NE(block, nullptr);
    std::memset(block, 1, kMebibyte + i * 4096);
    blocks.push_back(block);
  }
  // All of them, some 50 MiB, go back.
  const std::size_t held = residentBytes();
  for (void* block : blocks) {
    memory.release(block);
  }
  const std::size_t after = residentBytes();
  EXPECT_GE(held - std::min(held, after), 48 * kMebibyte) << held << " -> " << after << " bytes";
}

}  // namespace
}  // namespace platform::engine
