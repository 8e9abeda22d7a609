// The engine's mathematical functions on Linux. A lookup is a whole process,
// and loading libm costs every run a shared library (its mapping and its
// relocation) although almost no script calls Math.sin or Math.pow. So
// the program does not link libm: fmod (the `%` operator and number
// conversions) and sqrt are computed here, exactly; the rest are taken from
// libm the first time a script needs one of them.
#include "platform/engine/duktape/math.h"

#include <dlfcn.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <mutex>

namespace {

using Unary = double (*)(double);
using Binary = double (*)(double, double);

// The functions taken from libm, in the order of their names below.
enum Function : std::size_t {
  kAcos,
  kAsin,
  kAtan,
  kSin,
  kCos,
  kTan,
  kExp,
  kLog,
  kCbrt,
  kLog2,
  kLog10,
  kAtan2,
  kPow,
  kCount
};
constexpr std::array<const char*, kCount> kNames = {"acos",  "asin",  "atan", "sin",  "cos",
                                                    "tan",   "exp",   "log",  "cbrt", "log2",
                                                    "log10", "atan2", "pow"};

// Their addresses, found on the first call; null for one that is missing.
const std::array<void*, kCount>& library() {
  static std::array<void*, kCount> loaded{};
  static std::once_flag once;
  std::call_once(once, [] {
    void* handle = dlopen("libm.so.6", RTLD_NOW | RTLD_LOCAL);
    for (std::size_t f = 0; f < kCount; ++f) {
      void* symbol = handle != nullptr ? dlsym(handle, kNames[f]) : nullptr;
      // Where the C library holds the mathematical functions itself.
      loaded[f] = symbol != nullptr ? symbol : dlsym(RTLD_DEFAULT, kNames[f]);
    }
  });
  return loaded;
}

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A function that could not be found gives NaN rather than a wrong number.
template <Function F>
double unary(double x) {
  auto* f = reinterpret_cast<Unary>(library()[F]);  // NOLINT: dlsym gives untyped addresses
  return f != nullptr ? f(x) : kNaN;
}
template <Function F>
double binary(double x, double y) {
  auto* f = reinterpret_cast<Binary>(library()[F]);  // NOLINT: dlsym gives untyped addresses
  return f != nullptr ? f(x, y) : kNaN;
}

constexpr int kMantissaBits = 52;
constexpr std::uint64_t kImplicitBit = std::uint64_t{1} << kMantissaBits;
constexpr std::uint64_t kMantissaMask = kImplicitBit - 1;
constexpr std::uint64_t kSignBit = std::uint64_t{1} << 63U;
constexpr int kExponentMask = 0x7FF;

// The significand of a finite, non-zero magnitude as an integer with its
// leading bit at position 52, and the exponent that goes with it
// (subnormals are normalised, so their exponent drops below 1).
void split(std::uint64_t magnitude, std::uint64_t& significand, int& exponent) {
  exponent = static_cast<int>(magnitude >> kMantissaBits);
  significand = magnitude & kMantissaMask;
  if (exponent == 0) {
    exponent = 1;
    while ((significand & kImplicitBit) == 0) {
      significand <<= 1U;
      --exponent;
    }
  } else {
    significand |= kImplicitBit;
  }
}

}  // namespace

extern "C" {

// The remainder of x / y with the sign of x, exact: long division of the
// significands, one bit per step.
double tarnwick_fmod(double x, double y) {
  if (std::isnan(x) || std::isnan(y) || std::isinf(x) || y == 0.0) {
    return kNaN;
  }
  if (std::isinf(y) || x == 0.0) {
    return x;
  }
  const auto xBits = std::bit_cast<std::uint64_t>(x);
  const std::uint64_t sign = xBits & kSignBit;
  const std::uint64_t xMagnitude = xBits & ~kSignBit;
  const std::uint64_t yMagnitude = std::bit_cast<std::uint64_t>(y) & ~kSignBit;
  if (xMagnitude < yMagnitude) {
    return x;
  }
  std::uint64_t remainder = 0;
  std::uint64_t divisor = 0;
  int xExponent = 0;
  int yExponent = 0;
  split(xMagnitude, remainder, xExponent);
  split(yMagnitude, divisor, yExponent);
  for (; xExponent > yExponent; --xExponent) {
    if (remainder >= divisor) {
      remainder -= divisor;
    }
    remainder <<= 1U;
  }
  if (remainder >= divisor) {
    remainder -= divisor;
  }
  if (remainder == 0) {
    return std::bit_cast<double>(sign);
  }
  while ((remainder & kImplicitBit) == 0) {
    remainder <<= 1U;
    --xExponent;
  }
  std::uint64_t magnitude = 0;
  if (xExponent > 0) {
    // The exponent is below 2047 here: the remainder is smaller than x.
    magnitude = (remainder & kMantissaMask) |
                (static_cast<std::uint64_t>(xExponent & kExponentMask) << kMantissaBits);
  } else {
    // Subnormal: the remainder is smaller than y, so no bit is lost here.
    magnitude = remainder >> static_cast<unsigned>(1 - xExponent);
  }
  return std::bit_cast<double>(sign | magnitude);
}

// Compiled without errno for mathematics, so this is the processor's
// correctly rounded square root and needs no library.
double tarnwick_sqrt(double x) { return std::sqrt(x); }

double tarnwick_acos(double x) { return unary<kAcos>(x); }
double tarnwick_asin(double x) { return unary<kAsin>(x); }
double tarnwick_atan(double x) { return unary<kAtan>(x); }
double tarnwick_sin(double x) { return unary<kSin>(x); }
double tarnwick_cos(double x) { return unary<kCos>(x); }
double tarnwick_tan(double x) { return unary<kTan>(x); }
double tarnwick_exp(double x) { return unary<kExp>(x); }
double tarnwick_log(double x) { return unary<kLog>(x); }
double tarnwick_cbrt(double x) { return unary<kCbrt>(x); }
double tarnwick_log2(double x) { return unary<kLog2>(x); }
double tarnwick_log10(double x) { return unary<kLog10>(x); }
double tarnwick_atan2(double y, double x) { return binary<kAtan2>(y, x); }
double tarnwick_pow(double x, double y) { return binary<kPow>(x, y); }

}  // extern "C"
