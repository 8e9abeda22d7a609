#include "platform/engine/duktape/heap_memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TARNWICK_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define TARNWICK_ASAN 1
#endif

#if defined(TARNWICK_ASAN)
#include <sanitizer/asan_interface.h>
#include <sanitizer/lsan_interface.h>
// Free slots, the unused rest of a chunk and every slot's tag and padding
// are poisoned, so the sanitizer still sees the engine overrun a block.
#define POISON(address, bytes) ASAN_POISON_MEMORY_REGION((address), (bytes))
#define UNPOISON(address, bytes) ASAN_UNPOISON_MEMORY_REGION((address), (bytes))
// A block mapped on its own holds pointers to others (the list of large
// blocks runs through it), so the leak checker reads it as it reads the heap.
#define HEAP_REGION_MAPPED(address, bytes) __lsan_register_root_region((address), (bytes))
#define HEAP_REGION_UNMAPPED(address, bytes) __lsan_unregister_root_region((address), (bytes))
#else
#define POISON(address, bytes) static_cast<void>(0)
#define UNPOISON(address, bytes) static_cast<void>(0)
#define HEAP_REGION_MAPPED(address, bytes) static_cast<void>(0)
#define HEAP_REGION_UNMAPPED(address, bytes) static_cast<void>(0)
#endif

