/*
 * Computes SHA-256, HMAC-SHA-256 and a fast keyless 64-bit checksum, and writes the results as
 * hex. Sha256Builder takes bytes in pieces of any size, gathers them into 64-byte blocks and
 * passes these to the processor's SHA instructions or to portable rounds, chosen by one
 * process-wide flag. Both paths keep the state in the same form between calls, so the choice never
 * changes a digest. HmacSha256Builder is two such hashes, the inner one fed as the message arrives
 * and the outer one run at the end.
 */
#include "platform/store/digest.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <cpuid.h>
#include <immintrin.h>
// Guards everything that needs cpuid.h, the intrinsics and the target attribute; elsewhere only
// the portable rounds are built.
#define TARNWICK_SHA_INSTRUCTIONS 1
#endif

namespace platform::store {

namespace {

// The first 32 bits of the fractional parts of the cube roots of the first 64 primes.
constexpr std::array<std::uint32_t, 64> kRound = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// The first 32 bits of the fractional parts of the square roots of the first 8 primes.
constexpr std::array<std::uint32_t, 8> kInitial = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                                   0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

constexpr std::size_t kBlock = 64;

// Each byte is widened before its shift, so a top byte of 0x80 or more never reaches the sign bit
// of an int. Bytes 01 02 03 04 give 0x01020304.
std::uint32_t bigEndian32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24U) | (std::uint32_t{p[1]} << 16U) | (std::uint32_t{p[2]} << 8U) |
         std::uint32_t{p[3]};
}

std::uint64_t littleEndian64(const char* p) {
  std::uint64_t value = 0;
  // The copy allows any alignment, and the swap below gives the same checksum on machines of
  // either byte order.
  std::memcpy(&value, p, sizeof value);
  if constexpr (std::endian::native == std::endian::big) {
    value = __builtin_bswap64(value);
  }
  return value;
}

#if defined(TARNWICK_SHA_INSTRUCTIONS)

// The processor's own SHA-256 rounds (the SHA extensions of x86-64), when it
// has them: about six times the speed of the portable rounds, which matters
// for the megabytes of a large script hashed before every lookup.
bool hasShaInstructions() {
  unsigned a = 0;
  unsigned b = 0;
  unsigned c = 0;
  unsigned d = 0;
  if (__get_cpuid(1, &a, &b, &c, &d) == 0) {
    return false;
  }
  // The bits of leaf 1 are taken out now because the query for leaf 7 overwrites the same four
  // variables.
  const bool ssse3 = (c & (1U << 9U)) != 0;
  const bool sse41 = (c & (1U << 19U)) != 0;
  if (__get_cpuid_count(7, 0, &a, &b, &c, &d) == 0) {
    return false;
  }
  const bool sha = (b & (1U << 29U)) != 0;
  return ssse3 && sse41 && sha;
}

// The processor is asked once, on first use. The flag is atomic because it can be switched while
// other threads are hashing.
std::atomic<bool>& accelerated() {
  static std::atomic<bool> use{hasShaInstructions()};
  return use;
}

