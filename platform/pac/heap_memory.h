// The engine's memory. Every block the engine allocates is kept on a list, so
// that a heap left inconsistent by a fault can still be given back whole
// without walking its own structures. This is also where a budget on the
// engine's memory would be kept.
#pragma once

#include <cstddef>

namespace platform::pac {

class HeapMemory {
 public:
  HeapMemory() = default;
  /// Frees every block still allocated.
  ~HeapMemory();
  HeapMemory(const HeapMemory&) = delete;
  HeapMemory& operator=(const HeapMemory&) = delete;

  /// Like malloc, realloc and free; null when memory ran out. A reallocation
  /// to size 0 frees the block and gives null.
  [[nodiscard]] void* allocate(std::size_t size) noexcept;
  [[nodiscard]] void* reallocate(void* block, std::size_t size) noexcept;
  void release(void* block) noexcept;

  /// Frees every block still allocated.
  void releaseAll() noexcept;

  /// The bytes the engine holds now (block sizes as asked for).
  [[nodiscard]] std::size_t bytesInUse() const noexcept { return bytesInUse_; }

 private:
  struct alignas(std::max_align_t) Header {
    Header* previous;
    Header* next;
    std::size_t size;
  };

  void link(Header* header) noexcept;
  void unlink(Header* header) noexcept;

  Header* first_ = nullptr;
  std::size_t bytesInUse_ = 0;
};

}  // namespace platform::pac
