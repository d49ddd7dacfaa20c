// canvas: what the picture generators paint on, and their shared tools:
// tileable noise, blur, and lettering with a glow.
//
// Colours are linear 0..1 per channel while painting; `toRgb8` clamps and
// rounds them to bytes at the end. Noise with a period repeats exactly
// across the picture's edges, so textures that wrap (tunnel wall, tube,
// sheets) show no seam.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "text.h"

struct Rgb {
  double r = 0.0;
  double g = 0.0;
  double b = 0.0;
};

inline Rgb operator+(Rgb a, Rgb b) {
  return {a.r + b.r, a.g + b.g, a.b + b.b};
}
inline Rgb operator*(Rgb a, double k) {
  return {a.r * k, a.g * k, a.b * k};
}
inline Rgb operator*(Rgb a, Rgb b) {
  return {a.r * b.r, a.g * b.g, a.b * b.b};
}
inline Rgb mix(Rgb a, Rgb b, double t) {
  return a * (1.0 - t) + b * t;
}

// A colour ramp: stops at increasing positions in 0..1, linear between.
struct RampStop {
  double at;
  Rgb color;
};
Rgb ramp(const std::vector<RampStop>& stops, double t);

class Canvas {
 public:
  Canvas(int width, int height)
      : width_(width), height_(height), pixels_(static_cast<size_t>(width * height)) {}
  int width() const { return width_; }
  int height() const { return height_; }
  Rgb& at(int x, int y) { return pixels_[static_cast<size_t>(y * width_ + x)]; }
  const Rgb& at(int x, int y) const { return pixels_[static_cast<size_t>(y * width_ + x)]; }
  // Calls f(x, y) for every pixel and stores its colour.
  void fill(const std::function<Rgb(int, int)>& f);
  // Calls f(px, py) at n x n points spread evenly over every pixel (pixel
  // (x, y) covers x..x+1, y..y+1) and stores their mean: hard edges come out
  // anti-aliased, for textures that are seen magnified.
  void fillSupersampled(const std::function<Rgb(double, double)>& f, int n);
  // Red, green, blue bytes, row by row from the top.
  std::vector<uint8_t> toRgb8() const;

 private:
  int width_;
  int height_;
  std::vector<Rgb> pixels_;
};

inline double smoothstep(double a, double b, double x) {
  double t = (x - a) / (b - a);
  t = t < 0.0 ? 0.0 : t > 1.0 ? 1.0 : t;
  return t * t * (3.0 - 2.0 * t);
}

// Value noise in 0..1 on a lattice of period (px, py) cells: noise(x + px, y)
// equals noise(x, y). Quintic interpolation, so it is smooth to the second
// derivative.
double periodicNoise(double x, double y, int px, int py, uint64_t seed);

// `octaves` layers of periodicNoise, each twice the frequency (and period)
// and `gain` times the amplitude of the one before, normalized to 0..1.
double periodicFbm(double x, double y, int px, int py, int octaves, double gain, uint64_t seed);

struct CellDistances {
  double nearest;  // distance to the nearest feature point, in cells
  double second;   // to the second nearest
  uint64_t cell;   // a number identifying the nearest point's cell
};
// Cellular (Worley) noise, one jittered feature point per lattice cell, with
// period (px, py) cells.
CellDistances periodicCells(double x, double y, int px, int py, uint64_t seed);

// A gray map the size of a canvas, for masks and glows.
struct Map {
  int width = 0;
  int height = 0;
  std::vector<double> values;

  Map(int w, int h) : width(w), height(h), values(static_cast<size_t>(w * h), 0.0) {}
  double& at(int x, int y) { return values[static_cast<size_t>(y * width + x)]; }
  double at(int x, int y) const { return values[static_cast<size_t>(y * width + x)]; }
};

// Blurs a map with three box passes of the given radius (close to a
// Gaussian); outside the map counts as 0.
Map blur(const Map& m, int radius);

// Places a coverage map on a map with its top-left corner at (x, y), taking
// the maximum where they overlap.
void stamp(Map& m, const Coverage& c, int x, int y);

// Lettering: `letters` painted over the canvas in `fill`(x, y) colours with a
// glow of `glowColor` around them, everything added (the pictures are drawn
// additively, so black stays black).
void paintLettering(Canvas& canvas, const Map& letters, const std::function<Rgb(int, int)>& fill,
                    Rgb glowColor, int glowRadius, double glowStrength);