// The target attribute enables these instructions for this function alone, so the rest of the file
// still runs on processors without them. Callers must check accelerated() first.
__attribute__((target("sha,ssse3,sse4.1"))) void shaBlocks(std::array<std::uint32_t, 8>& state,
                                                           const std::uint8_t* data,
                                                           std::size_t blocks) {
  // The state as the instructions hold it: ABEF and CDGH.
  __m128i dcba = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state.data()));
  __m128i hgfe = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state.data() + 4));
  // The names list the lanes from highest to lowest, so a, b, c, d loaded from memory read as
  // dcba. These four steps regroup the two halves into the pairs the round instruction expects.
  const __m128i cdab = _mm_shuffle_epi32(dcba, 0xB1);
  const __m128i efgh = _mm_shuffle_epi32(hgfe, 0x1B);
  __m128i abef = _mm_alignr_epi8(cdab, efgh, 8);
  __m128i cdgh = _mm_blend_epi16(efgh, cdab, 0xF0);
  // Reverses the bytes within each 32-bit lane, since the message's words are big-endian and the
  // load is little-endian.
  const __m128i bigEndian = _mm_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);
  for (; blocks > 0; --blocks, data += kBlock) {
    const __m128i abefSaved = abef;
    const __m128i cdghSaved = cdgh;
    __m128i w[4];  // NOLINT(modernize-avoid-c-arrays): a std::array drops the vector's alignment
                   // attribute
    for (std::size_t g = 0; g < 4; ++g) {
      w[g] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * g)),
                              bigEndian);
    }
    for (std::size_t g = 0; g < 16; ++g) {
      // The four vectors are a sliding window over the last 16 schedule words: group g holds words
      // 4g to 4g+3 and lives in slot g % 4.
      const __m128i& words = w[g % 4];
      __m128i scheduled = _mm_add_epi32(
          words, _mm_loadu_si128(reinterpret_cast<const __m128i*>(kRound.data() + 4 * g)));
      // Each instruction does two rounds with the two low words of scheduled, and the shuffle
      // brings the two high ones down. Two rounds turn the old ABEF into the new CDGH, so the
      // variables swap roles here and are back in their own after the second instruction.
      cdgh = _mm_sha256rnds2_epu32(cdgh, abef, scheduled);
      scheduled = _mm_shuffle_epi32(scheduled, 0x0E);
      abef = _mm_sha256rnds2_epu32(abef, cdgh, scheduled);
      // W[t] = s1(W[t-2]) + W[t-7] + s0(W[t-15]) + W[t-16], four at a time:
      // the next group's words get W[t-7] and s1 now (their s0 and W[t-16]
      // were added three groups ago), then the previous group's words get
      // the s0 for three groups on.
      if (g >= 3 && g < 15) {
        __m128i& next = w[(g + 1) % 4];
        next = _mm_sha256msg2_epu32(_mm_add_epi32(next, _mm_alignr_epi8(words, w[(g + 3) % 4], 4)),
                                    words);
      }
      // This has to follow the step above, which still reads the previous group's plain words for
      // W[t-7]. The range covers just the groups that are needed again: g = 1 prepares words 16 to
      // 19, g = 12 words 60 to 63.
      if (g >= 1 && g <= 12) {
        __m128i& previous = w[(g + 3) % 4];
        previous = _mm_sha256msg1_epu32(previous, words);
      }
    }
    // As in the portable rounds, the state from before the block is added to the result, which is
    // why it was saved.
    abef = _mm_add_epi32(abef, abefSaved);
    cdgh = _mm_add_epi32(cdgh, cdghSaved);
  }
  // Undoes the regrouping, so that the state array again holds a to h in order.
  const __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
  const __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
  dcba = _mm_blend_epi16(feba, dchg, 0xF0);
  hgfe = _mm_alignr_epi8(dchg, feba, 8);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state.data()), dcba);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state.data() + 4), hgfe);
}

#endif

}  // namespace

void useShaInstructions(bool use) {
#if defined(TARNWICK_SHA_INSTRUCTIONS)
  // Asking for the instructions is not enough: without processor support the flag stays false, as
  // shaBlocks would stop on an illegal instruction.
  accelerated() = use && hasShaInstructions();
#else
  static_cast<void>(use);
#endif
}

bool shaInstructionsUsed() {
#if defined(TARNWICK_SHA_INSTRUCTIONS)
  return accelerated();
#else
  return false;
#endif
}

Sha256Builder::Sha256Builder() : state_(kInitial) {}

void Sha256Builder::blocks(const std::uint8_t* data, std::size_t count) {
#if defined(TARNWICK_SHA_INSTRUCTIONS)
  // Relaxed order is enough, as the flag guards no other data. It is read once for the whole run
  // of blocks.
  if (accelerated().load(std::memory_order_relaxed)) {
    shaBlocks(state_, data, count);
    return;
  }
#endif
  for (; count > 0; --count, data += kBlock) {
    block(data);
  }
}

void Sha256Builder::block(const std::uint8_t* data) {
  std::array<std::uint32_t, 64> w{};
  for (std::size_t i = 0; i < 16; ++i) {
    w[i] = bigEndian32(data + 4 * i);
  }
  // Extends the block's 16 words to one for each of the 64 rounds. All sums here and below wrap
  // modulo 2^32, as the algorithm requires.
  for (std::size_t i = 16; i < 64; ++i) {
    const std::uint32_t s0 = std::rotr(w[i - 15], 7) ^ std::rotr(w[i - 15], 18) ^ (w[i - 15] >> 3U);
    const std::uint32_t s1 = std::rotr(w[i - 2], 17) ^ std::rotr(w[i - 2], 19) ^ (w[i - 2] >> 10U);
    w[i] = w[i - 16] + s0 + w[i - 7] + s1;
  }
  std::uint32_t a = state_[0];
  std::uint32_t b = state_[1];
  std::uint32_t c = state_[2];
  std::uint32_t d = state_[3];
  std::uint32_t e = state_[4];
  std::uint32_t f = state_[5];
  std::uint32_t g = state_[6];
  std::uint32_t h = state_[7];
  for (std::size_t i = 0; i < 64; ++i) {
    const std::uint32_t sum1 = std::rotr(e, 6) ^ std::rotr(e, 11) ^ std::rotr(e, 25);
    const std::uint32_t choice = (e & f) ^ (~e & g);
    const std::uint32_t t1 = h + sum1 + choice + kRound[i] + w[i];
    const std::uint32_t sum0 = std::rotr(a, 2) ^ std::rotr(a, 13) ^ std::rotr(a, 22);
    const std::uint32_t majority = (a & b) ^ (a & c) ^ (b & c);
    const std::uint32_t t2 = sum0 + majority;
    h = g;
    g = f;
    f = e;
    e = d + t1;
    d = c;
    c = b;
    b = a;
    a = t1 + t2;
  }
  state_[0] += a;
  state_[1] += b;
  state_[2] += c;
  state_[3] += d;
  state_[4] += e;
  state_[5] += f;
  state_[6] += g;
  state_[7] += h;
}

