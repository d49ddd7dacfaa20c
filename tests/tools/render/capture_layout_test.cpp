// Where the 4:3 picture goes in a capture's frame, and how supersampled
// pixels are averaged.
#include <gtest/gtest.h>

#include <string>

#include "capture.h"

namespace {

// Checks the capture's frame geometry and its two pixel steps on small inputs worked out by hand.
// Each LayoutCase gives a frame size and the picture rectangle fitPicture must return for it, and
// the parameterized test runs once per case. The averaging and composing tests build their images
// and layout directly, so they do not depend on fitPicture.
struct LayoutCase {
  const char* name;
  int width, height;
  int x, y, pictureWidth, pictureHeight;
};

class FitPictureTest : public testing::TestWithParam<LayoutCase> {};

TEST_P(FitPictureTest, LargestEvenFourByThreeCentred) {
  const LayoutCase c = GetParam();
  // The factor 2 must double only the drawn size: the frame and the picture rectangle stay in
  // output pixels.
  const FrameLayout l = fitPicture(c.width, c.height, 2);
  EXPECT_EQ(l.width, c.width);
  EXPECT_EQ(l.height, c.height);
  EXPECT_EQ(l.pictureX, c.x);
  EXPECT_EQ(l.pictureY, c.y);
  EXPECT_EQ(l.pictureWidth, c.pictureWidth);
  EXPECT_EQ(l.pictureHeight, c.pictureHeight);
  EXPECT_EQ(l.drawWidth(), 2 * c.pictureWidth);
  EXPECT_EQ(l.drawHeight(), 2 * c.pictureHeight);
  // Inside the frame, on whole chroma pairs.
  EXPECT_LE(l.pictureX + l.pictureWidth, l.width);
  EXPECT_LE(l.pictureY + l.pictureHeight, l.height);
  // One odd value makes the sum nonzero. In the Square case, exact centring gives (1000 - 750) / 2
  // = 125, so the expected y is 124, leaving 124 rows above and 126 below.
  EXPECT_EQ(l.pictureX % 2 + l.pictureY % 2 + l.pictureWidth % 2 + l.pictureHeight % 2, 0);
}

INSTANTIATE_TEST_SUITE_P(Sizes, FitPictureTest,
                         testing::Values(LayoutCase{"Vga", 640, 480, 0, 0, 640, 480},
                                         LayoutCase{"FullHd", 1920, 1080, 240, 0, 1440, 1080},
                                         LayoutCase{"Uhd", 3840, 2160, 480, 0, 2880, 2160},
                                         LayoutCase{"EightK", 7680, 4320, 960, 0, 5760, 4320},
                                         // Taller than 4:3: bars above and below.
                                         LayoutCase{"Square", 1000, 1000, 0, 124, 1000, 750},
                                         LayoutCase{"Portrait", 1080, 1920, 0, 554, 1080, 810},
                                         // 4:3 not in whole pixels: the nearest even sides below.
                                         LayoutCase{"Odd", 1002, 1000, 0, 124, 1002, 750},
                                         LayoutCase{"Small", 16, 16, 0, 2, 16, 12}),
                         [](const testing::TestParamInfo<LayoutCase>& info) {
                           // The name becomes part of the test's name, so it must be unique in the
                           // suite and hold no spaces or dashes.
                           return std::string(info.param.name);
                         });

// Packs as 0xRRGGBB without masking, so a channel above 255 would spill into the one beside it.
constexpr uint32_t rgb(uint32_t r, uint32_t g, uint32_t b) {
  return r << 16 | g << 8 | b;
}

TEST(AveragePixels, RoundsEachChannelOfEachBlock) {
  gfx::Image drawn;
  drawn.width = 4;
  drawn.height = 2;
  // Two 2 x 2 blocks. The first: red 0, 1, 1, 1 (mean 0.75, rounds to 1),
  // blue 255, 255, 255, 0 (191.25 to 191); the second: green 10, 20, 30, 40
  // (25) and red 0, 0, 1, 1 (0.5, up to 1), blue 255 throughout.
  drawn.pixels = {rgb(0, 0, 255), rgb(1, 0, 255), rgb(0, 10, 255), rgb(0, 20, 255),
                  rgb(1, 0, 255), rgb(1, 0, 0),   rgb(1, 30, 255), rgb(1, 40, 255)};
  gfx::Image out;
  averagePixels(drawn, 2, out);
  ASSERT_EQ(out.width, 2);
  ASSERT_EQ(out.height, 1);
  EXPECT_EQ(out.pixels[0], rgb(1, 0, 191));
  EXPECT_EQ(out.pixels[1], rgb(1, 25, 255));
}

TEST(ComposeFrame, BlackAroundThePicture) {
  gfx::Image picture;
  picture.width = 2;
  picture.height = 2;
  // Four different values, so that swapped rows or columns would show.
  picture.pixels = {1, 2, 3, 4};
  // Set by hand: a 2 x 2 picture is not 4:3. Its first pixel belongs at index 2 * 6 + 2 = 14 of
  // the frame.
  FrameLayout layout;
  layout.width = 6;
  layout.height = 4;
  layout.pictureX = 2;
  layout.pictureY = 2;
  layout.pictureWidth = 2;
  layout.pictureHeight = 2;
  const gfx::Image frame = composeFrame(picture, layout);
  ASSERT_EQ(frame.width, 6);
  ASSERT_EQ(frame.height, 4);
  const std::vector<uint32_t> expected = {0, 0, 0, 0, 0, 0,  //
                                          0, 0, 0, 0, 0, 0,  //
                                          0, 0, 1, 2, 0, 0,  //
                                          0, 0, 3, 4, 0, 0};
  EXPECT_EQ(frame.pixels, expected);
}

}  // namespace
