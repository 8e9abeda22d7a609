#include "platform/store/store.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace platform::store {

Descriptor::~Descriptor() {
  if (fd_ >= 0) {
    ::close(fd_);
  }
}

Descriptor& Descriptor::operator=(Descriptor&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) {
      ::close(fd_);
    }
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

bool ownOnly(const struct stat& st) {
  return st.st_uid == ::geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

namespace {

/// `fd`, when it is an open directory of the running user's own alone.
Descriptor checkedDirectory(Descriptor fd) {
  struct stat st {};
  if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISDIR(st.st_mode) || !ownOnly(st)) {
    return Descriptor();
  }
  return fd;
}

}  // namespace

Descriptor openDirectory(const std::string& path) {
  if (path.empty() || path.front() != '/') {
    return Descriptor();
  }
  Descriptor opened(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (opened.valid() || errno != ENOENT) {
    return checkedDirectory(std::move(opened));
  }
  // Only the directory itself is made: a parent that is missing means a
  // setting gone wrong, not a tree of directories to make.
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
    return Descriptor();
  }
  return checkedDirectory(Descriptor(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)));
}

Descriptor openSubdirectory(int dir, const std::string& name) {
  if (::mkdirat(dir, name.c_str(), 0700) != 0 && errno != EEXIST) {
    return Descriptor();
  }
  return checkedDirectory(
      Descriptor(::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)));
}

namespace {

/// A kept file opened to be read, or why it was not.
struct Opened {
  Found found = Found::none;  // `whole`: `fd` is a regular file of the user's own alone
  Descriptor fd;
  struct stat st {};
};

/// Opens the file `name` of `dir` to be read, when it is a regular file of
/// the running user's own that no one else may write. What is at the name is
/// looked at first, so that nothing else is ever opened (opening a FIFO
/// waits for a writer, a device may do anything); and it is opened without
/// waiting, in case something else took the file's place in between.
Opened openKept(int dir, const std::string& name) {
  Opened opened;
  if (::fstatat(dir, name.c_str(), &opened.st, AT_SYMLINK_NOFOLLOW) != 0) {
    opened.found = errno == ENOENT ? Found::none : Found::refused;
    return opened;
  }
  if (S_ISLNK(opened.st.st_mode)) {
    opened.found = Found::refused;
    return opened;
  }
  if (!S_ISREG(opened.st.st_mode)) {
    opened.found = Found::damaged;
    return opened;
  }
  const int fd =
      ::openat(dir, name.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
  // Read before anything else can set it.
  const int openError = errno;
  opened.fd = Descriptor(fd);
  if (!opened.fd.valid()) {
    // Gone, or something else in its place since it was looked at.
    opened.found = openError == ENOENT  ? Found::none
                   : openError == ENXIO ? Found::damaged
                                        : Found::refused;
    return opened;
  }
  const bool stated = ::fstat(opened.fd.get(), &opened.st) == 0;
  if (stated && !S_ISREG(opened.st.st_mode)) {
    opened.found = Found::damaged;
  } else if (!stated || !ownOnly(opened.st)) {
    opened.found = Found::refused;
  } else {
    opened.found = Found::whole;
  }
  if (opened.found != Found::whole) {
    opened.fd = Descriptor();
  }
  return opened;
}

/// Reads up to `size` bytes of `fd` into `text`, which it sizes to what came.
void readUpTo(int fd, std::size_t size, std::string& text) {
  text.resize(size);
  std::size_t got = 0;
  while (got < size) {
    const ssize_t n = ::read(fd, text.data() + got, size - got);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      break;
    }
    got += static_cast<std::size_t>(n);
  }
  text.resize(got);
}

/// The name `writeFile` and `key` write `name` under before it takes its place.
std::string temporaryName(const std::string& name) {
  static std::atomic<unsigned> counter{0};
  return "." + name + "." + std::to_string(::getpid()) + "." +
         std::to_string(counter.fetch_add(1)) + ".tmp";
}

/// Makes the file `name` of `dir` (mode 0600) holding `text`, unlinked
/// again unless whole. Its descriptor is closed before it returns.
bool writeNew(int dir, const std::string& name, std::string_view text) {
  const int fd =
      ::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    return false;
  }
  std::size_t written = 0;
  bool ok = true;
  while (written < text.size()) {
    const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      ok = false;
      break;
    }
    written += static_cast<std::size_t>(n);
  }
  ok = ::close(fd) == 0 && ok;
  if (!ok) {
    ::unlinkat(dir, name.c_str(), 0);
  }
  return ok;
}

}  // namespace

