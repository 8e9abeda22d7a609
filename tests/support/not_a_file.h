// Things that are not regular files, made where a kept file belongs: each
// kind a user can make (a FIFO, a UNIX socket, a directory), and a device
// where the running user may make one. Opening a FIFO to read it waits for
// a writer, a device may do anything: a reader must look before it opens.
#pragma once

#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace testing_support {

/// Makes a UNIX socket at `path`: bound at a short name in a directory of
/// its own under the temporary directory (a socket's address is short) and
/// then moved into place, which must be on the same file system.
inline bool makeSocket(const std::string& path) {
  std::string dir = (std::filesystem::temp_directory_path() / "tarnwick_socket_XXXXXX").string();
  if (mkdtemp(dir.data()) == nullptr) {
    return false;
  }
  const std::string bound = dir + "/s";
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  bool ok = fd >= 0 && bound.size() < sizeof address.sun_path;
  if (ok) {
    std::memcpy(address.sun_path, bound.c_str(), bound.size() + 1);
    ok = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
         std::rename(bound.c_str(), path.c_str()) == 0;
  }
  if (fd >= 0) {
    ::close(fd);
  }
  ::unlink(bound.c_str());
  ::rmdir(dir.c_str());
  return ok;
}

/// One kind of thing that is not a regular file, and how to make one.
struct NotAFile {
  std::string kind;
  bool (*make)(const std::string& path);
};

/// Every kind; `device` fails to be made where the user may not make one
/// (a test then skips it).
inline const std::vector<NotAFile>& notFiles() {
  static const std::vector<NotAFile> kinds = {
      {"fifo", [](const std::string& path) { return ::mkfifo(path.c_str(), 0600) == 0; }},
      {"socket", makeSocket},
      {"directory", [](const std::string& path) { return ::mkdir(path.c_str(), 0700) == 0; }},
      {"device",
       [](const std::string& path) {
         // The null device's numbers: harmless wherever it is opened.
         struct stat null {};
         return ::stat("/dev/null", &null) == 0 &&
                ::mknod(path.c_str(), S_IFCHR | 0600, null.st_rdev) == 0;
       }},
  };
  return kinds;
}

}  // namespace testing_support
