/*
 * Colours stay unclamped doubles while painting, so glows can add up past 1 and are cut only when
 * converted to bytes. The noise functions keep no state: they wrap lattice coordinates into the
 * period and hash them, so a value depends only on its arguments and not on call order. For
 * lettering, coverage is stamped into a map first, then blurred at two widths for the glow and
 * used again as the mask for the fill.
 */
#include "canvas.h"

#include <algorithm>
#include <cmath>

#include "dsp.h"

namespace {

// The remainder takes the sign of i, so negative results move up one period: wrap(-1, 8) gives 7.
// The period must be positive.
int wrap(int i, int period) {
  int m = i % period;
  return m < 0 ? m + period : m;
}

// The first and second derivatives are 0 at both ends, so adjoining cells meet without a visible
// crease.
double quintic(double t) {
  return t * t * t * (t * (t * 6.0 - 15.0) + 10.0);
}

// The divisor is the full window even at the ends, so values fade there: {3, 0, 0} with radius 1
// becomes {1, 1, 0}.
void boxPass(std::vector<double>& line, int radius) {
  int n = static_cast<int>(line.size());
  std::vector<double> out(line.size(), 0.0);
  double sum = 0.0;
  // Running sum over [i - radius, i + radius].
  for (int i = -radius; i < n + radius; ++i) {
    // Starting at -radius fills the window before the first output at i = 0.
    if (i + radius < n) sum += line[static_cast<size_t>(i + radius)];
    if (i - radius - 1 >= 0) sum -= line[static_cast<size_t>(i - radius - 1)];
    if (i >= 0 && i < n) out[static_cast<size_t>(i)] = sum / (2 * radius + 1);
  }
  line.swap(out);
}

}  // namespace

// Needs at least one stop; positions beyond the ends take the end colours.
Rgb ramp(const std::vector<RampStop>& stops, double t) {
  if (t <= stops.front().at) return stops.front().color;
  for (size_t i = 1; i < stops.size(); ++i) {
    if (t <= stops[i].at) {
      // Earlier tests failed, so t lies above the previous stop and the divisor is positive. Two
      // stops at one position therefore make a hard step.
      double k = (t - stops[i - 1].at) / (stops[i].at - stops[i - 1].at);
      return mix(stops[i - 1].color, stops[i].color, k);
    }
  }
  return stops.back().color;
}

void Canvas::fill(const std::function<Rgb(int, int)>& f) {
  for (int y = 0; y < height_; ++y) {
    for (int x = 0; x < width_; ++x) {
      at(x, y) = f(x, y);
    }
  }
}

void Canvas::fillSupersampled(const std::function<Rgb(double, double)>& f, int n) {
  double weight = 1.0 / (n * n);
  for (int y = 0; y < height_; ++y) {
    for (int x = 0; x < width_; ++x) {
      Rgb sum;
      for (int j = 0; j < n; ++j) {
        for (int i = 0; i < n; ++i) {
          sum = sum + f(x + (i + 0.5) / n, y + (j + 0.5) / n);
        }
      }
      at(x, y) = sum * weight;
    }
  }
}

std::vector<uint8_t> Canvas::toRgb8() const {
  std::vector<uint8_t> out;
  out.reserve(pixels_.size() * 3);
  auto byte = [](double v) {
    // Clamping first keeps the cast within a byte; 0.5 becomes floor(128.0) = 128.
    double s = std::floor(std::clamp(v, 0.0, 1.0) * 255.0 + 0.5);
    return static_cast<uint8_t>(s);
  };
  for (const Rgb& p : pixels_) {
    out.push_back(byte(p.r));
    out.push_back(byte(p.g));
    out.push_back(byte(p.b));
  }
  return out;
}

double periodicNoise(double x, double y, int px, int py, uint64_t seed) {
  double fx = std::floor(x);
  double fy = std::floor(y);
  int x0 = static_cast<int>(fx);
  int y0 = static_cast<int>(fy);
  double tx = quintic(x - fx);
  double ty = quintic(y - fy);
  // Wrapping each corner closes the seam: with px = 8 and x = 7.5, the right-hand corner is column
  // 0.
  auto v = [&](int i, int j) { return hash01(wrap(i, px), wrap(j, py), seed); };
  double a = v(x0, y0) + (v(x0 + 1, y0) - v(x0, y0)) * tx;
  double b = v(x0, y0 + 1) + (v(x0 + 1, y0 + 1) - v(x0, y0 + 1)) * tx;
  return a + (b - a) * ty;
}

