// The bound on what a script writes through `console` in one question: the
// programs pass its lines on until their total reaches kConsoleBytes, then
// count the rest instead, and say once, after the question, how many bytes
// they dropped. A script that logs in a loop until its time is up would
// otherwise write gigabytes ahead of its report.
#pragma once

#include <array>
#include <atomic>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace brisling::session {

/// The most bytes of console lines (each with its line feed) one question
/// passes on.
inline constexpr std::size_t kConsoleBytes = std::size_t{1} << 20U;
/// The line that says how much was dropped: these two texts round the count
/// of bytes.
inline constexpr std::string_view kConsoleDroppedBefore =
    "console lines past 1 MiB (1048576 bytes) dropped: ";
inline constexpr std::string_view kConsoleDroppedAfter = " bytes";

/// Counts one question's console lines against kConsoleBytes. The engine's
/// thread adds lines while the asking thread waits; an engine given up at
/// its time bound may still add some after the question ended, and they
/// count towards the next.
class ConsoleBound {
 public:
  /// Room for the note and its line feed: both texts and the longest count.
  static constexpr std::size_t kNoteSize =
      kConsoleDroppedBefore.size() + 20 + kConsoleDroppedAfter.size() + 1;
  using Note = std::array<char, kNoteSize>;

  explicit ConsoleBound(std::size_t limit = kConsoleBytes) : limit_(limit) {}

  /// True when a line of `bytes` bytes (its line feed counted) is to be
  /// written: it still fits, and no line before it in the question was
  /// dropped, so that what is written is the question's first lines in
  /// order. Otherwise it is counted as dropped.
  bool admit(std::size_t bytes) {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (dropped_.load(std::memory_order_relaxed) == 0 && bytes <= limit_ - written_) {
      written_ += bytes;
      return true;
    }
    dropped_.fetch_add(bytes, std::memory_order_relaxed);
    return false;
  }

  /// The line (without its line feed) that says how many bytes the question
  /// dropped, when it dropped any; the next question starts afresh.
  std::optional<std::string> finish() {
    const std::lock_guard<std::mutex> lock(mutex_);
    written_ = 0;
    const std::uint64_t dropped = dropped_.exchange(0, std::memory_order_relaxed);
    if (dropped == 0) {
      return std::nullopt;
    }
    Note note{};
    return std::string(note.data(), writeNote(note, dropped) - 1);
  }

  /// The note for what the question dropped so far, with its line feed,
  /// written into `note`; its length, 0 when nothing was dropped. It only
  /// reads an atomic and writes into `note`, so a signal handler may call it.
  std::size_t noteSoFar(Note& note) const noexcept {
    const std::uint64_t dropped = dropped_.load(std::memory_order_relaxed);
    return dropped == 0 ? 0 : writeNote(note, dropped);
  }

 private:
  static std::size_t writeNote(Note& note, std::uint64_t dropped) noexcept {
    char* at = note.data();
    for (const char c : kConsoleDroppedBefore) {
      *at++ = c;
    }
    at = std::to_chars(at, note.data() + note.size(), dropped).ptr;
    for (const char c : kConsoleDroppedAfter) {
      *at++ = c;
    }
    *at++ = '\n';
    return static_cast<std::size_t>(at - note.data());
  }

  const std::size_t limit_;
  std::mutex mutex_;
  std::size_t written_ = 0;
  std::atomic<std::uint64_t> dropped_{0};
};

}  // namespace brisling::session
