#include "system.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>

namespace platform::pac::system {

namespace {

constexpr int kStandardOutput = 1;
// Longer than any host name the systems we run on allow (255 bytes).
constexpr std::size_t kHostNameCapacity = 256;

constexpr std::uint16_t kProbePort = 80;

struct AddressListDeleter {
  void operator()(addrinfo* list) const noexcept { freeaddrinfo(list); }
};

// An IPv4 or IPv6 socket address as text; nothing for another family.
std::optional<std::string> addressText(const sockaddr* address) {
  std::array<char, INET6_ADDRSTRLEN> text{};
  if (address->sa_family == AF_INET) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(address);
    if (inet_ntop(AF_INET, &v4->sin_addr, text.data(), text.size()) != nullptr) {
      return std::string(text.data());
    }
  } else if (address->sa_family == AF_INET6) {
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(address);
    if (inet_ntop(AF_INET6, &v6->sin6_addr, text.data(), text.size()) != nullptr) {
      return std::string(text.data());
    }
  }
  return std::nullopt;
}

class Socket {
 public:
  explicit Socket(int fd) : fd_(fd) {}
  ~Socket() {
    if (fd_ >= 0) {
      ::close(fd_);
    }
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  Socket(Socket&&) = delete;
  Socket& operator=(Socket&&) = delete;
  [[nodiscard]] int fd() const { return fd_; }

 private:
  int fd_;
};

void writeAll(const char* data, std::size_t size) noexcept {
  while (size > 0) {
    const ssize_t written = ::write(kStandardOutput, data, size);
    if (written < 0) {
      if (errno == EINTR) {
        continue;
      }
      return;
    }
    data += written;
    size -= static_cast<std::size_t>(written);
  }
}

}  // namespace

std::int64_t now() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::optional<std::string> resolveIpv4(const std::string& name) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) {
    return std::nullopt;
  }
  const std::unique_ptr<addrinfo, AddressListDeleter> list(found);
  for (const addrinfo* entry = list.get(); entry != nullptr; entry = entry->ai_next) {
    if (entry->ai_family != AF_INET || entry->ai_addr == nullptr) {
      continue;
    }
    const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ai_addr);
    std::array<char, INET_ADDRSTRLEN> dotted{};
    if (inet_ntop(AF_INET, &address->sin_addr, dotted.data(), dotted.size()) != nullptr) {
      return std::string(dotted.data());
    }
  }
  return std::nullopt;
}

std::vector<std::string> resolveAll(const std::string& name) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) {
    return {};
  }
  const std::unique_ptr<addrinfo, AddressListDeleter> list(found);
  std::vector<std::string> out;
  for (const addrinfo* entry = list.get(); entry != nullptr; entry = entry->ai_next) {
    if (entry->ai_addr == nullptr) {
      continue;
    }
    std::optional<std::string> text = addressText(entry->ai_addr);
    if (text && std::find(out.begin(), out.end(), *text) == out.end()) {
      out.push_back(std::move(*text));
    }
  }
  return out;
}

std::optional<std::string> localAddressTowards(const std::string& target) {
  sockaddr_storage remote{};
  socklen_t remoteSize = 0;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&remote);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&remote);
  if (inet_pton(AF_INET, target.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(kProbePort);
    remoteSize = sizeof(sockaddr_in);
  } else if (inet_pton(AF_INET6, target.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(kProbePort);
    remoteSize = sizeof(sockaddr_in6);
  } else {
    return std::nullopt;
  }
  const Socket socket(::socket(remote.ss_family, SOCK_DGRAM, 0));
  if (socket.fd() < 0) {
    return std::nullopt;
  }
  // A datagram socket's connect only picks the route and the local address.
  if (::connect(socket.fd(), reinterpret_cast<const sockaddr*>(&remote), remoteSize) != 0) {
    return std::nullopt;
  }
  sockaddr_storage local{};
  socklen_t localSize = sizeof local;
  if (::getsockname(socket.fd(), reinterpret_cast<sockaddr*>(&local), &localSize) != 0) {
    return std::nullopt;
  }
  return addressText(reinterpret_cast<const sockaddr*>(&local));
}

std::optional<std::string> hostName() {
  std::array<char, kHostNameCapacity + 1> name{};
  if (gethostname(name.data(), kHostNameCapacity) != 0) {
    return std::nullopt;
  }
  // A name that filled the buffer may come without its terminator.
  name[kHostNameCapacity] = '\0';
  return std::string(name.data());
}

void writeLine(std::string_view line) {
  std::string buffer;
  buffer.reserve(line.size() + 1);
  buffer += line;
  buffer += '\n';
  writeAll(buffer.data(), buffer.size());
}

}  // namespace platform::pac::system
