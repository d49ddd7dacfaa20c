// The CPU stretch of a frame onto the window's area: against bilinear
// filtering worked out in floating point, at sizes up, down, odd and equal.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "platform/shell/stretch.h"

namespace {

uint32_t reference(const std::vector<uint32_t>& src, int sw, int sh, int dw, int dh, int x, int y) {
  auto at = [](int i, int from, int to) {
    return std::clamp((i + 0.5) * from / to - 0.5, 0.0, static_cast<double>(from - 1));
  };
  const double u = at(x, sw, dw), v = at(y, sh, dh);
  const int x0 = static_cast<int>(u), y0 = static_cast<int>(v);
  // At the last column or row the second neighbour is the first one again, which keeps the reads
  // inside the source and lets a source one pixel wide or high work.
  const int x1 = std::min(x0 + 1, sw - 1), y1 = std::min(y0 + 1, sh - 1);
  const double fu = u - x0, fv = v - y0;
  uint32_t out = 0;
  // Each of the low three bytes is blended by itself, so nothing carries between channels and the
  // top byte stays 0.
  for (int shift = 0; shift < 24; shift += 8) {
    auto c = [&](int xx, int yy) {
      return static_cast<double>(src[static_cast<size_t>(yy * sw + xx)] >> shift & 0xFF);
    };
    const double top = c(x0, y0) * (1 - fu) + c(x1, y0) * fu;
    const double bottom = c(x0, y1) * (1 - fu) + c(x1, y1) * fu;
    out |= static_cast<uint32_t>(std::lround(top * (1 - fv) + bottom * fv)) << shift;
  }
  return out;
}

struct StretchCase {
  const char* name;
  int sw, sh, dw, dh;
};

class StretchTest : public testing::TestWithParam<StretchCase> {};

TEST_P(StretchTest, MatchesBilinearFilteringWithinARounding) {
  const StretchCase& c = GetParam();
  std::mt19937 random(7);
  std::vector<uint32_t> src(static_cast<size_t>(c.sw * c.sh));
  for (uint32_t& p : src) p = random() & 0xFFFFFF;
  // The output sits inside a wider buffer, as the area sits in the window.
  const int pitch = c.dw + 9;
  // The fill has a non-zero top byte, so a pixel of the area that was never written fails the
  // check on got >> 24, and a margin pixel that was written no longer matches.
  std::vector<uint32_t> dst(static_cast<size_t>(pitch * c.dh), 0xDEADBEEF);
  shell::BilinearStretch stretch;
  for (int pass = 0; pass < 2; ++pass) {  // the second pass reuses the tables
    stretch.run(src.data(), c.sw, c.sh, dst.data(), pitch, c.dw, c.dh);
    int worst = 0;
    for (int y = 0; y < c.dh; ++y) {
      for (int x = 0; x < c.dw; ++x) {
        const uint32_t got = dst[static_cast<size_t>(y * pitch + x)];
        ASSERT_EQ(got >> 24, 0u) << x << "," << y;
        const uint32_t want = reference(src, c.sw, c.sh, c.dw, c.dh, x, y);
        for (int shift = 0; shift < 24; shift += 8)
          worst = std::max(worst, std::abs(static_cast<int>(got >> shift & 0xFF) -
                                           static_cast<int>(want >> shift & 0xFF)));
      }
      for (int x = c.dw; x < pitch; ++x)
        ASSERT_EQ(dst[static_cast<size_t>(y * pitch + x)], 0xDEADBEEFu) << "wrote past the area";
    }
    // Two 8-bit roundings (across, then down) against one exact blend.
    EXPECT_LE(worst, 2) << "pass " << pass;
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, StretchTest,
                         testing::Values(StretchCase{"FrameToFullHdArea", 640, 480, 1440, 1080},
                                         StretchCase{"DoubleSize", 64, 48, 128, 96},
                                         StretchCase{"OddSizes", 37, 23, 101, 59},
                                         StretchCase{"Shrinking", 128, 96, 50, 37},
                                         StretchCase{"OneColumn", 1, 20, 7, 45},
                                         StretchCase{"OneRowWide", 30, 1, 3, 5}),
                         [](const testing::TestParamInfo<StretchCase>& info) {
                           return info.param.name;
                         });

// With equal sizes the mapping gives (i + 0.5) - 0.5 = i and both fractions are 0, so no rounding
// is allowed for.
TEST(Stretch, TheSourcesOwnSizeIsTheSource) {
  std::mt19937 random(3);
  std::vector<uint32_t> src(33 * 17);
  for (uint32_t& p : src) p = random() & 0xFFFFFF;
  std::vector<uint32_t> dst(src.size());
  shell::BilinearStretch().run(src.data(), 33, 17, dst.data(), 33, 33, 17);
  EXPECT_EQ(dst, src);
}

// Blending equal values must give that value back. Weights that add up to slightly less than one
// would turn 0xFF into 0xFE here, which the tolerance of 2 above would let through.
TEST(Stretch, FlatColourStaysExact) {
  std::vector<uint32_t> src(10 * 10, 0xFF80FF);
  std::vector<uint32_t> dst(23 * 31);
  shell::BilinearStretch().run(src.data(), 10, 10, dst.data(), 23, 23, 31);
  for (uint32_t p : dst) ASSERT_EQ(p, 0xFF80FFu);
}

}  // namespace
