/*
 * Puts questions about names and routes to the system and returns the answers as text. Both
 * resolving functions go through lookUp and walk the list it owns, while localAddressTowards runs
 * from a literal to a socket address and back through getsockname. All three finish in
 * addressText, so their results are spelled alike. A failure comes back as nothing or an empty
 * vector, without the system's error code.
 */
#include "platform/net/lookup.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/net/address.h"

namespace platform::net {

namespace {

// Longer than any host name the systems we run on allow (255 bytes).
constexpr std::size_t kHostNameCapacity = 256;
constexpr std::uint16_t kProbePort = 80;
constexpr unsigned kBitsPerByte = 8;

// freeaddrinfo releases the whole chain, so only the head is owned. unique_ptr skips the deleter
// for null, which covers failed lookups.
struct AddressListDeleter {
  void operator()(addrinfo* list) const noexcept { freeaddrinfo(list); }
};
using AddressList = std::unique_ptr<addrinfo, AddressListDeleter>;

// getaddrinfo's answer for `name` in `family`, stream sockets; nothing when
// it fails or `name` cannot reach it whole.
AddressList lookUp(const std::string& name, int family) {
  // c_str() would end at the NUL, and "a\0b" would be looked up as "a".
  if (name.find('\0') != std::string::npos) {
    return nullptr;
  }
  addrinfo hints{};
  hints.ai_family = family;
  // With no socket type set, getaddrinfo may list the same address once per type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0) {
    return nullptr;
  }
  return AddressList(found);
}

// sin_addr is in network order, so folding its bytes from the first gives the same value on any
// host: 10, 1, 2, 3 become 0x0A010203.
std::uint32_t ipv4Of(const sockaddr_in& address) noexcept {
  std::array<std::uint8_t, 4> bytes{};
  std::memcpy(bytes.data(), &address.sin_addr, bytes.size());
  std::uint32_t value = 0;
  for (const std::uint8_t byte : bytes) {
    value = value << kBitsPerByte | byte;
  }
  return value;
}

// An IPv4 or IPv6 socket address as text; nothing for another family.
std::optional<std::string> addressText(const sockaddr* address) {
  if (address->sa_family == AF_INET) {
    // Copying into a typed local avoids reading through a pointer of another type; the caller must
    // have a whole sockaddr_in behind `address`.
    sockaddr_in v4{};
    std::memcpy(&v4, address, sizeof v4);
    return formatIpv4(ipv4Of(v4));
  }
  if (address->sa_family == AF_INET6) {
    sockaddr_in6 v6{};
    std::memcpy(&v6, address, sizeof v6);
    std::array<std::uint8_t, 16> bytes{};
    std::memcpy(bytes.data(), &v6.sin6_addr, bytes.size());
    return formatIpv6(bytes);
  }
  return std::nullopt;
}

// Sole owner of a descriptor, closing it on every return path. It can't be copied or moved, since
// a second close could hit a descriptor opened meanwhile. A negative one, from a failed socket
// call, is held but not closed.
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

}  // namespace

std::optional<std::string> resolveIpv4(const std::string& name) {
  const AddressList list = lookUp(name, AF_INET);
  for (const addrinfo* entry = list.get(); entry != nullptr; entry = entry->ai_next) {
    if (entry->ai_family == AF_INET && entry->ai_addr != nullptr) {
      return addressText(entry->ai_addr);
    }
  }
  return std::nullopt;
}

std::vector<std::string> resolveAll(const std::string& name) {
  const AddressList list = lookUp(name, AF_UNSPEC);
  std::vector<std::string> out;
  for (const addrinfo* entry = list.get(); entry != nullptr; entry = entry->ai_next) {
    if (entry->ai_addr == nullptr) {
      continue;
    }
    std::optional<std::string> text = addressText(entry->ai_addr);
    // A linear search drops repeats while keeping getaddrinfo's order, which sorting or a set
    // would lose.
    if (text && std::ranges::find(out, *text) == out.end()) {
      out.push_back(std::move(*text));
    }
  }
  return out;
}

std::optional<std::string> localAddressTowards(const std::string& target) {
  const std::optional<Address> literal = parseAddress(target);
  if (!literal) {
    return std::nullopt;
  }
  // Large and aligned enough for either family; remoteSize carries the length of the one actually
  // stored.
  sockaddr_storage remote{};
  socklen_t remoteSize = 0;
  if (literal->v6) {
    sockaddr_in6 v6{};
    v6.sin6_family = AF_INET6;
    v6.sin6_port = htons(kProbePort);
    std::memcpy(&v6.sin6_addr, literal->bytes.data(), literal->bytes.size());
    std::memcpy(&remote, &v6, sizeof v6);
    remoteSize = sizeof v6;
  } else {
    sockaddr_in v4{};
    v4.sin_family = AF_INET;
    v4.sin_port = htons(kProbePort);
    // The literal's bytes already stand in network order, so only the port needs htons. An IPv4
    // address fills just the first four of the sixteen.
    std::memcpy(&v4.sin_addr, literal->bytes.data(), sizeof v4.sin_addr);
    std::memcpy(&remote, &v4, sizeof v4);
    remoteSize = sizeof v4;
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
  // Built from a C string, so the copy ends at the first NUL and leaves out the buffer's padding.
  return std::string(name.data());
}

}  // namespace platform::net
