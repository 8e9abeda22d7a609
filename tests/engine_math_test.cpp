// The engine's mathematics without libm: fmod computed exactly, the other
// functions the same as the C library's.
#include <bit>
#include <cmath>
#include <cstdint>
#include <ios>
#include <limits>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/pac/options.h"
#include "platform/pac/pac.h"

#if defined(__linux__)
#include "platform/engine/duktape/math.h"

namespace {

// Comparing bits tells 0.0 from -0.0, which == holds equal. The random test also uses it to build
// a second operand out of the first one's bits.
std::uint64_t bitsOf(double x) { return std::bit_cast<std::uint64_t>(x); }

// Same value, sign of zero and NaN-ness alike.
void expectSame(double actual, double expected, double x, double y) {
  // A NaN may carry any sign and payload, so its bits are not compared.
  if (std::isnan(expected)) {
    EXPECT_TRUE(std::isnan(actual)) << x << " " << y;
  } else {
    EXPECT_EQ(bitsOf(actual), bitsOf(expected))
        << std::hexfloat << x << " % " << y << " = " << actual << ", not " << expected;
  }
}

TEST(EngineMathTest, FmodIsExactOnSpecialValues) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  constexpr double tiny = std::numeric_limits<double>::denorm_min();
  constexpr double smallest = std::numeric_limits<double>::min();
  constexpr double largest = std::numeric_limits<double>::max();
  // Each value is paired with each, itself included, which makes 27 * 27 = 729 pairs. Among them
  // are zero divisors and infinite dividends, whose result is NaN, and infinite divisors, which
  // leave a finite dividend as it is. The last literal, 2^53 + 1, has no double of its own and
  // rounds to 2^53.
  const std::vector<double> values = {0.0,      -0.0,         1.0,
                                      -1.0,     0.5,          7.5,
                                      -7.5,     2.0,          3.0,
                                      1e300,    -1e300,       1e-300,
                                      tiny,     -tiny,        3 * tiny,
                                      smallest, -smallest,    largest,
                                      -largest, inf,          -inf,
                                      nan,      4294967296.0, 4294967306.0,
                                      0.1,      1e16,         9007199254740993.0};
  for (double x : values) {
    for (double y : values) {
      expectSame(tarnwick_fmod(x, y), std::fmod(x, y), x, y);
    }
  }
}

TEST(EngineMathTest, FmodIsExactOnRandomValues) {
  // A fixed seed repeats the same sequence, so a failing pair comes up again on the next run.
  std::mt19937_64 random(20261216);
  std::uniform_int_distribution<int> shift(0, 63);
  for (int i = 0; i < 1'000'000; ++i) {
    // Any bit patterns, and pairs of nearby magnitudes (the long-division
    // paths with few steps), and subnormal ones.
    auto x = std::bit_cast<double>(random());
    auto y = std::bit_cast<double>(random());
    if (i % 3 == 1) {
      // The shift decides how close the two are: 0 may change all bits, 12 leaves sign and
      // exponent alone, and 63 can flip just the lowest bit.
      y = std::bit_cast<double>(bitsOf(x) ^ (random() >> shift(random)));
    } else if (i % 3 == 2) {
      // A shift by 12 leaves 52 bits, exactly the fraction; with the exponent bits zero the value
      // is subnormal or zero. The divisor is shifted by 12 to 51, so it keeps between 52 and 13
      // bits and is often much smaller than x.
      x = std::bit_cast<double>(random() >> 12U);
      y = std::bit_cast<double>(random() >> (12U + static_cast<unsigned>(shift(random)) % 40U));
    }
    expectSame(tarnwick_fmod(x, y), std::fmod(x, y), x, y);
    // One bad pair is enough to report; going on could print up to a million.
    if (HasFailure()) {
      return;
    }
  }
}

