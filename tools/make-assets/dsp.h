// dsp: the arithmetic the content generators are built from, written so that
// the generated files come out byte for byte the same on every machine.
//
// Only +, -, *, /, sqrt, floor and ldexp are used underneath: IEEE 754 makes
// those exact (correctly rounded), while the C library's sin, exp and pow may
// differ in the last bit between library versions, and one flipped bit in a
// synthesized sample changes the file. Every generator uses these functions
// instead of <cmath>'s transcendental ones. Accuracy is about 1e-12 over the
// ranges used (|x| up to about 1e6 for the trigonometric functions).
#pragma once

#include <cstdint>

inline constexpr double kPi = 3.14159265358979323846;
inline constexpr double kTwoPi = 6.28318530717958647692;

double detSin(double x);
double detCos(double x);
// e^x; 0 below -700, clamped at e^700 above.
double detExp(double x);
// 2^x.
double detPow2(double x);
double detTanh(double x);
// x^p for x >= 0 (0 for x <= 0).
double detPow(double x, double p);
// Natural logarithm of x > 0 (0 for x <= 0, which the generators never pass).
double detLog(double x);
// The angle of (x, y) in -pi..pi, as atan2(y, x).
double detAtan2(double y, double x);

// A small deterministic random source (xorshift64*), the only randomness the
// generators use. The same seed gives the same sequence everywhere.
class Random {
 public:
  explicit Random(uint64_t seed) : state_(seed ? seed : 0x9E3779B97F4A7C15ull) {}
  uint64_t next();
  // Uniform in [0, 1).
  double uniform();
  // Uniform in [-1, 1).
  double bipolar() { return uniform() * 2.0 - 1.0; }

 private:
  uint64_t state_;
};

// A hash of integer coordinates to [0, 1): the lattice values of value noise.
double hash01(int64_t x, int64_t y, uint64_t seed);
