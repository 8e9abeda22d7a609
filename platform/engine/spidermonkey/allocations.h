// What each SpiderMonkey engine holds of the C heap, and the bound on it.
//
// SpiderMonkey bounds its own garbage-collected heap (JSGC_MAX_BYTES), but
// not the malloc'd memory hung off it: the characters of strings, the
// elements of arrays, the buffers a join or a concatenation grows. A script
// that builds one large string passes any budget without the collector ever
// seeing it. So the library's calls to malloc and its kin are routed through
// counting functions here (its entries in its own table of imported functions
// are pointed at them), and every block is charged to the engine whose thread
// allocated it.
//
// A block may be freed on another thread than the one that allocated it: the
// engine's helper threads sweep and free in the background. So each block's
// owner is remembered beside its address, in a table of its own, and a free
// credits the owner found there, on whatever thread. Blocks allocated where
// no engine is at work (a helper thread) are not charged, nor their frees
// credited.
//
// The library itself is not compiled against this file: it only ever sees the
// functions it always called, at other addresses.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

namespace tarnwick::spidermonkey {

/// The bytes one engine holds, and its bound.
class Account {
 public:
  /// Called on the engine's thread when the bytes held first pass the budget
  /// in a call, and every `kSampleStep` bytes of growth besides, so that the
  /// engine can stop the script at its next check; and on any thread when a
  /// trim is wanted (`takeTrim`). Must not allocate.
  using Notify = void (*)(void* context);

  /// Bytes of growth between two notifications.
  static constexpr std::int64_t kSampleStep = std::int64_t{8} << 20U;

  Account(std::size_t budget, Notify notify, void* context) noexcept;

  /// Whether `bytes` more may be allocated now. Past the budget the answer
  /// is still yes for a while: the script is stopped at its next check, and
  /// many of the engine's own allocations must not fail (a failure there
  /// ends the process). So a large block is refused once it would take the
  /// total past the budget and a headroom above it; a small one only past
  /// twice the budget, a last stop for a native that allocates without end;
  /// and nothing while the collector runs (its mark stack, the objects it
  /// moves out of the nursery).
  [[nodiscard]] bool admit(std::size_t bytes) noexcept;

  /// The engine's collector starts or ends a slice of work (they may nest:
  /// a nursery collection within a full one).
  void collecting(bool starts) noexcept { collecting_.fetch_add(starts ? 1 : -1); }

  void charge(std::size_t bytes) noexcept { held_.fetch_add(static_cast<std::int64_t>(bytes)); }
  /// A block of `bytes` was freed (or moved by realloc), on any thread.
  void credit(std::size_t bytes) noexcept;

  /// True, once, when large blocks of some eighth of the budget were freed
  /// since the last time: what malloc keeps of them should be given back.
  /// malloc maps a large block of its own only up to a threshold that rises
  /// with each mapped block it sees freed (up to 32 MiB); below it the block
  /// comes from the arena, where it stays resident after it is freed, and a
  /// buffer that grows by steps leaves each of its old sizes there.
  [[nodiscard]] bool takeTrim() noexcept { return trimWanted_.exchange(false); }

  /// The malloc'd bytes held now (never below 0: a block allocated before the
  /// accounting started may be credited without having been charged).
  [[nodiscard]] std::size_t held() const noexcept;
  /// What the garbage-collected heap held when last asked; counted against
  /// the same budget.
  void setCollectedHeap(std::size_t bytes) noexcept {
    collectedHeap_.store(static_cast<std::int64_t>(bytes));
  }
  [[nodiscard]] std::size_t collectedHeap() const noexcept {
    return static_cast<std::size_t>(collectedHeap_.load());
  }

  /// True once the budget was passed since the last `rearm`.
  [[nodiscard]] bool exceeded() const noexcept { return exceeded_.load(); }
  /// Forgets that the budget was passed (a new call, or a collection that
  /// brought the total back under it): the next passing notifies again.
  void rearm() noexcept;

  /// From any thread: from now on the budget is what is held now, when
  /// that is less; gives what is held now.
  std::size_t holdNoMore() noexcept;

  /// Refuses nothing from now on (the engine is being destroyed, and its
  /// destruction must not fail for want of memory).
  void unbound() noexcept { bounded_.store(false); }

 private:
  std::atomic<std::int64_t> budget_;
  std::int64_t headroom_;
  Notify notify_;
  void* context_;
  std::atomic<std::int64_t> held_{0};
  std::atomic<std::int64_t> collectedHeap_{0};
  std::int64_t nextNotice_ = 0;  // on the engine's thread alone
  std::atomic<bool> exceeded_{false};
  std::atomic<bool> bounded_{true};
  std::atomic<int> collecting_{0};
  std::atomic<std::int64_t> largeFreed_{0};
  std::atomic<bool> trimWanted_{false};
};

/// Points the library's malloc, calloc, realloc, free, memalign and
/// posix_memalign at the counting ones. `anyFunction` is the address of any
/// function of the library (it tells which loaded object to change). Once per
/// process, before the library allocates for an engine; false, with `why`,
/// where it cannot be done (then nothing is counted).
bool countAllocations(const void* anyFunction, std::string& why) noexcept;

/// The account the current thread's allocations are charged to from now on;
/// null for none. Returns the one it replaces.
Account* chargeTo(Account* account) noexcept;

/// Forgets `account`: blocks still charged to it are credited to nobody when
/// freed. Call once the engine's context is destroyed, before the account is.
void forget(const Account* account) noexcept;

}  // namespace tarnwick::spidermonkey