TEST(EngineMathTest, LoadedFunctionsGiveTheLibrarysResults) {
  using Unary = double (*)(double);
  struct Case {
    const char* name;
    Unary ours;
    Unary library;
  };
  // The two-argument functions get a fixed second argument, so that they fit the same one-argument
  // pointer type as the rest.
  const std::vector<Case> cases = {
      {"sqrt", tarnwick_sqrt, [](double x) { return std::sqrt(x); }},
      {"acos", tarnwick_acos, [](double x) { return std::acos(x); }},
      {"asin", tarnwick_asin, [](double x) { return std::asin(x); }},
      {"atan", tarnwick_atan, [](double x) { return std::atan(x); }},
      {"sin", tarnwick_sin, [](double x) { return std::sin(x); }},
      {"cos", tarnwick_cos, [](double x) { return std::cos(x); }},
      {"tan", tarnwick_tan, [](double x) { return std::tan(x); }},
      {"exp", tarnwick_exp, [](double x) { return std::exp(x); }},
      {"log", tarnwick_log, [](double x) { return std::log(x); }},
      {"cbrt", tarnwick_cbrt, [](double x) { return std::cbrt(x); }},
      {"log2", tarnwick_log2, [](double x) { return std::log2(x); }},
      {"log10", tarnwick_log10, [](double x) { return std::log10(x); }},
      {"atan2", [](double x) { return tarnwick_atan2(x, 0.7); },
       [](double x) { return std::atan2(x, 0.7); }},
      {"pow", [](double x) { return tarnwick_pow(x, 0.5); },
       [](double x) { return std::pow(x, 0.5); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Some inputs lie outside a function's domain on purpose: sqrt(-2.5) and acos(10) must give
    // NaN here as in the library. -0.0 checks the sign of zero, as sqrt(-0.0) is -0.0.
    for (double x : {-2.5, -1.0, -0.0, 0.0, 0.3, 1.0, 2.0, 10.0, 1e10}) {
      expectSame(c.ours(x), c.library(x), x, 0);
    }
  }
}

}  // namespace
#endif

namespace platform::pac {
namespace {

// The script's own view: every Math function and `%` through the engine.
TEST(EngineMathTest, ScriptsComputeWithMathAndRemainder) {
  Options options;
  options.console = [](std::string_view) {};
  auto created = Evaluator::create(std::move(options));
  ASSERT_TRUE(created.ok());
  Evaluator& evaluator = *created.value;
  // The remainder takes the sign of the dividend, hence -1.5 for -7.5 % 2 and 2 for 5 % -3. Floor
  // and round hide differences in the last bits: sin(1) * 1e6 is about 841470.98 and gives 841470.
  // The shifts wrap to 32 bits: 4294967306 - 4294967296 = 10, and -1 becomes 4294967295, which
  // leaves 3 when divided by 7.
  ASSERT_FALSE(evaluator.loadScript(R"(
    function FindProxyForURL(url, host) {
      return [7.5 % 2, -7.5 % 2, 5 % -3, 1e300 % 3, Math.pow(2, 10), Math.sqrt(2),
              Math.floor(Math.sin(1) * 1e6), Math.round(Math.log(Math.E) * 1000),
              Math.atan2(1, 1) * 4 === Math.PI, Math.round(Math.cbrt(27)), Math.log2(8), Math.log10(1000),
              Math.exp(0), Math.acos(1), Math.asin(0), Math.atan(0), Math.cos(0), Math.tan(0),
              Math.pow(2, 0.5) === Math.SQRT2, (4294967306 >>> 0), (-1 >>> 0) % 7].join(" ");
    }
  )"));
  // The script returns its results joined by spaces instead of a proxy, and the query hands that
  // text back, so one comparison covers them all in order.
  const auto answer = evaluator.query("http://x/", "x");
  ASSERT_FALSE(answer.error);
  EXPECT_EQ(answer.value,
            "1.5 -1.5 2 0 1024 1.4142135623730951 841470 1000 true 3 3 3 1 0 0 0 1 0 true 10 3");
}

}  // namespace
}  // namespace platform::pac
