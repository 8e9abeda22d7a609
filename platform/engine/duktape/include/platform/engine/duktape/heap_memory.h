// The engine's memory. The engine makes thousands of small allocations
// before it runs a line of script, so small blocks are carved from chunks
// of 64 KiB, packed with one word of their own each (a list entry and
// malloc's own would take three to five), and reused through a free list
// per size. Larger blocks come from malloc, and the largest (from 128 KiB)
// are mapped one by one, so that their pages go back to the system the
// moment they are freed: malloc keeps what it is given back for its own
// reuse (its thresholds rise with the blocks it sees freed), and an engine
// that grew to its budget would leave tens of MiB behind in its thread's
// arena, where the next engine, on another thread, does not find them. All of
// them are kept on a list. Either way, a heap left inconsistent by a fault can
// still be given back whole without walking its own structures.
//
// The bytes held at once are bounded by a budget: past it, allocations fail
// as if memory had run out, and the engine reports that to the script as an
// error. The budget counts what is taken from the system: whole chunks, the
// large blocks with their list entries, and whole pages of mapped ones.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace platform::engine {

class HeapMemory {
 public:
  /// Without a budget until `limit` sets one.
  HeapMemory() = default;
  /// Gives back every block still allocated.
  ~HeapMemory();
  HeapMemory(const HeapMemory&) = delete;
  HeapMemory& operator=(const HeapMemory&) = delete;

  /// Like malloc, realloc and free, with blocks aligned to 8 bytes; null when
  /// memory ran out or the block would take the bytes held past the budget
  /// (a failed reallocation keeps the block as it was). A reallocation to
  /// size 0 frees the block and gives null.
  [[nodiscard]] void* allocate(std::size_t size) noexcept;
  [[nodiscard]] void* reallocate(void* block, std::size_t size) noexcept;
  void release(void* block) noexcept;

  /// Gives back every block still allocated, and the chunks.
  void releaseAll() noexcept;

  /// From now on holds at most `budget` bytes at once. What is held already
  /// counts too.
  void limit(std::size_t budget) noexcept { budget_.store(budget, std::memory_order_relaxed); }

  /// From any thread, while the engine may be running on its own: from now
  /// on holds no more than it holds now (nor more than the budget), and
  /// gives that bound.
  std::size_t holdNoMore() noexcept;

  /// The bytes taken from the system now; from any thread.
  [[nodiscard]] std::size_t bytesInUse() const noexcept {
    return bytesInUse_.load(std::memory_order_relaxed);
  }

  /// True once an allocation was refused because it would have passed the
  /// budget.
  [[nodiscard]] bool budgetReached() const noexcept { return refusals() > 0; }

  /// How many allocations were refused so far because they would have
  /// passed the budget (the engine may have got the memory on a second try,
  /// after collecting its garbage).
  [[nodiscard]] std::uint64_t refusals() const noexcept {
    return refusals_.load(std::memory_order_relaxed);
  }

  /// The most bytes in use at any time so far.
  [[nodiscard]] std::size_t peakBytesInUse() const noexcept { return peak_; }

  /// The largest block carved from a chunk; larger ones come from malloc.
  static constexpr std::size_t kLargestSmallBlock = 1024 - 8;
  /// The smallest block mapped on its own, its list entry included.
  static constexpr std::size_t kSmallestMappedBlock = std::size_t{128} << 10U;

 private:
  // Every block is preceded by one word: the size of its slot for a small
  // block (a multiple of 16), kLargeTag for a large one from malloc,
  // kMappedTag for one mapped on its own.
  static constexpr std::uint64_t kLargeTag = 1;
  static constexpr std::uint64_t kMappedTag = 2;
  static constexpr std::size_t kSlotUnit = 16;
  static constexpr std::size_t kClasses = (kLargestSmallBlock + 8) / kSlotUnit;

  struct Large {
    Large* previous;
    Large* next;
    std::size_t size;
    std::uint64_t tag;  // kLargeTag or kMappedTag, right before the block
  };
  struct Chunk {
    Chunk* next;
    std::size_t bytes;
  };
  struct FreeSlot {
    FreeSlot* next;
  };

  [[nodiscard]] void* allocateSmall(std::size_t size) noexcept;
  [[nodiscard]] void* allocateLarge(std::size_t size) noexcept;
  [[nodiscard]] bool addChunk() noexcept;
  void releaseSmall(std::uint64_t* tag) noexcept;
  void releaseLarge(Large* large) noexcept;
  [[nodiscard]] void* reallocateLarge(Large* large, std::size_t size) noexcept;
  [[nodiscard]] static std::size_t takenFor(std::size_t size) noexcept;
  [[nodiscard]] static Large* obtain(std::size_t size) noexcept;
  static Large* resize(Large* large, std::size_t size) noexcept;
  static void giveBack(Large* large) noexcept;
  void link(Large* large) noexcept;
  void unlink(Large* large) noexcept;
  void took(std::size_t bytes) noexcept;

  [[nodiscard]] bool fits(std::size_t more) noexcept {
    const std::size_t budget = budget_.load(std::memory_order_relaxed);
    const std::size_t inUse = bytesInUse_.load(std::memory_order_relaxed);
    if (inUse <= budget && more <= budget - inUse) {
      return true;
    }
    refusals_.store(refusals_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    return false;
  }

  // Atomic so that another thread may read what is held and lower the
  // budget while the engine runs; only the engine's thread changes the
  // bytes held (a load and a store, no locked instruction).
  std::atomic<std::size_t> budget_{static_cast<std::size_t>(-1)};
  std::atomic<std::size_t> bytesInUse_{0};
  std::size_t peak_ = 0;
  std::atomic<std::uint64_t> refusals_{0};
  Large* firstLarge_ = nullptr;
  Chunk* chunks_ = nullptr;
  char* bump_ = nullptr;  // the unused rest of the newest chunk
  char* bumpEnd_ = nullptr;
  std::array<FreeSlot*, kClasses> free_{};
};

}  // namespace platform::engine
