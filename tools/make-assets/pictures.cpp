#include "pictures.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>

#include "bmp_writer.h"
#include "canvas.h"
#include "dsp.h"

namespace {

constexpr int kTexture = 256;

// Texture coordinates of a pixel's centre, 0..1.
double tu(int x, int size = kTexture) {
  return (x + 0.5) / size;
}

double clamp01(double v) {
  return std::clamp(v, 0.0, 1.0);
}

// A sine with a whole number of cycles across the texture: tileable.
double wave(double cycles) {
  return detSin(kTwoPi * cycles);
}

// ---------------------------------------------------------------- sheets

// Deep blue plasma: crossed, bent waves over slow noise.
Canvas lay1() {
  Canvas c(kTexture, kTexture);
  c.fill([](int x, int y) {
    double u = tu(x), v = tu(y);
    double p = wave(2 * u + 0.25 * wave(v)) + wave(3 * v + 0.2 * wave(2 * u)) + wave(2 * (u + v)) +
               0.8 * wave(u - 2 * v + 0.15 * wave(3 * u));
    double n = periodicFbm(u * 4, v * 4, 4, 4, 4, 0.5, 11);
    double t = clamp01(0.5 + p / 8.0 + (n - 0.5) * 0.6);
    return ramp({{0.0, {0.0, 0.01, 0.04}},
                 {0.4, {0.02, 0.07, 0.22}},
                 {0.7, {0.06, 0.27, 0.52}},
                 {0.9, {0.32, 0.66, 0.86}},
                 {1.0, {0.7, 0.92, 1.0}}},
                t);
  });
  return c;
}

// Ember clouds: warped noise, black through deep red to orange.
Canvas lay2() {
  Canvas c(kTexture, kTexture);
  c.fill([](int x, int y) {
    double u = tu(x), v = tu(y);
    double w = periodicFbm(u * 3, v * 3, 3, 3, 4, 0.5, 21);
    double n = periodicFbm(u * 4 + 1.6 * w, v * 4 - 1.2 * w, 4, 4, 6, 0.55, 22);
    double t = clamp01((n - 0.32) / 0.5);
    return ramp({{0.0, {0.0, 0.0, 0.0}},
                 {0.35, {0.16, 0.02, 0.01}},
                 {0.6, {0.46, 0.09, 0.02}},
                 {0.8, {0.82, 0.33, 0.05}},
                 {0.93, {1.0, 0.66, 0.2}},
                 {1.0, {1.0, 0.9, 0.6}}},
                t);
  });
  return c;
}

// Green cells: a cellular pattern, dark cells with glowing borders.
Canvas lay3() {
  Canvas c(kTexture, kTexture);
  c.fill([](int x, int y) {
    double u = tu(x), v = tu(y);
    CellDistances d = periodicCells(u * 6, v * 6, 6, 6, 31);
    double edge = d.second - d.nearest;
    double line = 1.0 - smoothstep(0.0, 0.07, edge);
    double glow = detExp(-edge / 0.09);
    double shade = hash01(static_cast<int64_t>(d.cell), 0, 32);
    double inside = (0.35 + 0.65 * shade) * (1.0 - clamp01(d.nearest * 1.1)) * 0.45;
    Rgb cell = Rgb{0.02, 0.16, 0.07} * inside * 2.0;
    return cell + Rgb{0.08, 0.42, 0.16} * (0.5 * glow) + Rgb{0.45, 1.0, 0.55} * (0.8 * line);
  });
  return c;
}

// Violet ripples: diagonal waves bent by noise.
Canvas lay4() {
  Canvas c(kTexture, kTexture);
  c.fill([](int x, int y) {
    double u = tu(x), v = tu(y);
    double w = periodicFbm(u * 3, v * 3, 3, 3, 4, 0.5, 41);
    double s = wave(3 * u + 2 * v + 1.4 * (w - 0.5));
    double i = detPow(0.5 + 0.5 * s, 3.0);
    double haze = periodicFbm(u * 5, v * 5, 5, 5, 3, 0.5, 42);
    Rgb base = Rgb{0.05, 0.0, 0.09} * (0.6 + 0.8 * haze);
    return base + Rgb{0.55, 0.1, 0.7} * i + Rgb{0.35, 0.3, 0.45} * detPow(i, 6.0);
  });
  return c;
}

// ---------------------------------------------------------------- lattice

// Distance in pixels from a pixel's centre to the nearest cell border of a
// 32-pixel grid (the border lies between pixel 31 and pixel 0 of a cell).
double borderDistance(int x) {
  double m = std::fmod(x + 0.5, 32.0);
  return std::min(m, 32.0 - m);
}

// The lattice stacks 24 of these slices additively, so a grid is drawn at
// about half brightness with little glow: where many slices overlap they add
// up to depth instead of clipping to white. A line is the two pixels either
// side of a cell border, with a faint shoulder beyond them.
Canvas grid32a() {
  Canvas c(kTexture, kTexture);
  c.fill([](int x, int y) {
    double d = std::min(borderDistance(x), borderDistance(y));
    double both = std::max(borderDistance(x), borderDistance(y));
    double core = detExp(-((d - 0.5) * (d - 0.5)) / 0.35);
    double glow = detExp(-(d - 0.5) / 1.6);
    double node = detExp(-((both - 0.5) * (both - 0.5)) / 8.0) * core;
    return Rgb{0.02, 0.2, 0.42} * (0.22 * glow) + Rgb{0.3, 0.46, 0.52} * core +
           Rgb{0.18, 0.2, 0.2} * node;
  });
  return c;
}

// The warm counterpart: finer borders and a small cross in every cell.
Canvas grid32b() {
  Canvas c(kTexture, kTexture);
  c.fill([](int x, int y) {
    double d = std::min(borderDistance(x), borderDistance(y));
    double core = detExp(-((d - 0.5) * (d - 0.5)) / 0.2);
    double glow = detExp(-(d - 0.5) / 1.4);
    // A small cross at the cell centre (pixels 15 and 16 are the middle),
    // with soft ends so that it does not stair-step when magnified.
    double cx = std::fabs(std::fmod(x + 0.5, 32.0) - 16.0);
    double cy = std::fabs(std::fmod(y + 0.5, 32.0) - 16.0);
    double arm = 5.0;
    double cross = std::max((cx < 1.0 ? 1.0 : 0.0) * smoothstep(arm, arm - 1.5, cy),
                            (cy < 1.0 ? 1.0 : 0.0) * smoothstep(arm, arm - 1.5, cx));
    double crossGlow = detExp(-(cx * cx + cy * cy) / 12.0);
    return Rgb{0.42, 0.1, 0.04} * (0.22 * glow) + Rgb{0.55, 0.42, 0.28} * core +
           Rgb{0.5, 0.22, 0.36} * (0.8 * cross) + Rgb{0.3, 0.05, 0.18} * (0.35 * crossGlow);
  });
  return c;
}

// ---------------------------------------------------------------- lit textures

// The tube and the cube are lit by a bluish light (red 0.5, green 0.8, blue
// 1.0, over an ambient of 0.125), and the device multiplies the texture by
// it: an orange painted as is comes out olive. A warm colour is therefore
// painted as the colour it should look, divided by that light and scaled so
// that a full red fits in a byte: what is seen then has the intended hue, at
// about 0.6 of the intended brightness where the light falls fully. A colour
// brighter than that is scaled down whole rather than clipped per channel,
// which would shift it back towards green.
Rgb forSceneLight(Rgb seen) {
  const Rgb kLight{0.625, 0.925, 1.125};
  Rgb p{seen.r, seen.g * kLight.r / kLight.g, seen.b * kLight.r / kLight.b};
  double top = std::max({p.r, p.g, p.b});
  return top > 1.0 ? p * (1.0 / top) : p;
}

// Texture samples per pixel across and down, for the textures that the
// tube and the cube show magnified five to eight times.
constexpr int kSamples = 4;

// ---------------------------------------------------------------- tube

// Overlapping metal scales in offset rows, each row lying over the one above
// it. The rule "the lowest scale that covers the pixel is on top" is the same
// everywhere, so the pattern also continues across the texture's edges.
Canvas vorpel() {
  Canvas c(kTexture, kTexture);
  const double radius = 30.0;
  c.fillSupersampled(
      [radius](double px, double py) {
        int row = static_cast<int>(std::floor(py / 32.0));
        double bestCy = -1e9, bestDx = 0, bestDy = 0;
        bool found = false;
        for (int j = row - 1; j <= row + 1; ++j) {
          double cy = 32.0 * j + 8.0;
          double offset = (j % 2 != 0) ? 16.0 : 0.0;
          for (int i = -1; i <= 9; ++i) {
            double cx = 32.0 * i + offset;
            double dx = px - cx, dy = py - cy;
            if (dx * dx + dy * dy < radius * radius && dy > -radius * 0.35 && cy > bestCy) {
              bestCy = cy;
              bestDx = dx;
              bestDy = dy;
              found = true;
            }
          }
        }
        if (!found) {
          return Rgb{0.02, 0.04, 0.04};
        }
        double r = std::sqrt(bestDx * bestDx + bestDy * bestDy) / radius;
        double body = clamp01(0.3 + 0.6 * (bestDy / radius));
        double rim = 1.0 - 0.75 * smoothstep(0.78, 1.0, r);
        double hx = bestDx + 6.0, hy = bestDy - 9.0;
        double sheen = detExp(-(hx * hx + hy * hy) / 60.0);
        double grain = periodicFbm(px / kTexture * 16, py / kTexture * 16, 16, 16, 2, 0.5, 61);
        // Teal metal with bronze tips (painted for the tube's light).
        Rgb metal = ramp({{0.0, {0.02, 0.12, 0.16}},
                          {0.55, {0.08, 0.42, 0.45}},
                          {1.0, forSceneLight({0.85, 0.6, 0.28})}},
                         body);
        return metal * (rim * (0.85 + 0.3 * grain)) + Rgb{0.9, 0.95, 0.85} * (0.55 * sheen);
      },
      kSamples);
  return c;
}

// Molten veins: ridges of warped noise glowing through dark rock, with an
// ember haze around them; painted for the tube's light, so that they are
// seen as fire.
Canvas vorpel2() {
  Canvas c(kTexture, kTexture);
  c.fillSupersampled(
      [](double px, double py) {
        double u = px / kTexture, v = py / kTexture;
        double w = periodicFbm(u * 2, v * 2, 2, 2, 4, 0.5, 71);
        double n = periodicFbm(u * 4 + 1.3 * w, v * 4 + 0.9 * w, 4, 4, 5, 0.5, 72);
        double ridge = 1.0 - std::fabs(2.0 * n - 1.0);
        double vein = detPow(ridge, 7.0);
        double ember = detPow(ridge, 2.5);
        double rock = periodicFbm(u * 8, v * 8, 8, 8, 4, 0.55, 73);
        Rgb seen = mix(Rgb{0.05, 0.015, 0.015}, Rgb{0.2, 0.07, 0.04}, rock) +
                   Rgb{0.55, 0.07, 0.01} * (0.3 * ember) + Rgb{1.0, 0.34, 0.04} * (0.8 * vein) +
                   Rgb{0.45, 0.36, 0.14} * detPow(vein, 3.0);
        return forSceneLight(seen);
      },
      kSamples);
  return c;
}

// ---------------------------------------------------------------- cube

// A framed panel: bevelled steel border, a recessed field with circuit traces,
// rivets in the corners and a glowing ring with a four-pointed star.
Canvas cubo01() {
  Canvas c(kTexture, kTexture);
  c.fillSupersampled(
      [](double px, double py) {
        double grain = periodicFbm(px / kTexture * 32, py / kTexture * 4, 32, 4, 3, 0.5, 81);
        Rgb steel = Rgb{0.2, 0.22, 0.26} * (0.8 + 0.4 * grain);
        double edge = std::min(std::min(px, py), std::min(256.0 - px, 256.0 - py));
        Rgb out = steel;
        if (edge < 14.0) {
          // Bevel: lit from the top left.
          bool lit = (px < py) ? (px < 256.0 - py) : (py < 256.0 - px);
          double k = lit ? 1.45 : 0.55;
          out = steel * k;
          if (edge < 2.0) out = out * 0.5;
        } else if (edge < 20.0) {
          out = steel * 0.35;  // the groove around the field
        } else {
          // The recessed field with a faint diagonal sheen.
          double sheen = 0.85 + 0.25 * (1.0 - (px + py) / 512.0);
          out = Rgb{0.1, 0.12, 0.16} * sheen * (0.85 + 0.3 * grain);
          // Circuit traces: lines on a 16-pixel grid where a hash says so.
          int gx = static_cast<int>(px / 16.0), gy = static_cast<int>(py / 16.0);
          double fx = std::fmod(px, 16.0), fy = std::fmod(py, 16.0);
          bool hTrace = hash01(gx, gy, 82) < 0.35 && std::fabs(fy - 8.0) < 1.0;
          bool vTrace = hash01(gx, gy, 83) < 0.3 && std::fabs(fx - 8.0) < 1.0;
          double pad = hash01(gx, gy, 84) < 0.15
                           ? detExp(-((fx - 8) * (fx - 8) + (fy - 8) * (fy - 8)) / 5.0)
                           : 0.0;
          if (hTrace || vTrace) out = out + Rgb{0.05, 0.25, 0.3};
          out = out + Rgb{0.2, 0.6, 0.65} * pad;
        }
        // Rivets.
        for (double rx : {26.0, 230.0}) {
          for (double ry : {26.0, 230.0}) {
            double d = std::sqrt((px - rx) * (px - rx) + (py - ry) * (py - ry));
            if (d < 6.0) {
              double light = clamp01(0.5 + ((rx - px) + (ry - py)) / 10.0);
              out = Rgb{0.3, 0.32, 0.36} * (0.5 + light);
            }
          }
        }
        // The emblem: a ring and a four-pointed star inside it.
        double dx = px - 128.0, dy = py - 128.0;
        double r = std::sqrt(dx * dx + dy * dy);
        double ring = detExp(-((r - 64.0) * (r - 64.0)) / 10.0);
        double ringGlow = detExp(-std::fabs(r - 64.0) / 9.0);
        double ax = std::fabs(dx), ay = std::fabs(dy);
        // A four-pointed star (an astroid), each point cut into a lit and a
        // shaded facet along its axis.
        double starShape = std::sqrt(ax / 54.0) + std::sqrt(ay / 54.0);
        bool lit = ax > ay ? dy < 0.0 : dx < 0.0;
        if (r < 60.0) out = out * 0.6;
        out = out + Rgb{0.2, 0.8, 1.0} * (0.9 * ring) + Rgb{0.05, 0.35, 0.6} * (0.5 * ringGlow);
        // The star in gold, painted for the cube's light.
        out = out + forSceneLight({1.0, 0.7, 0.25}) *
                        (0.35 * detExp(-std::fabs(starShape - 1.0) / 0.12) * (r < 60.0));
        if (starShape < 1.0) {
          Rgb gold = forSceneLight(lit ? Rgb{1.0, 0.8, 0.36} : Rgb{0.66, 0.38, 0.1});
          out = mix(gold, forSceneLight({1.0, 0.93, 0.72}), clamp01(1.0 - r / 14.0));
        }
        return out;
      },
      kSamples);
  return c;
}

// ---------------------------------------------------------------- tunnel

// Hull plates: four along the tunnel (u, x) by eight around it (v, y), which
// makes them nearly square on the wall. Dark blue steel with grooves and
// bolts; amber light strips on some plates, vents on others (warm against the
// tube's cool scales). All positions are taken modulo the texture, so it
// wraps both ways.
Canvas tunnelWall() {
  Canvas c(kTexture, kTexture);
  c.fill([](int x, int y) {
    const double pw = 64.0, ph = 32.0;
    double px = x + 0.5, py = y + 0.5;
    int cx = static_cast<int>(px / pw), cy = static_cast<int>(py / ph);
    double fx = std::fmod(px, pw), fy = std::fmod(py, ph);
    double plate = hash01(cx, cy, 91);
    double grain = periodicFbm(tu(x) * 16, tu(y) * 16, 16, 16, 4, 0.5, 92);
    double stain = periodicFbm(tu(x) * 4, tu(y) * 4, 4, 4, 4, 0.5, 93);
    Rgb metal = mix(Rgb{0.2, 0.24, 0.32}, Rgb{0.36, 0.4, 0.46}, plate) * (0.7 + 0.35 * grain) *
                (0.8 + 0.4 * stain);
    double edge = std::min(std::min(fx, pw - fx), std::min(fy, ph - fy));
    Rgb out = metal;
    if (edge < 1.5) {
      out = Rgb{0.03, 0.035, 0.05};  // the groove between plates
    } else if (edge < 3.0) {
      bool lit = std::min(fx, fy) < std::min(pw - fx, ph - fy);
      out = metal * (lit ? 1.4 : 0.55);
    } else if (plate < 0.4) {
      // A light strip along the plate's middle, with its glow on the metal.
      double d = std::fabs(fy - ph / 2);
      bool inside = fx > 10.0 && fx < pw - 10.0;
      double along =
          inside ? 1.0 : detExp(-std::min(std::fabs(fx - 10.0), std::fabs(fx - pw + 10.0)) / 3.0);
      out = out + Rgb{1.0, 0.55, 0.15} * (0.5 * detExp(-d / 3.0) * along);
      if (inside && d < 2.0) out = mix(out, Rgb{1.0, 0.85, 0.5}, 1.0 - d / 4.0);
    } else if (plate > 0.75 && fx > 12.0 && fx < pw - 12.0 && fy > 8.0 && fy < ph - 8.0) {
      // Vents: dark slits with a lit lower lip.
      double slot = std::fmod(fy - 8.0, 4.0);
      if (slot < 2.0)
        out = out * 0.2;
      else if (slot < 2.8)
        out = out * 1.3;
    }
    // Bolts near the corners.
    for (double bx : {6.0, pw - 6.0}) {
      for (double by : {6.0, ph - 6.0}) {
        double d = (fx - bx) * (fx - bx) + (fy - by) * (fy - by);
        if (d < 4.0) out = Rgb{0.55, 0.58, 0.62} * (d < 1.5 ? 1.2 : 0.7);
      }
    }
    return out;
  });
  return c;
}

// ---------------------------------------------------------------- lettering

struct Line {
  std::string text;
  TextStyle style;
  int baseline;  // row of the baseline in the picture
};

// The lines stamped into a map the size of the picture, each centred across
// its width.
bool letterMap(Map& m, const std::vector<Line>& lines, std::string* error) {
  for (const Line& line : lines) {
    Coverage c = renderText(line.text, line.style, error);
    if (c.width == 0) {
      if (error && error->empty()) *error = "cannot render \"" + line.text + "\"";
      return false;
    }
    stamp(m, c, (m.width - c.width) / 2, line.baseline - c.baseline);
  }
  return true;
}

// The largest size (up to `maxSize`) at which `text` fits `width` pixels.
int fitSize(const std::string& text, Font font, int maxSize, int width, double tracking,
            std::string* error) {
  for (int size = maxSize; size > 8; size -= 2) {
    Coverage c = renderText(text, {font, size, tracking}, error);
    if (c.width == 0) return 0;
    if (c.width <= width) return size;
  }
  return 8;
}

// A vertical gradient for letter faces.
std::function<Rgb(int, int)> gradient(Rgb top, Rgb bottom, int y0, int y1) {
  return [=](int, int y) { return mix(top, bottom, clamp01((y - y0) / double(y1 - y0))); };
}

struct Credit {
  const char* name;  // the lettering
  const char* role;
  Rgb glow;
};

// A credit picture: the name large in the display face, its role beneath it.
// The picture is added onto bright moving sheets, where nothing dark in it
// shows, so the role line is large, emboldened and white: only bright, thick
// strokes hold their own there.
bool credit(Canvas& c, const Credit& k, std::string* error) {
  int w = c.width(), h = c.height();
  std::string upper;
  for (const char* p = k.name; *p; ++p) upper += static_cast<char>(std::toupper(*p));
  int size = fitSize(upper, Font::Display, h * 62 / 100, w * 86 / 100, 3.0, error);
  if (size == 0) return false;
  int roleSize = std::max(14, h * 25 / 100);
  int nameBase = h * 55 / 100;
  int roleBase = h * 82 / 100;
  Map m(w, h);
  if (!letterMap(m,
                 {{upper, {Font::Display, size, 3.0, 0.6}, nameBase},
                  {k.role, {Font::Display, roleSize, roleSize * 0.14, 1.2}, roleBase}},
                 error)) {
    return false;
  }
  paintLettering(c, m,
                 gradient({1.0, 1.0, 1.0}, mix({1.0, 1.0, 1.0}, k.glow, 0.25), h / 6, nameBase),
                 k.glow, 2, 1.0);
  return true;
}

// ---------------------------------------------------------------- backgrounds

// A dusk landscape: sky from violet to an orange horizon, a low sun, stars,
// three ridges of mountains, and a lake that mirrors all of it. A dark shore
// rises on the right, where the closing caption is added.
Canvas sfondo05() {
  const int w = 640, h = 480;
  const double horizon = 330.0;
  auto ridge = [](double x, double base, double height, uint64_t seed, int cells) {
    return base - height * periodicFbm(x / 640.0 * cells, 0.5, cells, 1, 5, 0.5, seed);
  };
  // The scene above the water line at (x, y), y < horizon.
  auto scene = [&](double x, double y, bool stars) {
    double t = clamp01(y / horizon);
    Rgb col = ramp({{0.0, {0.02, 0.01, 0.08}},
                    {0.45, {0.15, 0.05, 0.26}},
                    {0.75, {0.5, 0.13, 0.32}},
                    {0.92, {0.92, 0.4, 0.22}},
                    {1.0, {1.0, 0.68, 0.35}}},
                   t);
    double dx = x - 250.0, dy = y - 262.0;
    double d = std::sqrt(dx * dx + dy * dy);
    col = col + Rgb{1.0, 0.5, 0.22} * (0.6 * detExp(-d / 85.0));
    col = mix(col, Rgb{1.0, 0.9, 0.66}, smoothstep(40.0, 37.0, d));
    if (stars) {
      int sx = static_cast<int>(x), sy = static_cast<int>(y);
      double s = hash01(sx, sy, 501);
      if (s > 0.9968) {
        double fade = clamp01(1.0 - y / (horizon * 0.7));
        col = col + Rgb{0.9, 0.9, 1.0} * (fade * (s - 0.9968) / 0.0032);
      }
    }
    double far = ridge(x, 305.0, 80.0, 502, 6);
    double mid = ridge(x + 200.0, 322.0, 60.0, 503, 5);
    double nearRidge = ridge(x + 400.0, 338.0, 55.0, 504, 4);
    if (y > far) col = mix(col, Rgb{0.3, 0.11, 0.27}, 0.88);
    if (y > mid) col = Rgb{0.15, 0.05, 0.15};
    if (y > nearRidge) col = Rgb{0.06, 0.02, 0.07};
    return col;
  };
  Canvas c(w, h);
  c.fill([&](int x, int y) {
    double px = x + 0.5, py = y + 0.5;
    if (py < horizon) {
      return scene(px, py, true);
    }
    // The water: the scene mirrored about the horizon, broken into ripples,
    // darker towards the viewer, with glints under the sun.
    double depth = py - horizon;
    double k = clamp01(depth / 150.0);
    double ripple = (1.5 + 6.0 * k) * detSin(py * 1.3 + 3.0 * detSin(px * 0.031 + py * 0.2));
    double my = std::max(0.0, horizon - depth * 0.9 - 1.0);
    Rgb col = scene(px + ripple, my, false) * (0.62 - 0.35 * k);
    double glint = detExp(-std::fabs(px + ripple * 2.0 - 250.0) / (14.0 + 60.0 * k));
    double streak = 0.5 + 0.5 * detSin(py * 2.1 + detSin(px * 0.07) * 2.0);
    col = col + Rgb{1.0, 0.75, 0.45} * (0.45 * glint * streak * streak * (1.0 - 0.6 * k));
    // The shore in front.
    double shore = 480.0 - 0.55 * (px - 260.0) + 18.0 * periodicNoise(px / 50.0, 0.5, 13, 1, 505);
    if (py > shore) col = Rgb{0.025, 0.01, 0.035};
    return col;
  });
  return c;
}

// A nebula: warped clouds of magenta and teal on deep blue, with stars and a
// dark rim, under the wobbling cube.
Canvas sfondo02() {
  const int w = 640, h = 480;
  Canvas c(w, h);
  c.fill([](int x, int y) {
    double u = (x + 0.5) / 160.0, v = (y + 0.5) / 160.0;
    double warp = periodicFbm(u, v, 4, 3, 4, 0.5, 601);
    double a = periodicFbm(u * 1.5 + 2.0 * warp, v * 1.5, 6, 5, 6, 0.55, 602);
    double b = periodicFbm(u * 1.2, v * 1.2 + 2.0 * warp, 5, 4, 6, 0.55, 603);
    Rgb col = Rgb{0.01, 0.01, 0.04};
    col = col + Rgb{0.55, 0.08, 0.45} * detPow(clamp01((a - 0.35) / 0.5), 2.2);
    col = col + Rgb{0.04, 0.38, 0.46} * detPow(clamp01((b - 0.4) / 0.45), 2.5);
    double s = hash01(x, y, 604);
    if (s > 0.997) col = col + Rgb{1.0, 0.95, 0.9} * ((s - 0.997) / 0.003);
    double dx = (x - 320.0) / 320.0, dy = (y - 240.0) / 240.0;
    double vignette = 1.0 - 0.55 * smoothstep(0.4, 1.4, std::sqrt(dx * dx + dy * dy));
    return col * vignette;
  });
  return c;
}

// The pictures that are loaded but never shown: a small gradient each.
Canvas placeholder(const PictureEntry& entry) {
  Canvas c(entry.width, entry.height);
  double hue =
      hash01(static_cast<int64_t>(std::strlen(entry.name)), entry.name[0] + entry.name[6], 700);
  c.fill([&](int x, int y) {
    double t = (x + y) / double(entry.width + entry.height);
    return Rgb{0.2 + 0.3 * hue, 0.15, 0.5 - 0.3 * hue} * (0.3 + 0.5 * t);
  });
  return c;
}

bool titles(const std::string& name, Canvas& c, std::string* error) {
  Map m(c.width(), c.height());
  if (name == "scritta01.bmp") {
    int brvnSize = fitSize("BRVN", Font::Display, 90, 226, 6.0, error);
    if (brvnSize == 0) return false;
    // Drawn from 80 pixels above the screen's top edge: rows 80 and below show.
    if (!letterMap(m,
                   {{"BRVN", {Font::Display, brvnSize, 6.0, 0.8}, 168},
                    {"TOZZIMAR", {Font::Display, 34, 4.0, 1.2}, 214}},
                   error)) {
      return false;
    }
    for (int x = 34; x < 222; ++x) {
      m.at(x, 182) = std::max(m.at(x, 182), 0.8 * (1.0 - std::fabs(x - 128.0) / 94.0));
    }
    paintLettering(c, m, gradient({1.0, 1.0, 1.0}, {0.55, 0.85, 1.0}, 100, 214), {0.1, 0.45, 1.0},
                   4, 1.0);
    return true;
  }
  if (name == "scritta02.bmp") {
    // Drawn reaching 46 pixels below the screen: rows above 210 show.
    if (!letterMap(m,
                   {{"LIGHT", {Font::Display, 50, 5.0, 0.8}, 66},
                    {"FOLLOWS", {Font::Display, 40, 3.0, 0.8}, 122},
                    {"SOUND", {Font::Display, 50, 5.0, 0.8}, 182}},
                   error)) {
      return false;
    }
    paintLettering(c, m, gradient({1.0, 0.95, 0.75}, {1.0, 0.62, 0.22}, 20, 182), {1.0, 0.25, 0.05},
                   4, 1.0);
    return true;
  }
  // scritta03: drawn 76 pixels below the screen's bottom: rows above 180 show.
  if (!letterMap(m,
                 {{"until", {Font::Serif, 40, 1.0}, 58},
                  {"next time", {Font::SerifBold, 42, 0.5}, 112},
                  {"- tozzimar -", {Font::Display, 18, 4.0, 0.6}, 148}},
                 error)) {
    return false;
  }
  paintLettering(c, m, gradient({1.0, 0.97, 0.9}, {1.0, 0.8, 0.6}, 20, 148), {0.9, 0.3, 0.35}, 4,
                 0.8);
  return true;
}

}  // namespace

