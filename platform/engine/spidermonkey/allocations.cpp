#include "allocations.h"

#include <dlfcn.h>
#include <elf.h>
#include <link.h>
#include <malloc.h>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>

namespace tarnwick::spidermonkey {

namespace {

// ---------------------------------------------------------------------------
// Which engine each block belongs to.
//
// An open-addressed table per shard, keyed by the block's address, holding its
// owner and the bytes charged for it (malloc_usable_size when it was made, so
// the credit is exactly the charge). Its storage comes from our own calls to
// calloc, which never pass through the counting functions.

struct Entry {
  std::uintptr_t address;  // 0: a free slot
  Account* owner;
  std::size_t bytes;
};

struct Shard {
  std::mutex mutex;
  Entry* slots = nullptr;
  std::size_t capacity = 0;  // a power of two, or 0 before the first block
  std::size_t used = 0;
};

constexpr std::size_t kShardBits = 6;
constexpr std::size_t kShards = std::size_t{1} << kShardBits;
constexpr std::size_t kFirstCapacity = 1024;

// Never destroyed: blocks are freed through the table until the very end of
// the process, after every static destructor.
Shard* const shards = new Shard[kShards];

std::uint64_t mix(std::uintptr_t address) noexcept {
  std::uint64_t h = address;
  h ^= h >> 30U;
  h *= 0xbf58476d1ce4e5b9ULL;
  h ^= h >> 27U;
  h *= 0x94d049bb133111ebULL;
  h ^= h >> 31U;
  return h;
}

Shard& shardOf(std::uint64_t hash) noexcept { return shards[hash & (kShards - 1)]; }

std::size_t slotOf(std::uint64_t hash, std::size_t capacity) noexcept {
  return static_cast<std::size_t>(hash >> kShardBits) & (capacity - 1);
}

// Puts an entry into slots known to have room for it; one already there for
// the same address is replaced, and handed back in `replaced` (a block the
// library allocated and our own code freed around the count, whose address
// has come round again).
bool place(Entry* slots, std::size_t capacity, const Entry& entry, Entry& replaced) noexcept {
  std::size_t at = slotOf(mix(entry.address), capacity);
  while (slots[at].address != 0) {
    if (slots[at].address == entry.address) {
      replaced = slots[at];
      slots[at] = entry;
      return true;
    }
    at = (at + 1) & (capacity - 1);
  }
  slots[at] = entry;
  return false;
}

enum class Inserted { kNew, kReplaced, kNoRoom };

Inserted insert(Shard& shard, const Entry& entry, Entry& replaced) noexcept {
  if ((shard.used + 1) * 4 > shard.capacity * 3) {
    const std::size_t capacity = shard.capacity == 0 ? kFirstCapacity : shard.capacity * 2;
    auto* slots = static_cast<Entry*>(std::calloc(capacity, sizeof(Entry)));
    if (slots == nullptr) {
      return Inserted::kNoRoom;
    }
    Entry unused{};
    for (std::size_t i = 0; i < shard.capacity; ++i) {
      if (shard.slots[i].address != 0) {
        place(slots, capacity, shard.slots[i], unused);
      }
    }
    std::free(shard.slots);
    shard.slots = slots;
    shard.capacity = capacity;
  }
  if (place(shard.slots, shard.capacity, entry, replaced)) {
    return Inserted::kReplaced;
  }
  ++shard.used;
  return Inserted::kNew;
}

// Takes the entry of `address` out of the table; false when there is none.
bool take(Shard& shard, std::uintptr_t address, std::uint64_t hash, Entry& out) noexcept {
  if (shard.capacity == 0) {
    return false;
  }
  const std::size_t mask = shard.capacity - 1;
  std::size_t at = slotOf(hash, shard.capacity);
  while (shard.slots[at].address != address) {
    if (shard.slots[at].address == 0) {
      return false;
    }
    at = (at + 1) & mask;
  }
  out = shard.slots[at];
  // Backward-shift deletion: every later entry of the run that may move into
  // the hole does, so a lookup never meets a gap before its own entry.
  std::size_t hole = at;
  std::size_t next = (hole + 1) & mask;
  while (shard.slots[next].address != 0) {
    const std::size_t home = slotOf(mix(shard.slots[next].address), shard.capacity);
    // `next` may fill the hole when its home is not in (hole, next].
    const bool homeAfterHole = ((next - home) & mask) < ((next - hole) & mask);
    if (!homeAfterHole) {
      shard.slots[hole] = shard.slots[next];
      hole = next;
    }
    next = (next + 1) & mask;
  }
  shard.slots[hole].address = 0;
  --shard.used;
  return true;
}

void remember(void* block, Account* owner) noexcept {
  const auto address = reinterpret_cast<std::uintptr_t>(block);
  const std::size_t bytes = malloc_usable_size(block);
  const std::uint64_t hash = mix(address);
  Shard& shard = shardOf(hash);
  Entry replaced{};
  Inserted inserted = Inserted::kNoRoom;
  {
    const std::lock_guard<std::mutex> lock(shard.mutex);
    inserted = insert(shard, Entry{address, owner, bytes}, replaced);
  }
  if (inserted != Inserted::kNoRoom) {
    owner->charge(bytes);
  }
  if (inserted == Inserted::kReplaced && replaced.owner != nullptr) {
    replaced.owner->credit(replaced.bytes);
  }
}

// The entry of `block`, left in the table; false when it is not counted.
bool find(void* block, Entry& entry) noexcept {
  const auto address = reinterpret_cast<std::uintptr_t>(block);
  const std::uint64_t hash = mix(address);
  Shard& shard = shardOf(hash);
  const std::lock_guard<std::mutex> lock(shard.mutex);
  if (shard.capacity == 0) {
    return false;
  }
  for (std::size_t at = slotOf(hash, shard.capacity);; at = (at + 1) & (shard.capacity - 1)) {
    if (shard.slots[at].address == address) {
      entry = shard.slots[at];
      return true;
    }
    if (shard.slots[at].address == 0) {
      return false;
    }
  }
}

// Forgets `block` and credits its owner; false when it was not counted.
bool release(void* block, Entry& entry) noexcept {
  const auto address = reinterpret_cast<std::uintptr_t>(block);
  const std::uint64_t hash = mix(address);
  Shard& shard = shardOf(hash);
  bool found = false;
  {
    const std::lock_guard<std::mutex> lock(shard.mutex);
    found = take(shard, address, hash, entry);
  }
  if (found && entry.owner != nullptr) {
    entry.owner->credit(entry.bytes);
  }
  return found;
}

// ---------------------------------------------------------------------------
// The counting functions.

using MallocFunction = void* (*)(std::size_t);
using CallocFunction = void* (*)(std::size_t, std::size_t);
using ReallocFunction = void* (*)(void*, std::size_t);
using FreeFunction = void (*)(void*);
using MemalignFunction = void* (*)(std::size_t, std::size_t);
using PosixMemalignFunction = int (*)(void**, std::size_t, std::size_t);

// What the library called before: the process's allocator (the C library's,
// or a sanitizer's standing in for it).
struct Allocator {
  MallocFunction malloc = nullptr;
  CallocFunction calloc = nullptr;
  ReallocFunction realloc = nullptr;
  FreeFunction free = nullptr;
  MemalignFunction memalign = nullptr;
  PosixMemalignFunction posixMemalign = nullptr;
};
Allocator underlying;

// The account of the current thread, in a thread-specific key rather than a
// thread_local: the module's own thread-local block would be made, on a
// helper thread, from within a call to malloc, and LeakSanitizer cannot
// follow a block made there (its scan of the threads at exit crashes).
pthread_key_t accountKey;

Account* currentAccount() noexcept {
  return static_cast<Account*>(pthread_getspecific(accountKey));
}

void* countedMalloc(std::size_t size) {
  Account* account = currentAccount();
  if (account == nullptr) {
    return underlying.malloc(size);
  }
  if (!account->admit(size)) {
    errno = ENOMEM;
    return nullptr;
  }
  void* block = underlying.malloc(size);
  if (block != nullptr) {
    remember(block, account);
  }
  return block;
}

void* countedCalloc(std::size_t count, std::size_t size) {
  Account* account = currentAccount();
  if (account == nullptr) {
    return underlying.calloc(count, size);
  }
  std::size_t bytes = 0;
  if (__builtin_mul_overflow(count, size, &bytes) || !account->admit(bytes)) {
    errno = ENOMEM;
    return nullptr;
  }
  void* block = underlying.calloc(count, size);
  if (block != nullptr) {
    remember(block, account);
  }
  return block;
}

void countedFree(void* block) {
  if (block == nullptr) {
    return;
  }
  // Out of the table before the block is given back: another thread may be
  // handed the same address the moment after.
  Entry entry{};
  release(block, entry);
  underlying.free(block);
}

void* countedRealloc(void* block, std::size_t size) {
  if (block == nullptr) {
    return countedMalloc(size);
  }
  Account* const account = currentAccount();
  // The new size is asked for with the old block still counted: malloc may
  // well copy the block, and both are resident until it is done. Only on
  // the owner's own thread (the notification belongs there); elsewhere it
  // is only counted.
  Account* owner = account;
  Entry entry{};
  const bool counted = find(block, entry);
  if (counted) {
    owner = entry.owner;
  }
  if (owner != nullptr && owner == account && !account->admit(size)) {
    errno = ENOMEM;
    return nullptr;
  }
  release(block, entry);
  void* moved = underlying.realloc(block, size);
  if (moved == nullptr) {
    if (counted && owner != nullptr && size != 0) {
      remember(block, owner);  // the block stays as it was
    }
    return nullptr;
  }
  if (owner != nullptr) {
    remember(moved, owner);
  }
  return moved;
}

void* countedMemalign(std::size_t alignment, std::size_t size) {
  Account* account = currentAccount();
  if (account == nullptr) {
    return underlying.memalign(alignment, size);
  }
  if (!account->admit(size)) {
    errno = ENOMEM;
    return nullptr;
  }
  void* block = underlying.memalign(alignment, size);
  if (block != nullptr) {
    remember(block, account);
  }
  return block;
}

int countedPosixMemalign(void** out, std::size_t alignment, std::size_t size) {
  Account* account = currentAccount();
  if (account == nullptr) {
    return underlying.posixMemalign(out, alignment, size);
  }
  if (!account->admit(size)) {
    return ENOMEM;
  }
  const int failed = underlying.posixMemalign(out, alignment, size);
  if (failed == 0) {
    remember(*out, account);
  }
  return failed;
}

// ---------------------------------------------------------------------------
// Pointing the library's imports at the counting functions.

struct Hook {
  const char* name;
  void* replacement;
  void** underlying;
};

#if defined(__x86_64__)
constexpr std::uint32_t kJumpSlot = R_X86_64_JUMP_SLOT;
constexpr std::uint32_t kGlobalData = R_X86_64_GLOB_DAT;
#define TARNWICK_CAN_HOOK 1
#elif defined(__aarch64__)
constexpr std::uint32_t kJumpSlot = R_AARCH64_JUMP_SLOT;
constexpr std::uint32_t kGlobalData = R_AARCH64_GLOB_DAT;
#define TARNWICK_CAN_HOOK 1
#endif

#if defined(TARNWICK_CAN_HOOK)

// The loader's tables give addresses as integers.
// NOLINTBEGIN(performance-no-int-to-ptr)

struct Library {
  const void* anyFunction = nullptr;
  const dl_phdr_info* found = nullptr;
  ElfW(Addr) base = 0;
  const ElfW(Phdr) * phdr = nullptr;
  ElfW(Half) phnum = 0;
};

int findLibrary(dl_phdr_info* info, std::size_t /*size*/, void* data) {
  auto* library = static_cast<Library*>(data);
  const auto address = reinterpret_cast<ElfW(Addr)>(library->anyFunction);
  for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& segment = info->dlpi_phdr[i];
    const ElfW(Addr) start = info->dlpi_addr + segment.p_vaddr;
    if (segment.p_type == PT_LOAD && address >= start && address < start + segment.p_memsz) {
      library->base = info->dlpi_addr;
      library->phdr = info->dlpi_phdr;
      library->phnum = info->dlpi_phnum;
      return 1;
    }
  }
  return 0;
}

// Whether `address` lies in one of the library's own segments (an import not
// yet bound points at the library's own lazy-binding stub).
bool inLibrary(const Library& library, ElfW(Addr) address) {
  for (ElfW(Half) i = 0; i < library.phnum; ++i) {
    const ElfW(Phdr)& segment = library.phdr[i];
    const ElfW(Addr) start = library.base + segment.p_vaddr;
    if (segment.p_type == PT_LOAD && address >= start && address < start + segment.p_memsz) {
      return true;
    }
  }
  return false;
}

// Writes one slot of the library's table of imports, which its loader may
// have made read-only after binding (RELRO).
bool writeSlot(void** slot, void* value) {
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(slot) & ~(page - 1);
  void* const first = reinterpret_cast<void*>(start);
  if (mprotect(first, page, PROT_READ | PROT_WRITE) != 0) {
    return false;
  }
  __atomic_store_n(slot, value, __ATOMIC_RELEASE);
  return true;
}

bool inRelro(const Library& library, std::uintptr_t address) {
  for (ElfW(Half) i = 0; i < library.phnum; ++i) {
    const ElfW(Phdr)& segment = library.phdr[i];
    const ElfW(Addr) start = library.base + segment.p_vaddr;
    if (segment.p_type == PT_GNU_RELRO && address >= start && address < start + segment.p_memsz) {
      return true;
    }
  }
  return false;
}

bool hookLibrary(const void* anyFunction, std::string& why) {
  Library library;
  library.anyFunction = anyFunction;
  if (dl_iterate_phdr(findLibrary, &library) == 0) {
    why = "the engine's library is not among the loaded objects";
    return false;
  }
  const ElfW(Dyn)* dynamic = nullptr;
  for (ElfW(Half) i = 0; i < library.phnum; ++i) {
    if (library.phdr[i].p_type == PT_DYNAMIC) {
      dynamic = reinterpret_cast<const ElfW(Dyn)*>(library.base + library.phdr[i].p_vaddr);
    }
  }
  if (dynamic == nullptr) {
    why = "the engine's library has no dynamic section";
    return false;
  }
  // The loader relocates most pointers of the dynamic section in place; one
  // below the load address is still relative to it.
  auto pointer = [&library](ElfW(Addr) value) {
    return value < library.base ? value + library.base : value;
  };
  const ElfW(Sym)* symbols = nullptr;
  const char* names = nullptr;
  std::array<std::pair<const ElfW(Rela)*, std::size_t>, 2> tables{};
  for (const ElfW(Dyn)* entry = dynamic; entry->d_tag != DT_NULL; ++entry) {
    switch (entry->d_tag) {
      case DT_SYMTAB:
        symbols = reinterpret_cast<const ElfW(Sym)*>(pointer(entry->d_un.d_ptr));
        break;
      case DT_STRTAB:
        names = reinterpret_cast<const char*>(pointer(entry->d_un.d_ptr));
        break;
      case DT_JMPREL:
        tables[0].first = reinterpret_cast<const ElfW(Rela)*>(pointer(entry->d_un.d_ptr));
        break;
      case DT_PLTRELSZ:
        tables[0].second = entry->d_un.d_val / sizeof(ElfW(Rela));
        break;
      case DT_RELA:
        tables[1].first = reinterpret_cast<const ElfW(Rela)*>(pointer(entry->d_un.d_ptr));
        break;
      case DT_RELASZ:
        tables[1].second = entry->d_un.d_val / sizeof(ElfW(Rela));
        break;
      default:
        break;
    }
  }
  if (symbols == nullptr || names == nullptr || tables[0].first == nullptr) {
    why = "the engine's library has no table of imported functions";
    return false;
  }

  const std::array<Hook, 6> hooks{{
      {"malloc", reinterpret_cast<void*>(&countedMalloc),
       reinterpret_cast<void**>(&underlying.malloc)},
      {"calloc", reinterpret_cast<void*>(&countedCalloc),
       reinterpret_cast<void**>(&underlying.calloc)},
      {"realloc", reinterpret_cast<void*>(&countedRealloc),
       reinterpret_cast<void**>(&underlying.realloc)},
      {"free", reinterpret_cast<void*>(&countedFree), reinterpret_cast<void**>(&underlying.free)},
      {"memalign", reinterpret_cast<void*>(&countedMemalign),
       reinterpret_cast<void**>(&underlying.memalign)},
      {"posix_memalign", reinterpret_cast<void*>(&countedPosixMemalign),
       reinterpret_cast<void**>(&underlying.posixMemalign)},
  }};
  // The functions the library would bind to: the first definitions in the
  // process's global scope. A slot already bound names its own.
  for (const Hook& hook : hooks) {
    *hook.underlying = dlsym(RTLD_DEFAULT, hook.name);
    if (*hook.underlying == nullptr) {
      why = std::string("the process has no ") + hook.name;
      return false;
    }
  }
  struct Slot {
    void** address;
    const Hook* hook;
  };
  std::array<Slot, 64> slots{};
  std::size_t slotCount = 0;
  for (const auto& [relocations, count] : tables) {
    for (std::size_t i = 0; relocations != nullptr && i < count; ++i) {
      const ElfW(Rela)& relocation = relocations[i];
      const auto type = static_cast<std::uint32_t>(ELF64_R_TYPE(relocation.r_info));
      if (type != kJumpSlot && type != kGlobalData) {
        continue;
      }
      const char* name = names + symbols[ELF64_R_SYM(relocation.r_info)].st_name;
      for (const Hook& hook : hooks) {
        if (std::strcmp(name, hook.name) == 0 && slotCount < slots.size()) {
          slots[slotCount++] =
              Slot{reinterpret_cast<void**>(library.base + relocation.r_offset), &hook};
        }
      }
    }
  }
  if (slotCount == 0) {
    why = "the engine's library imports no allocation function to count";
    return false;
  }
  for (std::size_t i = 0; i < slotCount; ++i) {
    void* bound = __atomic_load_n(slots[i].address, __ATOMIC_ACQUIRE);
    if (bound != nullptr && !inLibrary(library, reinterpret_cast<ElfW(Addr)>(bound))) {
      *slots[i].hook->underlying = bound;
    }
  }
  for (std::size_t i = 0; i < slotCount; ++i) {
    const auto address = reinterpret_cast<std::uintptr_t>(slots[i].address);
    if (!writeSlot(slots[i].address, slots[i].hook->replacement)) {
      why = std::string("the engine's import of ") + slots[i].hook->name +
            " cannot be changed: " + std::strerror(errno);
      return false;
    }
    if (inRelro(library, address)) {
      const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
      mprotect(reinterpret_cast<void*>(address & ~(page - 1)), page, PROT_READ);
    }
  }
  return true;
}

// NOLINTEND(performance-no-int-to-ptr)

#else

bool hookLibrary(const void* /*anyFunction*/, std::string& why) {
  why = "counting the engine's allocations is not supported on this processor";
  return false;
}

#endif

}  // namespace