// Tops up a partly filled block first, then hashes whole blocks straight from the input, then
// keeps the rest. With 10 bytes pending, adding 150 uses 54 to complete a block, hashes 64
// directly and leaves 32 pending. On return pendingSize_ is below 64, which finish relies on.
void Sha256Builder::add(std::string_view bytes) {
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  std::size_t size = bytes.size();
  length_ += size;
  if (pendingSize_ > 0) {
    const std::size_t take = std::min(size, kBlock - pendingSize_);
    std::memcpy(pending_.data() + pendingSize_, data, take);
    pendingSize_ += take;
    data += take;
    size -= take;
    if (pendingSize_ < kBlock) {
      return;
    }
    blocks(pending_.data(), 1);
    pendingSize_ = 0;
  }
  const std::size_t whole = size / kBlock;
  blocks(data, whole);
  data += whole * kBlock;
  size -= whole * kBlock;
  if (size > 0) {
    std::memcpy(pending_.data(), data, size);
    pendingSize_ = size;
  }
}

Sha256 Sha256Builder::finish() {
  // Taken before the padding goes through add, which counts those bytes into length_ as well.
  // Finishing resets nothing, so a builder gives one digest.
  const std::uint64_t bits = length_ * 8;
  // A one bit, zeros up to 56 bytes into a block, then the length in bits.
  std::array<std::uint8_t, kBlock + 8> tail{};
  tail[0] = 0x80;
  // The count includes the 0x80 byte. With 3 bytes pending it is 53, and the 8 length bytes end
  // the block at 64; with 60 pending the length no longer fits, so it is 60 and the padding ends
  // at 128. The largest case, 56 pending, gives 64 and fills tail exactly.
  const std::size_t zeros = (pendingSize_ < 56 ? 56 : 56 + kBlock) - pendingSize_;
  for (std::size_t i = 0; i < 8; ++i) {
    tail[zeros + i] = static_cast<std::uint8_t>(bits >> (56 - 8 * i));
  }
  add(std::string_view(reinterpret_cast<const char*>(tail.data()), zeros + 8));
  Sha256 out{};
  for (std::size_t i = 0; i < 8; ++i) {
    for (std::size_t j = 0; j < 4; ++j) {
      out[4 * i + j] = static_cast<std::uint8_t>(state_[i] >> (24 - 8 * j));
    }
  }
  return out;
}

Sha256 sha256(std::string_view bytes) {
  Sha256Builder builder;
  builder.add(bytes);
  return builder.finish();
}

HmacSha256Builder::HmacSha256Builder(std::string_view key) {
  // A key longer than a block is its digest; a shorter one is padded with zeros.
  std::array<std::uint8_t, kBlock> block{};
  // A key of exactly 64 bytes is used as it is. The digest of a longer one fills only the first 32
  // bytes, and the others stay zero.
  if (key.size() > kBlock) {
    const Sha256 digest = sha256(key);
    std::memcpy(block.data(), digest.data(), digest.size());
  } else if (!key.empty()) {
    std::memcpy(block.data(), key.data(), key.size());
  }
  std::array<std::uint8_t, kBlock> innerPad{};
  for (std::size_t i = 0; i < kBlock; ++i) {
    innerPad[i] = static_cast<std::uint8_t>(block[i] ^ 0x36U);
    outerPad_[i] = static_cast<std::uint8_t>(block[i] ^ 0x5cU);
  }
  // The inner hash starts with its pad, so it must be fed here, before any of the message.
  inner_.add(std::string_view(reinterpret_cast<const char*>(innerPad.data()), innerPad.size()));
}

