// Files kept between runs in a directory of the running user's own. What is
// kept there decides where a host's traffic goes (a script, or the compiled
// form of one), so nothing is used that anyone else could have written, and
// no reader ever sees a file half-written.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <optional>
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

/// The directory at `path`, opened; made for the running user alone (mode
/// 0700) when it is missing, but never the directories above it. Invalid
/// when `path` is not absolute (a relative one would name another directory
/// in every working directory, and `~` means nothing here), when it cannot
/// be made or opened, or when it is not a directory of the running user's
/// own that no one else may write.
[[nodiscard]] Descriptor openDirectory(const std::string& path);

/// As `openDirectory`, for `name` inside the open directory `dir`.
[[nodiscard]] Descriptor openSubdirectory(int dir, const std::string& name);

/// What reading a kept file found.
enum class Found : std::uint8_t {
  none,     // no such file, one larger than asked for, or one that could not be read whole
  whole,    // the whole file
  damaged,  // something other than a file at the name (a FIFO, a socket, a device, a
            // directory): never opened to be read; the next `writeFile` replaces it
  refused,  // a file that must not be used: a symbolic link, or a regular file that is
            // not the user's own alone
};

struct Read {
  Found found = Found::none;
  std::string text;
};

/// Reads the file `name` of `dir` whole, when it is at most `limit` bytes.
/// What is at the name is looked at before it is opened, and opened without
/// waiting (a FIFO would wait for a writer forever): anything but a regular
/// file is damage, never read. A symbolic link is refused; so is a file that
/// is not the running user's own, or that others may write.
[[nodiscard]] Read readFile(int dir, const std::string& name, std::size_t limit);

/// Writes `text` as the file `name` of `dir` (mode 0600): into a file of its
/// own first, renamed into place once whole, so that no reader ever sees
/// half of it and many writers at once leave one of theirs. Whatever was at
/// the name is replaced (an empty directory too). False when it could not be
/// written; nothing is then left behind.
bool writeFile(int dir, const std::string& name, std::string_view text);

/// The size of a `key`, in bytes.
inline constexpr std::size_t kKeySize = 32;

/// The secret key kept as the file `name` of `dir`, `kKeySize` random bytes:
/// read when it is there, made (mode 0600) when it is missing. It is made
/// whole under a name of its own and then linked into place, which fails
/// when another process got there first: many processes starting at once
/// all end up with the one key that was linked first. Nothing when the file
/// is not a regular file (a symbolic link, a FIFO), is not the running
/// user's own, has any permission for its group or others, or is not of the
/// key's size; nor when it cannot be made.
[[nodiscard]] std::optional<std::string> key(int dir, const std::string& name);

/// `size` bytes from the system's source of random numbers (getentropy,
/// else /dev/urandom; arc4random_buf on macOS); nothing when there is none.
[[nodiscard]] std::optional<std::string> randomBytes(std::size_t size);

/// The name `writeFile` gives its file while it writes `name`: it starts
/// with "." and ends with ".tmp".
[[nodiscard]] bool isTemporaryName(std::string_view name);

}  // namespace platform::store
