#include "dsp.h"

#include <cmath>

namespace {

constexpr double kHalfPi = 1.57079632679489661923;
constexpr double kLn2 = 0.69314718055994530942;

// sin on [-pi/2, pi/2] by its Taylor series (Horner form, up to x^19).
double sinKernel(double x) {
  double x2 = x * x;
  double sum = 1.0;
  for (int n = 19; n >= 3; n -= 2) {
    sum = 1.0 - x2 / (static_cast<double>(n) * (n - 1)) * sum;
  }
  return x * sum;
}

// atan on |z| <= 0.1 by its series.
double atanKernel(double z) {
  double z2 = z * z;
  double sum = 0.0;
  for (int n = 21; n >= 1; n -= 2) {
    sum = 1.0 / n - z2 * sum;
  }
  return z * sum;
}

}  // namespace

double detSin(double x) {
  // Reduce to [-pi, pi], then fold onto [-pi/2, pi/2] with sin(pi - r) = sin r.
  double r = x - kTwoPi * std::floor(x / kTwoPi + 0.5);
  if (r > kHalfPi) {
    r = kPi - r;
  } else if (r < -kHalfPi) {
    r = -kPi - r;
  }
  return sinKernel(r);
}

double detCos(double x) {
  return detSin(x + kHalfPi);
}

double detExp(double x) {
  if (x < -700.0) {
    return 0.0;
  }
  if (x > 700.0) {
    x = 700.0;
  }
  double k = std::floor(x / kLn2 + 0.5);
  double r = x - k * kLn2;
  double sum = 1.0;
  for (int n = 16; n >= 1; --n) {
    sum = 1.0 + r / n * sum;
  }
  return std::ldexp(sum, static_cast<int>(k));
}

double detPow2(double x) {
  return detExp(x * kLn2);
}

double detTanh(double x) {
  if (x > 20.0) {
    return 1.0;
  }
  if (x < -20.0) {
    return -1.0;
  }
  double e = detExp(2.0 * x);
  return (e - 1.0) / (e + 1.0);
}

double detPow(double x, double p) {
  return x <= 0.0 ? 0.0 : detExp(p * detLog(x));
}

double detLog(double x) {
  if (x <= 0.0) {
    return 0.0;
  }
  int e = 0;
  double m = std::frexp(x, &e);  // x = m * 2^e, m in [0.5, 1)
  if (m < 0.70710678118654752440) {
    m *= 2.0;
    --e;
  }
  double s = (m - 1.0) / (m + 1.0);
  double s2 = s * s;
  double sum = 0.0;
  for (int n = 25; n >= 1; n -= 2) {
    sum = 1.0 / n + s2 * sum;
  }
  return 2.0 * s * sum + e * kLn2;
}

double detAtan2(double y, double x) {
  if (x == 0.0 && y == 0.0) {
    return 0.0;
  }
  double ax = std::fabs(x);
  double ay = std::fabs(y);
  // atan of the smaller over the larger ratio, in [0, pi/4].
  bool swapped = ay > ax;
  double z = swapped ? ax / ay : ay / ax;
  // Halve the angle three times: atan z = 2 atan(z / (1 + sqrt(1 + z^2))).
  for (int i = 0; i < 3; ++i) {
    z = z / (1.0 + std::sqrt(1.0 + z * z));
  }
  double a = 8.0 * atanKernel(z);
  if (swapped) {
    a = kHalfPi - a;
  }
  if (x < 0.0) {
    a = kPi - a;
  }
  return y < 0.0 ? -a : a;
}

uint64_t Random::next() {
  state_ ^= state_ >> 12;
  state_ ^= state_ << 25;
  state_ ^= state_ >> 27;
  return state_ * 0x2545F4914F6CDD1Dull;
}

double Random::uniform() {
  return static_cast<double>(next() >> 11) * (1.0 / 9007199254740992.0);
}

double hash01(int64_t x, int64_t y, uint64_t seed) {
  // splitmix64 finalizer over the packed coordinates.
  uint64_t h = seed ^ (static_cast<uint64_t>(x) * 0x9E3779B97F4A7C15ull) ^
               (static_cast<uint64_t>(y) * 0xC2B2AE3D27D4EB4Full);
  h ^= h >> 30;
  h *= 0xBF58476D1CE4E5B9ull;
  h ^= h >> 27;
  h *= 0x94D049BB133111EBull;
  h ^= h >> 31;
  return static_cast<double>(h >> 11) * (1.0 / 9007199254740992.0);
}
