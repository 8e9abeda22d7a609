#include "system.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <memory>

namespace platform::pac::system {

namespace {

constexpr int kStandardOutput = 1;
// Longer than any host name the systems we run on allow (255 bytes).
constexpr std::size_t kHostNameCapacity = 256;

struct AddressListDeleter {
  void operator()(addrinfo* list) const noexcept { freeaddrinfo(list); }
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
