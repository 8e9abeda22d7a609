#include "platform/store/store.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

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
  Descriptor opened(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (opened.valid() || errno != ENOENT) {
    return checkedDirectory(std::move(opened));
  }
  // Missing directories along the path are made for the running user alone.
  for (std::size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
    const std::string prefix = path.substr(0, slash);
    if (!prefix.empty() && ::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) {
      // Some systems refuse to make what already exists for want of a right.
      struct stat st {};
      if (::stat(prefix.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        return Descriptor();
      }
    }
    if (slash == std::string::npos) {
      break;
    }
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

Read readFile(int dir, const std::string& name, std::size_t limit) {
  Read read;
  const Descriptor fd(::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) {
    read.found = errno == ENOENT ? Found::none : Found::refused;
    return read;
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || !ownOnly(st)) {
    read.found = Found::refused;
    return read;
  }
  const auto size = static_cast<std::size_t>(std::max<off_t>(st.st_size, 0));
  if (size > limit) {
    return read;
  }
  try {
    read.text.resize(size);
  } catch (...) {
    return read;  // out of memory: as if nothing were kept
  }
  std::size_t got = 0;
  while (got < size) {
    const ssize_t n = ::read(fd.get(), read.text.data() + got, size - got);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      break;
    }
    got += static_cast<std::size_t>(n);
  }
  // A file that shrank while it was read is whatever came; its reader's
  // checks find it cut short.
  read.text.resize(got);
  read.found = Found::whole;
  return read;
}

bool writeFile(int dir, const std::string& name, std::string_view text) {
  static std::atomic<unsigned> counter{0};
  try {
    const std::string temporary = "." + name + "." + std::to_string(::getpid()) + "." +
                                  std::to_string(counter.fetch_add(1)) + ".tmp";
    const int fd = ::openat(dir, temporary.c_str(),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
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
    if (!ok || ::renameat(dir, temporary.c_str(), dir, name.c_str()) != 0) {
      ::unlinkat(dir, temporary.c_str(), 0);
      return false;
    }
  } catch (...) {
    return false;  // out of memory: the file is simply not kept
  }
  return true;
}

bool isTemporaryName(std::string_view name) {
  return name.size() > 5 && name.front() == '.' && name.ends_with(".tmp");
}

}  // namespace platform::store
