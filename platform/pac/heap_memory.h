// The engine's memory. Every block the engine allocates is kept on a list, so
// that a heap left inconsistent by a fault can still be given back whole
// without walking its own structures. The blocks held at once are bounded by
// a budget: past it, allocations fail as if memory had run out, and the
// engine reports that to the script as an error.
#pragma once

#include <cstddef>

namespace platform::pac {

class HeapMemory {
 public:
  /// Without a budget until `limit` sets one.
  HeapMemory() = default;
  /// Frees every block still allocated.
  ~HeapMemory();
  HeapMemory(const HeapMemory&) = delete;
  HeapMemory& operator=(const HeapMemory&) = delete;

  /// Like malloc, realloc and free; null when memory ran out or the block
  /// would take the bytes in use past the budget (a failed reallocation
  /// keeps the block as it was). A reallocation to size 0 frees the block
  /// and gives null.
  [[nodiscard]] void* allocate(std::size_t size) noexcept;
  [[nodiscard]] void* reallocate(void* block, std::size_t size) noexcept;
  void release(void* block) noexcept;

  /// Frees every block still allocated.
  void releaseAll() noexcept;

  /// From now on holds at most `budget` bytes at once, counting each block's
  /// size and the list entry kept with it. Blocks held already count too.
  void limit(std::size_t budget) noexcept { budget_ = budget; }

  /// The bytes the engine holds now, list entries included.
  [[nodiscard]] std::size_t bytesInUse() const noexcept { return bytesInUse_; }

  /// The most bytes in use at any time so far.
  [[nodiscard]] std::size_t peakBytesInUse() const noexcept { return peak_; }

 private:
  struct alignas(std::max_align_t) Header {
    Header* previous;
    Header* next;
    std::size_t size;
  };

  void link(Header* header) noexcept;
  void unlink(Header* header) noexcept;

  [[nodiscard]] bool fits(std::size_t more) const noexcept {
    return bytesInUse_ <= budget_ && more <= budget_ - bytesInUse_;
  }

  std::size_t budget_ = static_cast<std::size_t>(-1);
  Header* first_ = nullptr;
  std::size_t bytesInUse_ = 0;
  std::size_t peak_ = 0;
};

}  // namespace platform::pac
