#include "file_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/error/error.h"

namespace platform::pac {

namespace {

constexpr std::string_view kOpen = "open";
constexpr std::string_view kRead = "read";
constexpr std::size_t kFirstChunk = std::size_t{64} * 1024;
constexpr std::size_t kLargestBlock = std::size_t{8} << 20U;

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

  // A regular file is read into one buffer of its size and a byte more, so
  // the read that sees the end needs no growth. Anything else (a device, a
  // pipe, an endless file) is read into blocks joined once at the end, each
  // freed as it is copied: growing one buffer by doubling would hold twice
  // the limit while it copies.
  std::size_t block = kFirstChunk;
  struct stat info {};
  if (::fstat(file.get(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size >= 0) {
    block = static_cast<std::size_t>(info.st_size) + 1;
  }
  std::vector<std::string> blocks;
  std::size_t used = 0;
  while (used < limit) {
    if (blocks.empty() || blocks.back().size() == blocks.back().capacity()) {
      if (!blocks.empty()) {
        block = std::min(blocks.back().size() * 2, kLargestBlock);
      }
      blocks.emplace_back();
      blocks.back().reserve(std::min(block, limit - used));
    }
    std::string& last = blocks.back();
    const std::size_t room = std::min(last.capacity() - last.size(), limit - used);
    const std::size_t had = last.size();
    last.resize(had + room);
    const ssize_t got = ::read(file.get(), last.data() + had, room);
    last.resize(had + static_cast<std::size_t>(std::max<ssize_t>(got, 0)));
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
  if (blocks.size() == 1) {
    return {std::move(blocks.front()), std::nullopt};
  }
  std::string bytes;
  bytes.reserve(used);
  for (std::string& piece : blocks) {
    bytes += piece;
    std::string().swap(piece);
  }
  return {std::move(bytes), std::nullopt};
}

}  // namespace platform::pac