std::vector<uint8_t> makePicture(const PictureEntry& entry, std::string* error) {
  std::string name = entry.name;
  static const Credit kCredits[] = {
      {"morvik", "code", {0.1, 0.6, 1.0}},   {"tusco", "music", {1.0, 0.2, 0.6}},
      {"pq", "pixels", {0.4, 1.0, 0.2}},     {"lenter", "models", {1.0, 0.5, 0.1}},
      {"fabrot", "design", {0.6, 0.3, 1.0}}, {"sulo", "support", {1.0, 0.8, 0.2}},
  };
  Canvas c(entry.width, entry.height);
  bool ok = true;
  if (name == "lay1.bmp") {
    c = lay1();
  } else if (name == "lay2.bmp") {
    c = lay2();
  } else if (name == "lay3.bmp") {
    c = lay3();
  } else if (name == "lay4.bmp") {
    c = lay4();
  } else if (name == "grid32a.bmp") {
    c = grid32a();
  } else if (name == "grid32b.bmp") {
    c = grid32b();
  } else if (name == "vorpel.bmp") {
    c = vorpel();
  } else if (name == "vorpel2.bmp") {
    c = vorpel2();
  } else if (name == "cubo01.bmp") {
    c = cubo01();
  } else if (name == "02.bmp") {
    c = tunnelWall();
  } else if (name == "sfondo02.bmp") {
    c = sfondo02();
  } else if (name == "sfondo05.bmp") {
    c = sfondo05();
  } else if (name == "scritta01.bmp" || name == "scritta02.bmp" || name == "scritta03.bmp") {
    ok = titles(name, c, error);
  } else {
    bool isCredit = false;
    for (const Credit& k : kCredits) {
      if (name == std::string(k.name) + ".bmp") {
        ok = credit(c, k, error);
        isCredit = true;
      }
    }
    if (!isCredit) c = placeholder(entry);
  }
  if (!ok) return {};
  return encodeBmp24(c.width(), c.height(), c.toRgb8());
}