Account::Account(std::size_t budget, Notify notify, void* context) noexcept
    : budget_(static_cast<std::int64_t>(std::min<std::size_t>(budget, std::size_t{1} << 62U))),
      // An eighth of the budget, at least 8 MiB: enough for the engine's
      // own work up to the next check of the script.
      headroom_(std::max<std::int64_t>(budget_.load() / 8, std::int64_t{8} << 20U)),
      notify_(notify),
      context_(context) {}

bool Account::admit(std::size_t bytes) noexcept {
  if (!bounded_.load(std::memory_order_relaxed) ||
      collecting_.load(std::memory_order_relaxed) > 0) {
    return true;
  }
  constexpr std::size_t kLargeBlock = std::size_t{64} << 10U;
  const auto asked = static_cast<std::int64_t>(std::min<std::size_t>(bytes, SIZE_MAX / 4));
  const std::int64_t held = held_.load(std::memory_order_relaxed);
  const std::int64_t after = held + collectedHeap_.load(std::memory_order_relaxed) + asked;
  const std::int64_t budget = budget_.load(std::memory_order_relaxed);
  if (after > budget) {
    if (!exceeded_.exchange(true)) {
      notify_(context_);
    }
    return after <= (bytes >= kLargeBlock ? budget + headroom_ : 2 * budget);
  }
  if (held + asked >= nextNotice_) {
    nextNotice_ = held + asked + kSampleStep;
    notify_(context_);
  }
  return true;
}

