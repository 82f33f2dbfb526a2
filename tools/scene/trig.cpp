// The classic way: the argument is brought into [-pi/4, pi/4] as a multiple of pi/2 and a rest
// kept to about 106 bits (two doubles), and short polynomials give sin and cos there. The
// reduction multiplies the argument's 53-bit mantissa by the bits of 2/pi that matter for its
// exponent, in whole numbers, so it is exact enough for every double; the rest is plain IEEE
// arithmetic on doubles, which every platform rounds alike.
#include "tools/scene/trig.h"

#include <bit>
#include <cmath>
#include <cstdint>

namespace torvi::tools {
namespace {

// 2/pi, 32 bits to a word from the first bit after the point, behind two words of zeros so that
// a window may start before the point. 1280 bits reach past the largest double's exponent.
constexpr uint32_t kTwoOverPi[] = {
    0x00000000, 0x00000000, 0xA2F9836E, 0x4E441529, 0xFC2757D1, 0xF534DDC0, 0xDB629599,
    0x3C439041, 0xFE5163AB, 0xDEBBC561, 0xB7246E3A, 0x424DD2E0, 0x06492EEA, 0x09D1921C,
    0xFE1DEB1C, 0xB129A73E, 0xE88235F5, 0x2EBB4484, 0xE99C7026, 0xB45F7E41, 0x3991D639,
    0x835339F4, 0x9C845F8B, 0xBDF9283B, 0x1FF897FF, 0xDE05980F, 0xEF2F118B, 0x5A0A6D1F,
    0x6D367ECF, 0x27CB09B7, 0x4F463F66, 0x9E5FEA2D, 0x7527BAC7, 0xEBE5F17B, 0x3D0739F7,
    0x8A5292EA, 0x6BFB5FB1, 0x1F8D5D08, 0x56033046, 0xFC7B6BAB, 0xF0CFBC20, 0x9AF4361D};
constexpr int kWords = int(sizeof kTwoOverPi / sizeof kTwoOverPi[0]);
constexpr int kPadBits = 64;

// pi/2 as two doubles.
constexpr double kHalfPiHigh = 1.57079632679489655800e+00;  // 0x3FF921FB54442D18
constexpr double kHalfPiLow = 6.12323399573676603587e-17;   // 0x3C91A62633145C07

// 32 bits of 2/pi from bit `position` of the padded table (0: its first bit).
uint32_t bitsAt(int position) {
  const int word = position / 32, shift = position % 32;
  auto at = [](int i) { return i < kWords ? kTwoOverPi[i] : 0u; };
  if (shift == 0) return at(word);
  return at(word) << shift | at(word + 1) >> (32 - shift);
}

// a * b as a double and its rounding error, exactly (Dekker's product, without fused operations).
void exactProduct(double a, double b, double& product, double& error) {
  constexpr double kSplit = 134217729.0;  // 2^27 + 1
  const double ca = kSplit * a, cb = kSplit * b;
  const double aHigh = ca - (ca - a), aLow = a - aHigh;
  const double bHigh = cb - (cb - b), bLow = b - bHigh;
  product = a * b;
  error = ((aHigh * bHigh - product) + aHigh * bLow + aLow * bHigh) + aLow * bLow;
}

// x = n * pi/2 + (y0 + y1), |y0 + y1| <= pi/4; returns n mod 4. For finite x with |x| > pi/4.
int reduce(double x, double& y0, double& y1) {
  const uint64_t bits = std::bit_cast<uint64_t>(x);
  const bool negative = bits >> 63;
  const int exponent = int(bits >> 52 & 0x7FF) - 1023 - 52;
  const uint64_t mantissa = (bits & ((uint64_t(1) << 52) - 1)) | uint64_t(1) << 52;

  // x * 2/pi = mantissa * 2^exponent * sum(b_i 2^-i); the bits b_i with i < exponent - 1 give
  // multiples of 4, which change neither sine nor cosine, so the window starts at
  // i = exponent - 1 and is worth window * 2^-222 times the mantissa, modulo 4.
  const int first = exponent - 1 - 1 + kPadBits;
  uint32_t window[7];  // least significant word first
  for (int k = 0; k < 7; ++k) window[6 - k] = bitsAt(first + 32 * k);
  const uint64_t low = mantissa & 0xFFFFFFFF, high = mantissa >> 32;
  uint32_t product[7] = {};  // mantissa * window modulo 2^224, least significant first
  uint64_t carry = 0;
  for (int j = 0; j < 7; ++j) {
    const uint64_t t = window[j] * low + product[j] + carry;
    product[j] = uint32_t(t);
    carry = t >> 32;
  }
  carry = 0;
  for (int j = 0; j + 1 < 7; ++j) {
    const uint64_t t = window[j] * high + product[j + 1] + carry;
    product[j + 1] = uint32_t(t);
    carry = t >> 32;
  }

  // The top two bits are the quadrant, the other 222 the fraction; past a half, the fraction is
  // taken from the next quadrant, negative.
  int quadrant = int(product[6] >> 30);
  product[6] &= 0x3FFFFFFF;
  bool below = false;
  if (product[6] & 0x20000000) {
    quadrant = (quadrant + 1) & 3;
    below = true;
    uint64_t borrow = 1;  // 2^222 - fraction, as its complement plus one
    for (int j = 0; j < 7; ++j) {
      const uint64_t t = uint64_t(uint32_t(~product[j])) + borrow;
      product[j] = uint32_t(t);
      borrow = t >> 32;
    }
    product[6] &= 0x3FFFFFFF;
  }

  // The fraction's leading bit, counted from the top of the 224 bits, and 106 bits from it.
  int lead = 0;
  while (lead < 224 && !(product[6 - lead / 32] >> (31 - lead % 32) & 1)) ++lead;
  if (lead == 224) {
    y0 = y1 = 0;
  } else {
    auto bit = [&](int i) -> uint64_t {
      return i < 224 ? product[6 - i / 32] >> (31 - i % 32) & 1 : 0;
    };
    uint64_t a = 0, b = 0;
    for (int i = 0; i < 53; ++i) a = a << 1 | bit(lead + i);
    for (int i = 53; i < 106; ++i) b = b << 1 | bit(lead + i);
    // Bit 0 of the 224 is worth 2^1 of the fraction, so a's last bit is worth 2^-(51 + lead).
    const double fHigh = std::ldexp(double(a), -51 - lead);
    const double fLow = std::ldexp(double(b), -104 - lead);
    double p = 0, e = 0;
    exactProduct(fHigh, kHalfPiHigh, p, e);
    const double rest = e + (fHigh * kHalfPiLow + fLow * kHalfPiHigh);
    y0 = p + rest;
    y1 = rest - (y0 - p);
    if (below) y0 = -y0, y1 = -y1;
  }
  if (negative) {
    y0 = -y0;
    y1 = -y1;
    quadrant = (4 - quadrant) & 3;
  }
  return quadrant;
}

// sin(x + y) for |x + y| <= pi/4, y the small rest of x (0 when `withRest` is false).
double kernelSine(double x, double y, bool withRest) {
  constexpr double S1 = -1.66666666666666324348e-01;  // 0xBFC5555555555549
  constexpr double S2 = 8.33333333332248946124e-03;   // 0x3F8111111110F8A6
  constexpr double S3 = -1.98412698298579493134e-04;  // 0xBF2A01A019C161D5
  constexpr double S4 = 2.75573137070700676789e-06;   // 0x3EC71DE357B1FE7D
  constexpr double S5 = -2.50507602534068634195e-08;  // 0xBE5AE5E68A2B9CEB
  constexpr double S6 = 1.58969099521155010221e-10;   // 0x3DE5D93A5ACFD57C
  const double z = x * x, w = z * z;
  const double r = S2 + z * (S3 + z * S4) + z * w * (S5 + z * S6);
  const double v = z * x;
  if (!withRest) return x + v * (S1 + z * r);
  return x - ((z * (0.5 * y - v * r) - y) - v * S1);
}

// cos(x + y) for |x + y| <= pi/4.
double kernelCosine(double x, double y) {
  constexpr double C1 = 4.16666666666666019037e-02;   // 0x3FA555555555554C
  constexpr double C2 = -1.38888888888741095749e-03;  // 0xBF56C16C16C15177
  constexpr double C3 = 2.48015872894767294178e-05;   // 0x3EFA01A019CB1590
  constexpr double C4 = -2.75573143513906633035e-07;  // 0xBE927E4F809C52AD
  constexpr double C5 = 2.08757232129817482790e-09;   // 0x3E21EE9EBDB4B1C4
  constexpr double C6 = -1.13596475577881948265e-11;  // 0xBDA8FAE9BE8838D4
  const double z = x * x, w = z * z;
  const double r = z * (C1 + z * (C2 + z * C3)) + w * w * (C4 + z * (C5 + z * C6));
  const double half = 0.5 * z, one = 1.0 - half;
  return one + (((1.0 - one) - half) + (z * r - x * y));
}

uint32_t highWord(double x) { return uint32_t(std::bit_cast<uint64_t>(x) >> 32) & 0x7FFFFFFF; }

}  // namespace

double sine(double x) {
  const uint32_t high = highWord(x);
  if (high <= 0x3FE921FB) return high < 0x3E500000 ? x : kernelSine(x, 0, false);
  if (high >= 0x7FF00000) return x - x;  // NaN for infinities and NaN
  double y0 = 0, y1 = 0;
  switch (reduce(x, y0, y1)) {
    case 0:
      return kernelSine(y0, y1, true);
    case 1:
      return kernelCosine(y0, y1);
    case 2:
      return -kernelSine(y0, y1, true);
    default:
      return -kernelCosine(y0, y1);
  }
}

double cosine(double x) {
  const uint32_t high = highWord(x);
  if (high <= 0x3FE921FB) return high < 0x3E46A09E ? 1.0 : kernelCosine(x, 0);
  if (high >= 0x7FF00000) return x - x;
  double y0 = 0, y1 = 0;
  switch (reduce(x, y0, y1)) {
    case 0:
      return kernelCosine(y0, y1);
    case 1:
      return -kernelSine(y0, y1, true);
    case 2:
      return -kernelCosine(y0, y1);
    default:
      return kernelSine(y0, y1, true);
  }
}

}  // namespace torvi::tools