double periodicFbm(double x, double y, int px, int py, int octaves, double gain, uint64_t seed) {
  double sum = 0.0;
  double norm = 0.0;
  double amplitude = 1.0;
  for (int o = 0; o < octaves; ++o) {
    // A separate seed per octave keeps the layers from repeating one lattice.
    sum += amplitude * periodicNoise(x, y, px, py, seed + 7919u * static_cast<uint64_t>(o));
    norm += amplitude;
    amplitude *= gain;
    x *= 2.0;
    y *= 2.0;
    // Periods double along with the coordinates, so every octave still closes over the original
    // period.
    px *= 2;
    py *= 2;
  }
  // With gain 0.5 and three octaves the divisor is 1.75. At least one octave is needed, or this is
  // 0 / 0.
  return sum / norm;
}

CellDistances periodicCells(double x, double y, int px, int py, uint64_t seed) {
  int cx = static_cast<int>(std::floor(x));
  int cy = static_cast<int>(std::floor(y));
  CellDistances d{1e9, 1e9, 0};
  for (int j = -1; j <= 1; ++j) {
    for (int i = -1; i <= 1; ++i) {
      int gx = cx + i;
      int gy = cy + j;
      int wx = wrap(gx, px);
      int wy = wrap(gy, py);
      // The wrapped cell chooses the offset, but the point stays at its unwrapped place, so
      // distances across the seam come out right. Offsets lie between 0.15 and 0.85 of a cell.
      double fx = gx + 0.15 + 0.7 * hash01(wx, wy, seed);
      double fy = gy + 0.15 + 0.7 * hash01(wx, wy, seed + 1);
      double dist = std::sqrt((fx - x) * (fx - x) + (fy - y) * (fy - y));
      if (dist < d.nearest) {
        d.second = d.nearest;
        d.nearest = dist;
        // Row 2, column 5 gives 8197. Numbers are unique only while px is at most 4096.
        d.cell = static_cast<uint64_t>(wy) * 4096u + static_cast<uint64_t>(wx);
      } else if (dist < d.second) {
        d.second = dist;
      }
    }
  }
  return d;
}

Map blur(const Map& m, int radius) {
  Map out = m;
  if (radius <= 0) return out;
  std::vector<double> line;
  for (int pass = 0; pass < 3; ++pass) {
    for (int y = 0; y < out.height; ++y) {
      line.assign(out.values.begin() + y * out.width, out.values.begin() + (y + 1) * out.width);
      boxPass(line, radius);
      std::copy(line.begin(), line.end(), out.values.begin() + y * out.width);
    }
    for (int x = 0; x < out.width; ++x) {
      // The row passes left the buffer at the map's width, so it is resized for columns.
      line.resize(static_cast<size_t>(out.height));
      for (int y = 0; y < out.height; ++y) line[static_cast<size_t>(y)] = out.at(x, y);
      boxPass(line, radius);
      for (int y = 0; y < out.height; ++y) out.at(x, y) = line[static_cast<size_t>(y)];
    }
  }
  return out;
}

void stamp(Map& m, const Coverage& c, int x, int y) {
  for (int j = 0; j < c.height; ++j) {
    for (int i = 0; i < c.width; ++i) {
      int tx = x + i;
      int ty = y + j;
      if (tx < 0 || ty < 0 || tx >= m.width || ty >= m.height) continue;
      // The maximum keeps overlapping glyph edges from adding up: 0.6 and 0.7 give 0.7.
      m.at(tx, ty) = std::max(m.at(tx, ty), c.at(i, j));
    }
  }
}

void paintLettering(Canvas& canvas, const Map& letters, const std::function<Rgb(int, int)>& fill,
                    Rgb glowColor, int glowRadius, double glowStrength) {
  Map glow = blur(letters, glowRadius);
  Map halo = blur(letters, glowRadius * 3);
  for (int y = 0; y < canvas.height(); ++y) {
    for (int x = 0; x < canvas.width(); ++x) {
      double g = glowStrength * (0.7 * glow.at(x, y) + 0.5 * halo.at(x, y));
      double a = letters.at(x, y);
      Rgb& p = canvas.at(x, y);
      // Glow goes on before the fill, so full coverage hides both picture and glow, and partial
      // coverage blends them.
      p = p + glowColor * g;
      p = mix(p, fill(x, y), a);
    }
  }
}
