// The engine's mathematical functions on Linux. A lookup is a whole process,
// and loading libm costs every run a shared library (its mapping and its
// relocation) although almost no PAC script calls Math.sin or Math.pow. So
// the program does not link libm: fmod (the `%` operator and number
// conversions) and sqrt are computed here, exactly; the rest are taken from
// libm the first time a script needs one of them.
#include "platform/pac/math.h"

#include <dlfcn.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <mutex>

namespace {

using Unary = double (*)(double);
using Binary = double (*)(double, double);

struct Library {
  Unary acos = nullptr;
  Unary asin = nullptr;
  Unary atan = nullptr;
  Unary sin = nullptr;
  Unary cos = nullptr;
  Unary tan = nullptr;
  Unary exp = nullptr;
  Unary log = nullptr;
  Unary cbrt = nullptr;
  Unary log2 = nullptr;
  Unary log10 = nullptr;
  Binary atan2 = nullptr;
  Binary pow = nullptr;
};

template <typename F>
void bind(void* handle, const char* name, F& target) {
  void* symbol = handle != nullptr ? dlsym(handle, name) : nullptr;
  if (symbol == nullptr) {
    // Where the C library holds the mathematical functions itself.
    symbol = dlsym(RTLD_DEFAULT, name);
  }
  target = reinterpret_cast<F>(symbol);  // NOLINT: dlsym gives untyped addresses
}

const Library& library() {
  static Library loaded;
  static std::once_flag once;
  std::call_once(once, [] {
    void* handle = dlopen("libm.so.6", RTLD_NOW | RTLD_LOCAL);
    bind(handle, "acos", loaded.acos);
    bind(handle, "asin", loaded.asin);
    bind(handle, "atan", loaded.atan);
    bind(handle, "sin", loaded.sin);
    bind(handle, "cos", loaded.cos);
    bind(handle, "tan", loaded.tan);
    bind(handle, "exp", loaded.exp);
    bind(handle, "log", loaded.log);
    bind(handle, "cbrt", loaded.cbrt);
    bind(handle, "log2", loaded.log2);
    bind(handle, "log10", loaded.log10);
    bind(handle, "atan2", loaded.atan2);
    bind(handle, "pow", loaded.pow);
  });
  return loaded;
}

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A function that could not be found gives NaN rather than a wrong number.
double call(Unary f, double x) { return f != nullptr ? f(x) : kNaN; }
double call(Binary f, double x, double y) { return f != nullptr ? f(x, y) : kNaN; }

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
  const std::uint64_t xBits = std::bit_cast<std::uint64_t>(x);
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

double tarnwick_acos(double x) { return call(library().acos, x); }
double tarnwick_asin(double x) { return call(library().asin, x); }
double tarnwick_atan(double x) { return call(library().atan, x); }
double tarnwick_sin(double x) { return call(library().sin, x); }
double tarnwick_cos(double x) { return call(library().cos, x); }
double tarnwick_tan(double x) { return call(library().tan, x); }
double tarnwick_exp(double x) { return call(library().exp, x); }
double tarnwick_log(double x) { return call(library().log, x); }
double tarnwick_cbrt(double x) { return call(library().cbrt, x); }
double tarnwick_log2(double x) { return call(library().log2, x); }
double tarnwick_log10(double x) { return call(library().log10, x); }
double tarnwick_atan2(double y, double x) { return call(library().atan2, y, x); }
double tarnwick_pow(double x, double y) { return call(library().pow, x, y); }

}  // extern "C"
