// Digests of bytes: SHA-256, which names what is kept by its content; its
// keyed form, HMAC-SHA-256, which proves a kept file was written by one who
// holds the key; and a fast 64-bit checksum, which finds a kept file damaged
// or cut short.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform::store {

using Sha256 = std::array<std::uint8_t, 32>;

/// SHA-256 of `bytes` (FIPS 180-4).
[[nodiscard]] Sha256 sha256(std::string_view bytes);

/// SHA-256 incrementally: `add` any number of times, then `finish` once.
class Sha256Builder {
 public:
  Sha256Builder();
  void add(std::string_view bytes);
  [[nodiscard]] Sha256 finish();

 private:
  void block(const std::uint8_t* data);
  void blocks(const std::uint8_t* data, std::size_t count);
  std::array<std::uint32_t, 8> state_{};
  std::array<std::uint8_t, 64> pending_{};
  std::size_t pendingSize_ = 0;
  std::uint64_t length_ = 0;
};

/// HMAC-SHA-256 (RFC 2104) incrementally: the key once, `add` any number of
/// times, then `finish` once.
class HmacSha256Builder {
 public:
  explicit HmacSha256Builder(std::string_view key);
  void add(std::string_view bytes) { inner_.add(bytes); }
  [[nodiscard]] Sha256 finish();

 private:
  std::array<std::uint8_t, 64> outerPad_{};
  Sha256Builder inner_;
};

/// HMAC-SHA-256 of `message` under `key` (RFC 2104, RFC 4231).
[[nodiscard]] Sha256 hmacSha256(std::string_view key, std::string_view message);

/// Whether `a` and `b` are the same bytes, in a time that depends on their
/// sizes alone, never on where they first differ: for comparing a MAC that
/// someone else may have chosen.
[[nodiscard]] bool equalInConstantTime(std::string_view a, std::string_view b);

/// Whether SHA-256 uses the processor's own instructions where it has them
/// (the default), or the portable code everywhere (for tests of both).
void useShaInstructions(bool use);
[[nodiscard]] bool shaInstructionsUsed();

/// A 64-bit checksum of `bytes`: any one changed byte, and almost any other
/// change, gives another value. Not a guard against anyone choosing the
/// bytes; only against damage.
[[nodiscard]] std::uint64_t checksum(std::string_view bytes);

/// Lower-case hexadecimal.
[[nodiscard]] std::string hex(const Sha256& digest);
[[nodiscard]] std::string hex(std::uint64_t value);

}  // namespace platform::store
