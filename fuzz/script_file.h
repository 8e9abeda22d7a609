// A script file for the fuzz targets that leaves nothing behind: a scratch
// file removed as soon as it is made, reached through /dev/fd/N while its
// descriptor stays open, so that neither a run that ends nor one that
// crashes leaves a file in the temporary directory.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <string_view>

namespace fuzzing {

class ScriptFile {
 public:
  ScriptFile() {
    const char* dir = std::getenv("TMPDIR");
    std::string pattern = std::string(dir != nullptr ? dir : "/tmp") + "/tarnwick_fuzz.XXXXXX";
    fd_ = mkstemp(pattern.data());
    if (fd_ < 0) {
      __builtin_trap();
    }
    unlink(pattern.c_str());
    path_ = "/dev/fd/" + std::to_string(fd_);
  }
  ~ScriptFile() { close(fd_); }
  ScriptFile(const ScriptFile&) = delete;
  ScriptFile& operator=(const ScriptFile&) = delete;
  ScriptFile(ScriptFile&&) = delete;
  ScriptFile& operator=(ScriptFile&&) = delete;

  /// The name to load the script by.
  [[nodiscard]] const std::string& path() const { return path_; }

  /// Replaces the file's text with `script`. The offset goes back to the
  /// start, for systems where opening /dev/fd/N shares this descriptor's.
  void write(std::string_view script) const {
    if (ftruncate(fd_, 0) != 0) {
      __builtin_trap();
    }
    off_t at = 0;
    while (!script.empty()) {
      const ssize_t n = pwrite(fd_, script.data(), script.size(), at);
      if (n <= 0) {
        __builtin_trap();
      }
      script.remove_prefix(static_cast<std::size_t>(n));
      at += n;
    }
    if (lseek(fd_, 0, SEEK_SET) != 0) {
      __builtin_trap();
    }
  }

 private:
  int fd_ = -1;
  std::string path_;
};

}  // namespace fuzzing