Read readFile(int dir, const std::string& name, std::size_t limit) {
  Read read;
  const Opened opened = openKept(dir, name);
  read.found = opened.found;
  if (opened.found != Found::whole) {
    return read;
  }
  const auto size = static_cast<std::size_t>(std::max<off_t>(opened.st.st_size, 0));
  if (size > limit) {
    read.found = Found::none;
    return read;
  }
  try {
    // A file that shrank while it was read is whatever came; its reader's
    // checks find it cut short. One that grew is read no further.
    readUpTo(opened.fd.get(), size, read.text);
  } catch (...) {
    read.found = Found::none;  // out of memory: as if nothing were kept
    read.text.clear();
  }
  return read;
}

bool writeFile(int dir, const std::string& name, std::string_view text) {
  try {
    const std::string temporary = temporaryName(name);
    if (!writeNew(dir, temporary, text)) {
      return false;
    }
    bool placed = ::renameat(dir, temporary.c_str(), dir, name.c_str()) == 0;
    if (!placed && (errno == EISDIR || errno == ENOTEMPTY || errno == EEXIST)) {
      // A directory where the file belongs is damage too; an empty one goes.
      placed = ::unlinkat(dir, name.c_str(), AT_REMOVEDIR) == 0 &&
               ::renameat(dir, temporary.c_str(), dir, name.c_str()) == 0;
    }
    if (!placed) {
      ::unlinkat(dir, temporary.c_str(), 0);
      return false;
    }
  } catch (...) {
    return false;  // out of memory: the file is simply not kept
  }
  return true;
}

std::optional<std::string> randomBytes(std::size_t size) {
  std::string bytes(size, '\0');
#if defined(__APPLE__)
  ::arc4random_buf(bytes.data(), bytes.size());
  return bytes;
#else
  // getentropy gives at most 256 bytes a call.
  constexpr std::size_t kMostAtOnce = 256;
  bool got = true;
  for (std::size_t at = 0; at < size && got; at += kMostAtOnce) {
    got = ::getentropy(bytes.data() + at, std::min(kMostAtOnce, size - at)) == 0;
  }
  if (got) {
    return bytes;
  }
  // A system without getentropy (ENOSYS on an old kernel) has the device.
  const Descriptor device(::open("/dev/urandom", O_RDONLY | O_NOCTTY | O_CLOEXEC));
  struct stat st {};
  if (!device.valid() || ::fstat(device.get(), &st) != 0 || !S_ISCHR(st.st_mode)) {
    return std::nullopt;
  }
  std::string read;
  readUpTo(device.get(), size, read);
  if (read.size() != size) {
    return std::nullopt;
  }
  return read;
#endif
}

std::optional<std::string> key(int dir, const std::string& name) {
  try {
    for (int attempt = 0; attempt < 2; ++attempt) {
      const Opened opened = openKept(dir, name);
      if (opened.found == Found::none && attempt == 0) {
        // Missing: made whole under a name of its own, then linked into
        // place, which fails when another process linked its key first.
        const std::optional<std::string> made = randomBytes(kKeySize);
        const std::string temporary = temporaryName(name);
        if (!made || !writeNew(dir, temporary, *made)) {
          return std::nullopt;
        }
        const bool linked = ::linkat(dir, temporary.c_str(), dir, name.c_str(), 0) == 0;
        const int linkError = errno;
        ::unlinkat(dir, temporary.c_str(), 0);
        if (!linked && linkError != EEXIST) {
          return std::nullopt;
        }
        continue;  // read back whichever key took the place
      }
      // A secret: no one but the user may even read it.
      if (opened.found != Found::whole || (opened.st.st_mode & 077U) != 0 ||
          opened.st.st_size != static_cast<off_t>(kKeySize)) {
        return std::nullopt;
      }
      std::string bytes;
      readUpTo(opened.fd.get(), kKeySize, bytes);
      if (bytes.size() != kKeySize) {
        return std::nullopt;
      }
      return bytes;
    }
  } catch (...) {
    // Out of memory: no key, and so no use of what it guards.
  }
  return std::nullopt;
}

bool isTemporaryName(std::string_view name) {
  return name.size() > 5 && name.front() == '.' && name.ends_with(".tmp");
}

}  // namespace platform::store
