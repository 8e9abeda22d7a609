#include "file_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

namespace platform::pac {

namespace {

constexpr std::string_view kOpen = "open";
constexpr std::string_view kRead = "read";
constexpr std::size_t kFirstChunk = std::size_t{64} * 1024;

// "op path: error text", the text as the system words it but for its first
// letter, which is lower case.
Error fileError(std::string_view operation, const std::string& path, int errorNumber) {
  std::string reason(std::strerror(errorNumber));
  if (!reason.empty() && reason[0] >= 'A' && reason[0] <= 'Z') {
    reason[0] = static_cast<char>(reason[0] - 'A' + 'a');
  }
  std::string text(operation);
  text += ' ';
  text += path;
  text += ": ";
  text += reason;
  return Error(std::move(text));
}

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) noexcept : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) {
      ::close(fd_);
    }
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  [[nodiscard]] int get() const noexcept { return fd_; }

 private:
  int fd_;
};

}  // namespace

Outcome<std::string> readWholeFile(const std::string& path, std::size_t limit) {
  // The system takes NUL-terminated paths; one holding a NUL names no file.
  if (path.find('\0') != std::string::npos) {
    return {{}, fileError(kOpen, path, EINVAL)};
  }
  int fd = -1;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    return {{}, fileError(kOpen, path, errno)};
  }
  const FileDescriptor file(fd);

  std::size_t capacity = kFirstChunk;
  struct stat info {};
  if (::fstat(file.get(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size >= 0) {
    // One byte more than the size, so the read that sees the end needs no growth.
    capacity = static_cast<std::size_t>(info.st_size) + 1;
  }
  capacity = std::min(capacity, limit);
  std::string bytes;
  bytes.resize(capacity);
  std::size_t used = 0;
  while (used < limit) {
    if (used == bytes.size()) {
      bytes.resize(std::min(bytes.size() * 2, limit));
    }
    const ssize_t got = ::read(file.get(), bytes.data() + used, bytes.size() - used);
    if (got < 0) {
      if (errno == EINTR) {
        continue;
      }
      return {{}, fileError(kRead, path, errno)};
    }
    if (got == 0) {
      break;
    }
    used += static_cast<std::size_t>(got);
  }
  bytes.resize(used);
  return {std::move(bytes), std::nullopt};
}

}  // namespace platform::pac