void Account::credit(std::size_t bytes) noexcept {
  held_.fetch_sub(static_cast<std::int64_t>(bytes));
  constexpr std::size_t kLargeFreed = std::size_t{1} << 20U;
  if (bytes >= kLargeFreed &&
      largeFreed_.fetch_add(static_cast<std::int64_t>(bytes)) + static_cast<std::int64_t>(bytes) >=
          headroom_) {
    largeFreed_.store(0);
    if (!trimWanted_.exchange(true)) {
      notify_(context_);  // asks for the engine's interrupt check: safe from any thread
    }
  }
}

std::size_t Account::holdNoMore() noexcept {
  const std::int64_t holding = static_cast<std::int64_t>(held()) + collectedHeap_.load();
  std::int64_t budget = budget_.load();
  while (holding < budget && !budget_.compare_exchange_weak(budget, holding)) {
  }
  notify_(context_);  // the script is checked, and stopped, soon
  return static_cast<std::size_t>(holding);
}

std::size_t Account::held() const noexcept {
  return static_cast<std::size_t>(std::max<std::int64_t>(held_.load(), 0));
}

void Account::rearm() noexcept {
  exceeded_.store(false);
  nextNotice_ = held_.load() + kSampleStep;
}

bool countAllocations(const void* anyFunction, std::string& why) noexcept {
  try {
    if (pthread_key_create(&accountKey, nullptr) != 0) {
      why = "no thread-specific key is left";
      return false;
    }
    return hookLibrary(anyFunction, why);
  } catch (...) {
    why = "counting the engine's allocations failed";
    return false;
  }
}

Account* chargeTo(Account* account) noexcept {
  Account* previous = currentAccount();
  pthread_setspecific(accountKey, account);
  return previous;
}

void forget(const Account* account) noexcept {
  for (std::size_t i = 0; i < kShards; ++i) {
    Shard& shard = shards[i];
    const std::lock_guard<std::mutex> lock(shard.mutex);
    for (std::size_t at = 0; at < shard.capacity; ++at) {
      if (shard.slots[at].address != 0 && shard.slots[at].owner == account) {
        shard.slots[at].owner = nullptr;
      }
    }
  }
}

}  // namespace tarnwick::spidermonkey