// The outer hash covers its pad and then the inner digest, not the message, so the message is read
// only once. Finishing uses up inner_, so this too can be called once.
Sha256 HmacSha256Builder::finish() {
  const Sha256 inner = inner_.finish();
  Sha256Builder outer;
  outer.add(std::string_view(reinterpret_cast<const char*>(outerPad_.data()), outerPad_.size()));
  outer.add(std::string_view(reinterpret_cast<const char*>(inner.data()), inner.size()));
  return outer.finish();
}

Sha256 hmacSha256(std::string_view key, std::string_view message) {
  HmacSha256Builder builder(key);
  builder.add(message);
  return builder.finish();
}

bool equalInConstantTime(std::string_view a, std::string_view b) {
  // Only the contents are compared in constant time; a difference in length shows at once.
  if (a.size() != b.size()) {
    return false;
  }
  // Every byte is looked at, whatever the first ones gave; the volatile
  // keeps the compiler from ending the loop early.
  volatile unsigned char differ = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // A bit once set in differ stays set, so a single differing byte anywhere makes the result
    // false.
    differ = static_cast<unsigned char>(
        differ | (static_cast<unsigned char>(a[i]) ^ static_cast<unsigned char>(b[i])));
  }
  return differ == 0;
}

std::uint64_t checksum(std::string_view bytes) {
  // Four lanes of multiply and rotate over 8-byte words. Each step is a
  // bijection of the lane for a fixed word and of the word for a fixed lane,
  // so a changed word always leaves its lane changed.
  constexpr std::uint64_t kPrime1 = 0x9e3779b185ebca87ULL;
  // Both constants are odd, so multiplying by them modulo 2^64 can be undone; the bijection
  // depends on that.
  constexpr std::uint64_t kPrime2 = 0xc2b2ae3d27d4eb4fULL;
  std::array<std::uint64_t, 4> lane = {kPrime1, kPrime2, ~kPrime1, ~kPrime2};
  const auto mix = [](std::uint64_t acc, std::uint64_t word) {
    acc += word * kPrime2;
    acc = std::rotl(acc, 31);
    return acc * kPrime1;
  };
  const char* p = bytes.data();
  std::size_t size = bytes.size();
  // Input is used up in falling sizes: 45 bytes make one pass of 32 here, then one word of 8, then
  // 5 single bytes.
  for (; size >= 32; p += 32, size -= 32) {
    for (std::size_t i = 0; i < 4; ++i) {
      lane[i] = mix(lane[i], littleEndian64(p + 8 * i));
    }
  }
  // A different rotation for each lane ties its value to its place, which a plain sum would not.
  std::uint64_t hash = std::rotl(lane[0], 1) + std::rotl(lane[1], 7) + std::rotl(lane[2], 12) +
                       std::rotl(lane[3], 18);
  for (const std::uint64_t value : lane) {
    hash = (hash ^ mix(0, value)) * kPrime1 + kPrime2;
  }
  // Uses the full length, not size, which the loop above has already lowered.
  hash += bytes.size();
  for (; size >= 8; p += 8, size -= 8) {
    hash = std::rotl(hash ^ mix(0, littleEndian64(p)), 27) * kPrime1 + kPrime2;
  }
  for (; size > 0; ++p, --size) {
    // The cast keeps bytes from 0x80 up from being sign-extended where char is signed, so the
    // result is the same on every platform.
    hash = std::rotl(hash ^ (static_cast<std::uint8_t>(*p) * kPrime2), 11) * kPrime1;
  }
  // Multiplication carries changes only towards the higher bits; the shifts bring them back down,
  // so the low bits depend on the whole value.
  hash ^= hash >> 33U;
  hash *= kPrime2;
  hash ^= hash >> 29U;
  hash *= kPrime1;
  hash ^= hash >> 32U;
  return hash;
}

std::string hex(const Sha256& digest) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(digest.size() * 2);
  for (const std::uint8_t byte : digest) {
    // The high half comes first and a leading zero is kept: 0x0a gives "0a".
    out += kDigits[byte >> 4U];
    out += kDigits[byte & 15U];
  }
  return out;
}

std::string hex(std::uint64_t value) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(16, '0');
  // Fills from the last digit backwards, because the lowest four bits are taken first. The width
  // is fixed at 16: 255 gives fourteen zeros and "ff".
  for (int i = 15; i >= 0; --i) {
    out[static_cast<std::size_t>(i)] = kDigits[value & 15U];
    value >>= 4U;
  }
  return out;
}

}  // namespace platform::store
