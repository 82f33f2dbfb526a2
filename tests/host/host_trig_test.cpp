// The emulator's sine and cosine, which rotate every item: values whose correctly rounded bits are
// known, the ends of the range, and (natively, against the C library's correctly rounded ones)
// at most one unit in the last place over every exponent.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <random>

#include "tools/scene/trig.h"

namespace {

using torvi::tools::cosine;
using torvi::tools::sine;

// The distance of two doubles in units in the last place.
uint64_t ulps(double a, double b) {
  auto ordered = [](double x) {
    const int64_t bits = std::bit_cast<int64_t>(x);
    return bits < 0 ? std::numeric_limits<int64_t>::min() - bits : bits;
  };
  const int64_t x = ordered(a), y = ordered(b);
  return x > y ? uint64_t(x) - uint64_t(y) : uint64_t(y) - uint64_t(x);
}

TEST(Trig, KnownValues) {
  struct Case {
    double x, sine, cosine;
  };
  constexpr double kPi = std::numbers::pi;
  const Case cases[] = {
      {0.0, 0.0, 1.0},
      {kPi / 2, 1.0, 6.123233995736766e-17},
      {kPi, 1.2246467991473532e-16, -1.0},
      {-kPi, -1.2246467991473532e-16, -1.0},
      {1.0, 0.8414709848078965, 0.5403023058681398},
      {1e22, -0.8522008497671888, 0.523214785395139},
      {std::numeric_limits<double>::max(), 0.004961954789184062, -0.9999876894265599},
      {1e-300, 1e-300, 1.0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sine(c.x), c.sine) << "sine(" << c.x << ")";
    EXPECT_EQ(cosine(c.x), c.cosine) << "cosine(" << c.x << ")";
  }
  EXPECT_TRUE(std::signbit(sine(-0.0)));
  for (double x :
       {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
        std::numeric_limits<double>::quiet_NaN()}) {
    EXPECT_TRUE(std::isnan(sine(x)));
    EXPECT_TRUE(std::isnan(cosine(x)));
  }
}

TEST(Trig, OddAndEven) {
  std::mt19937_64 random(7);
  for (int exponent = -20; exponent <= 1000; exponent += 5) {
    const double x = std::ldexp(std::uniform_real_distribution<double>(1, 2)(random), exponent);
    EXPECT_EQ(sine(-x), -sine(x)) << x;
    EXPECT_EQ(cosine(-x), cosine(x)) << x;
  }
}

#ifndef _WIN32
// glibc's sin and cos are correctly rounded; the emulator's are within one unit of them.
TEST(Trig, WithinOneUnitOfTheCorrectlyRoundedValue) {
  std::mt19937_64 random(1);
  uint64_t worst = 0;
  for (int exponent = -30; exponent <= 1023; ++exponent)
    for (int k = 0; k < 200; ++k) {
      double x = std::ldexp(std::uniform_real_distribution<double>(1, 2)(random), exponent);
      if (k % 2) x = -x;
      worst = std::max({worst, ulps(sine(x), std::sin(x)), ulps(cosine(x), std::cos(x))});
    }
  EXPECT_LE(worst, 1u);
}
#endif

}  // namespace
