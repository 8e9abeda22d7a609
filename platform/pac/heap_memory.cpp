/*
 * Puts a header in front of each malloc block and threads the headers on a doubly linked list, so
 * the pointer handed out sits one header past the real allocation. Allocating, resizing and
 * freeing go through link and unlink, which keep the list, byte count and peak in step. The final
 * sweep walks the list alone, then zeroes the count.
 */
#include "platform/pac/heap_memory.h"

#include <cstdlib>
#include <limits>

namespace platform::pac {

namespace {

// Half the range, so that adding sizeof(Header) to an accepted size cannot wrap round and slip
// past the budget.
constexpr std::size_t kLargestBlock = std::numeric_limits<std::size_t>::max() / 2;

}  // namespace

HeapMemory::~HeapMemory() { releaseAll(); }

void HeapMemory::link(Header* header) noexcept {
  header->previous = nullptr;
  header->next = first_;
  if (first_ != nullptr) {
    first_->previous = header;
  }
  first_ = header;
  bytesInUse_ += sizeof(Header) + header->size;
  if (bytesInUse_ > peak_) {
    peak_ = bytesInUse_;
  }
}

void HeapMemory::unlink(Header* header) noexcept {
  if (header->previous != nullptr) {
    header->previous->next = header->next;
  } else {
    first_ = header->next;
  }
  if (header->next != nullptr) {
    header->next->previous = header->previous;
  }
  bytesInUse_ -= sizeof(Header) + header->size;
}

void* HeapMemory::allocate(std::size_t size) noexcept {
  if (size > kLargestBlock || !fits(sizeof(Header) + size)) {
    return nullptr;
  }
  auto* header = static_cast<Header*>(std::malloc(sizeof(Header) + size));
  if (header == nullptr) {
    return nullptr;
  }
  header->size = size;
  link(header);
  return header + 1;
}

void* HeapMemory::reallocate(void* block, std::size_t size) noexcept {
  if (block == nullptr) {
    return allocate(size);
  }
  if (size == 0) {
    release(block);
    return nullptr;
  }
  Header* header = static_cast<Header*>(block) - 1;
  // Only growth is charged: from 100 to 160 bytes, 60 more must fit, while shrinking passes even
  // over budget.
  if (size > kLargestBlock || (size > header->size && !fits(size - header->size))) {
    return nullptr;
  }
  // Off the list while realloc may move it; back on whatever happens.
  unlink(header);
  auto* moved = static_cast<Header*>(std::realloc(header, sizeof(Header) + size));
  if (moved == nullptr) {
    // The header still holds the old size, so this adds back what unlink took.
    link(header);
    return nullptr;
  }
  moved->size = size;
  link(moved);
  return moved + 1;
}

void HeapMemory::release(void* block) noexcept {
  if (block == nullptr) {
    return;
  }
  Header* header = static_cast<Header*>(block) - 1;
  unlink(header);
  std::free(header);
}

void HeapMemory::releaseAll() noexcept {
  while (first_ != nullptr) {
    Header* header = first_;
    // Read before free takes the header away.
    first_ = header->next;
    std::free(header);
  }
  bytesInUse_ = 0;
}

}  // namespace platform::pac