namespace platform::engine {

namespace {

constexpr std::size_t kLargestBlock = std::numeric_limits<std::size_t>::max() / 2;
constexpr std::size_t kChunkBytes = std::size_t{64} << 10U;
constexpr std::size_t kTagBytes = sizeof(std::uint64_t);

// A chunk is handed out from its start to its end before the next one is
// mapped, so nearly all of its pages get used. Where the system can, they are
// all backed at once: one call for the sixteen pages costs about half of
// sixteen first-touch faults (on the virtual machines we measure on, about
// 5 against 10 µs a page), and a fresh engine heap fills two chunks.
#if defined(MAP_POPULATE)
constexpr int kChunkFlags = MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE;
#else
constexpr int kChunkFlags = MAP_PRIVATE | MAP_ANONYMOUS;
#endif

// The slot of a small block of `size` bytes: the block and its tag, in
// units of 16 bytes, so that every block is aligned to 8.
constexpr std::size_t slotFor(std::size_t size) {
  return (size + kTagBytes + 15U) & ~std::size_t{15};
}

std::size_t pageBytes() {
  static const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  return page;
}

}  // namespace

// What a large block of `size` bytes takes from the system: with its list
// entry, and in whole pages when it is mapped on its own.
std::size_t HeapMemory::takenFor(std::size_t size) noexcept {
  const std::size_t bytes = sizeof(Large) + size;
  if (bytes < kSmallestMappedBlock) {
    return bytes;
  }
  const std::size_t page = pageBytes();
  return (bytes + page - 1) / page * page;
}

HeapMemory::Large* HeapMemory::obtain(std::size_t size) noexcept {
  Large* large = nullptr;
  if (sizeof(Large) + size < kSmallestMappedBlock) {
    large = static_cast<Large*>(std::malloc(sizeof(Large) + size));
    if (large == nullptr) {
      return nullptr;
    }
    large->tag = kLargeTag;
  } else {
    void* mapped =
        mmap(nullptr, takenFor(size), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) {
      return nullptr;
    }
    HEAP_REGION_MAPPED(mapped, takenFor(size));
    large = static_cast<Large*>(mapped);
    large->tag = kMappedTag;
  }
  large->size = size;
  return large;
}

void HeapMemory::giveBack(Large* large) noexcept {
  if (large->tag == kMappedTag) {
    HEAP_REGION_UNMAPPED(large, takenFor(large->size));
    munmap(large, takenFor(large->size));
  } else {
    std::free(large);
  }
}

HeapMemory::Large* HeapMemory::resize(Large* large, std::size_t size) noexcept {
  const bool mapped = large->tag == kMappedTag;
  const bool toBeMapped = sizeof(Large) + size >= kSmallestMappedBlock;
  if (!mapped && !toBeMapped) {
    auto* moved = static_cast<Large*>(std::realloc(large, sizeof(Large) + size));
    if (moved != nullptr) {
      moved->size = size;
    }
    return moved;
  }
#if defined(MREMAP_MAYMOVE)
  // The pages move without being copied.
  if (mapped && toBeMapped) {
    HEAP_REGION_UNMAPPED(large, takenFor(large->size));
    void* moved = mremap(large, takenFor(large->size), takenFor(size), MREMAP_MAYMOVE);
    if (moved == MAP_FAILED) {
      HEAP_REGION_MAPPED(large, takenFor(large->size));
      return nullptr;
    }
    HEAP_REGION_MAPPED(moved, takenFor(size));
    auto* resized = static_cast<Large*>(moved);
    resized->size = size;
    return resized;
  }
#endif
  Large* moved = obtain(size);
  if (moved == nullptr) {
    return nullptr;
  }
  std::memcpy(moved + 1, large + 1, std::min(size, large->size));
  giveBack(large);
  return moved;
}

HeapMemory::~HeapMemory() { releaseAll(); }

void HeapMemory::took(std::size_t bytes) noexcept {
  const std::size_t inUse = bytesInUse_.load(std::memory_order_relaxed) + bytes;
  bytesInUse_.store(inUse, std::memory_order_relaxed);
  if (inUse > peak_) {
    peak_ = inUse;
  }
}

std::size_t HeapMemory::holdNoMore() noexcept {
  const std::size_t held = bytesInUse_.load(std::memory_order_relaxed);
  std::size_t budget = budget_.load(std::memory_order_relaxed);
  while (held < budget && !budget_.compare_exchange_weak(budget, held, std::memory_order_relaxed)) {
  }
  return std::min(held, budget);
}

bool HeapMemory::addChunk() noexcept {
  if (!fits(kChunkBytes)) {
    return false;
  }
  void* mapped = mmap(nullptr, kChunkBytes, PROT_READ | PROT_WRITE, kChunkFlags, -1, 0);
  if (mapped == MAP_FAILED) {
    return false;
  }
  auto* chunk = static_cast<Chunk*>(mapped);
  chunk->next = chunks_;
  chunk->bytes = kChunkBytes;
  chunks_ = chunk;
  took(kChunkBytes);
  // Slots start on 16-byte boundaries, each with its tag in its first word.
  bump_ = static_cast<char*>(mapped) + sizeof(Chunk);
  bumpEnd_ = static_cast<char*>(mapped) + kChunkBytes;
  POISON(bump_, static_cast<std::size_t>(bumpEnd_ - bump_));
  return true;
}

void* HeapMemory::allocateSmall(std::size_t size) noexcept {
  const std::size_t slot = slotFor(size);
  const std::size_t index = slot / kSlotUnit - 1;
  char* start = nullptr;
  if (FreeSlot* reused = free_[index]) {
    UNPOISON(reused, slot);
    free_[index] = reused->next;
    start = reinterpret_cast<char*>(reused);
  } else {
    if (static_cast<std::size_t>(bumpEnd_ - bump_) < slot && !addChunk()) {
      return nullptr;
    }
    start = bump_;
    bump_ += slot;
  }
  // The tag and the block are usable; the padding after the block is not.
  POISON(start, slot);
  UNPOISON(start, kTagBytes + size);
  auto* tag = reinterpret_cast<std::uint64_t*>(start);
  *tag = slot;
  return start + kTagBytes;
}

void HeapMemory::releaseSmall(std::uint64_t* tag) noexcept {
  const std::size_t slot = *tag;
  auto* freed = reinterpret_cast<FreeSlot*>(tag);
  const std::size_t index = slot / kSlotUnit - 1;
  freed->next = free_[index];
  free_[index] = freed;
  POISON(freed, slot);
}

void HeapMemory::link(Large* large) noexcept {
  large->previous = nullptr;
  large->next = firstLarge_;
  if (firstLarge_ != nullptr) {
    firstLarge_->previous = large;
  }
  firstLarge_ = large;
  took(takenFor(large->size));
}

void HeapMemory::unlink(Large* large) noexcept {
  if (large->previous != nullptr) {
    large->previous->next = large->next;
  } else {
    firstLarge_ = large->next;
  }
  if (large->next != nullptr) {
    large->next->previous = large->previous;
  }
  bytesInUse_.store(bytesInUse_.load(std::memory_order_relaxed) - takenFor(large->size),
                    std::memory_order_relaxed);
}

void* HeapMemory::allocateLarge(std::size_t size) noexcept {
  if (size > kLargestBlock || !fits(takenFor(size))) {
    return nullptr;
  }
  Large* large = obtain(size);
  if (large == nullptr) {
    return nullptr;
  }
  link(large);
  return large + 1;
}

void HeapMemory::releaseLarge(Large* large) noexcept {
  unlink(large);
  giveBack(large);
}

void* HeapMemory::reallocateLarge(Large* large, std::size_t size) noexcept {
  if (size > kLargestBlock) {
    return nullptr;
  }
  const std::size_t before = takenFor(large->size);
  const std::size_t after = takenFor(size);
  if (after > before && !fits(after - before)) {
    return nullptr;
  }
  // Off the list while it may move; back on whatever happens.
  unlink(large);
  Large* moved = resize(large, size);
  if (moved == nullptr) {
    link(large);
    return nullptr;
  }
  link(moved);
  return moved + 1;
}

void* HeapMemory::allocate(std::size_t size) noexcept {
  if (size <= kLargestSmallBlock) {
    return allocateSmall(size);
  }
  return allocateLarge(size);
}

void* HeapMemory::reallocate(void* block, std::size_t size) noexcept {
  if (block == nullptr) {
    return allocate(size);
  }
  if (size == 0) {
    release(block);
    return nullptr;
  }
  auto* tag = static_cast<std::uint64_t*>(block) - 1;
  if (*tag == kLargeTag || *tag == kMappedTag) {
    Large* large = reinterpret_cast<Large*>(tag + 1) - 1;
    if (size <= kLargestSmallBlock) {
      // Shrunk into a slot: moved, so the large block can go.
      void* moved = allocateSmall(size);
      if (moved == nullptr) {
        return nullptr;
      }
      std::memcpy(moved, block, size);
      releaseLarge(large);
      return moved;
    }
    return reallocateLarge(large, size);
  }
  const std::size_t slot = *tag;
  if (size <= kLargestSmallBlock && slotFor(size) == slot) {
    POISON(tag, slot);
    UNPOISON(tag, kTagBytes + size);
    return block;
  }
  void* moved = allocate(size);
  if (moved == nullptr) {
    return nullptr;
  }
  // The slot's whole room is copied (its block's own size is not kept),
  // padding included, which the sanitizer must then allow to be read.
  const std::size_t held = slot - kTagBytes;
  UNPOISON(block, held);
  std::memcpy(moved, block, size < held ? size : held);
  releaseSmall(tag);
  return moved;
}

void HeapMemory::release(void* block) noexcept {
  if (block == nullptr) {
    return;
  }
  auto* tag = static_cast<std::uint64_t*>(block) - 1;
  if (*tag == kLargeTag || *tag == kMappedTag) {
    releaseLarge(reinterpret_cast<Large*>(tag + 1) - 1);
  } else {
    releaseSmall(tag);
  }
}

void HeapMemory::releaseAll() noexcept {
  while (firstLarge_ != nullptr) {
    Large* large = firstLarge_;
    firstLarge_ = large->next;
    giveBack(large);
  }
  while (chunks_ != nullptr) {
    Chunk* chunk = chunks_;
    chunks_ = chunk->next;
    UNPOISON(chunk, chunk->bytes);
    munmap(chunk, chunk->bytes);
  }
  free_.fill(nullptr);
  bump_ = nullptr;
  bumpEnd_ = nullptr;
  bytesInUse_.store(0, std::memory_order_relaxed);
}

}  // namespace platform::engine
