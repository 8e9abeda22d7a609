// Files kept between runs in a directory of the running user's own. What is
// kept there decides where a host's traffic goes (a script, or the compiled
// form of one), so nothing is used that anyone else could have written, and
// no reader ever sees a file half-written.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace platform::store {

/// A descriptor closed when it goes out of scope.
class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  ~Descriptor();
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Descriptor& operator=(Descriptor&& other) noexcept;
  [[nodiscard]] int get() const { return fd_; }
  [[nodiscard]] bool valid() const { return fd_ >= 0; }

 private:
  int fd_;
};

/// True when `st` is owned by the running user and no one else may write it.
[[nodiscard]] bool ownOnly(const struct stat& st);

/// The directory at `path`, opened; it and any directory missing along the
/// path are made for the running user alone (mode 0700). Invalid when it
/// cannot be made or opened, or is not a directory of the running user's own
/// that no one else may write.
[[nodiscard]] Descriptor openDirectory(const std::string& path);

/// As `openDirectory`, for `name` inside the open directory `dir`.
[[nodiscard]] Descriptor openSubdirectory(int dir, const std::string& name);

/// What reading a kept file found.
enum class Found : std::uint8_t {
  none,     // no such file, one larger than asked for, or one that could not be read whole
  whole,    // the whole file
  refused,  // a file that must not be used: not a regular file of the user's own alone
};

struct Read {
  Found found = Found::none;
  std::string text;
};

/// Reads the file `name` of `dir` whole, when it is at most `limit` bytes.
/// A symbolic link is refused; so is a file that is not the running user's
/// own, or that others may write.
[[nodiscard]] Read readFile(int dir, const std::string& name, std::size_t limit);

/// Writes `text` as the file `name` of `dir` (mode 0600): into a file of its
/// own first, renamed into place once whole, so that no reader ever sees
/// half of it and many writers at once leave one of theirs. False when it
/// could not be written; nothing is then left behind.
bool writeFile(int dir, const std::string& name, std::string_view text);

/// The name `writeFile` gives its file while it writes `name`: it starts
/// with "." and ends with ".tmp".
[[nodiscard]] bool isTemporaryName(std::string_view name);

}  // namespace platform::store
