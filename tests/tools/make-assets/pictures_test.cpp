// The 30 pictures: each decodes with the device's BMP loader at its listed
// size; the BMP writer's byte layout; and what each picture is made for:
// wrapping textures without seams, lettering inside the part of its picture
// that is on screen, dark sheet textures of distinct hues, half-bright grid
// lines on black, warm colours that stay warm under the scenes' bluish light,
// a magnified outline without stairs and credit role lines that hold their
// own over bright sheets.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bmp_writer.h"
#include "pictures.h"
#include "platform/gfx/device.h"
#include "support/scratch.h"

namespace {

std::filesystem::path tempDir() {
  std::filesystem::path dir = scratchPath("assets_pictures");
  std::filesystem::create_directories(dir);
  return dir;
}

std::unique_ptr<gfx::Texture> decode(const std::string& name, const std::vector<uint8_t>& bytes) {
  std::filesystem::path path = tempDir() / name;
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return nullptr;
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
  std::string error;
  auto texture = gfx::loadTextureBmp(path.string(), 1, &error);
  EXPECT_NE(texture, nullptr) << name << ": " << error;
  return texture;
}

// Every picture, generated and decoded once.
const std::map<std::string, std::unique_ptr<gfx::Texture>>& pictures() {
  static const auto all = [] {
    std::map<std::string, std::unique_ptr<gfx::Texture>> m;
    for (const PictureEntry& entry : kPictures) {
      std::string error;
      std::vector<uint8_t> bytes = makePicture(entry, &error);
      EXPECT_FALSE(bytes.empty()) << entry.name << ": " << error;
      m[entry.name] = decode(entry.name, bytes);
    }
    return m;
  }();
  return all;
}

const gfx::Texture::Level& picture(const std::string& name) {
  return pictures().at(name)->level(0);
}

struct Color {
  double r, g, b;
};

Color at(const gfx::Texture::Level& l, int x, int y) {
  uint32_t p = l.pixels[static_cast<size_t>(y * l.width + x)];
  return {((p >> 16) & 0xFF) / 255.0, ((p >> 8) & 0xFF) / 255.0, (p & 0xFF) / 255.0};
}

double luminance(Color c) {
  return 0.2126 * c.r + 0.7152 * c.g + 0.0722 * c.b;
}

double difference(Color a, Color b) {
  return std::fabs(a.r - b.r) + std::fabs(a.g - b.g) + std::fabs(a.b - b.b);
}

bool isPowerOfTwo(int n) {
  return n > 0 && (n & (n - 1)) == 0;
}

TEST(Pictures, EachDecodesAt24BitsAndItsListedSize) {
  EXPECT_EQ(kPictures.size(), 30u);
  for (const PictureEntry& entry : kPictures) {
    std::string error;
    std::vector<uint8_t> bytes = makePicture(entry, &error);
    ASSERT_GE(bytes.size(), 54u) << entry.name;
    EXPECT_EQ(bytes[28] | bytes[29] << 8, 24) << entry.name << ": bits per pixel";
    const auto& texture = pictures().at(entry.name);
    ASSERT_NE(texture, nullptr) << entry.name;
    EXPECT_EQ(texture->width(), entry.width) << entry.name;
    EXPECT_EQ(texture->height(), entry.height) << entry.name;
  }
}

TEST(Pictures, TexturesThatTheEngineWrapsArePowersOfTwo) {
  // The nine engine textures come first; 02.bmp is the tunnel's wall.
  for (size_t i = 0; i < 9; ++i) {
    EXPECT_TRUE(isPowerOfTwo(kPictures[i].width) && isPowerOfTwo(kPictures[i].height))
        << kPictures[i].name;
  }
  EXPECT_EQ(std::string(kPictures[10].name), "02.bmp");
  EXPECT_TRUE(isPowerOfTwo(kPictures[10].width) && isPowerOfTwo(kPictures[10].height));
}

TEST(BmpWriter, WritesBottomUpBgrRowsPaddedToFourBytes) {
  // 3 x 2: red green blue / white black grey; rows of 9 bytes padded to 12.
  std::vector<uint8_t> rgb = {255, 0,   0,   0, 255, 0, 0,   0,   255,
                              255, 255, 255, 0, 0,   0, 128, 128, 128};
  std::vector<uint8_t> bytes = encodeBmp24(3, 2, rgb);
  ASSERT_EQ(bytes.size(), 54u + 2 * 12);
  EXPECT_EQ(bytes[0], 'B');
  EXPECT_EQ(bytes[1], 'M');
  EXPECT_EQ(bytes[2] | bytes[3] << 8, 78);
  // The first stored row is the bottom one, blue-green-red per pixel.
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 54, bytes.begin() + 66),
            (std::vector<uint8_t>{255, 255, 255, 0, 0, 0, 128, 128, 128, 0, 0, 0}));
  auto t = decode("writer.bmp", bytes);
  ASSERT_NE(t, nullptr);
  const auto& l = t->level(0);
  EXPECT_EQ(l.pixels[0] & 0xFFFFFF, 0xFF0000u);
  EXPECT_EQ(l.pixels[1] & 0xFFFFFF, 0x00FF00u);
  EXPECT_EQ(l.pixels[2] & 0xFFFFFF, 0x0000FFu);
  EXPECT_EQ(l.pixels[5] & 0xFFFFFF, 0x808080u);
}

// Across each wrapping edge, neighbouring pixels differ no more than
// neighbouring columns (rows) inside the picture do on average.
TEST(Pictures, WrappingTexturesHaveNoSeams) {
  const char* names[] = {"02.bmp",   "vorpel.bmp", "vorpel2.bmp", "lay1.bmp",   "lay2.bmp",
                         "lay3.bmp", "lay4.bmp",   "grid32a.bmp", "grid32b.bmp"};
  for (const char* name : names) {
    const auto& l = picture(name);
    auto columnStep = [&](int x1, int x0) {
      double d = 0.0;
      for (int y = 0; y < l.height; ++y) d += difference(at(l, x1, y), at(l, x0, y));
      return d;
    };
    auto rowStep = [&](int y1, int y0) {
      double d = 0.0;
      for (int x = 0; x < l.width; ++x) d += difference(at(l, x, y1), at(l, x, y0));
      return d;
    };
    double columns = 0.0, rows = 0.0;
    for (int i = 1; i < l.width; ++i) columns += columnStep(i, i - 1) / (l.width - 1);
    for (int i = 1; i < l.height; ++i) rows += rowStep(i, i - 1) / (l.height - 1);
    EXPECT_LE(columnStep(0, l.width - 1), 1.5 * columns + 1.0) << name << " seam in u";
    EXPECT_LE(rowStep(0, l.height - 1), 1.5 * rows + 1.0) << name << " seam in v";
  }
}

// The brightest pixel of rows [from, to).
double brightest(const gfx::Texture::Level& l, int from, int to) {
  double b = 0.0;
  for (int y = from; y < to; ++y) {
    for (int x = 0; x < l.width; ++x) b = std::max(b, luminance(at(l, x, y)));
  }
  return b;
}

TEST(Pictures, LetteringLiesInThePartOfItsPictureOnScreen) {
  // scritta01 is drawn from y = -80, scritta02 down to 526, scritta03 down to
  // 556 (the screen ends at 480): rows off screen must stay black.
  struct Case {
    const char* name;
    int firstVisible;
    int endVisible;
  };
  const Case cases[] = {
      {"scritta01.bmp", 80, 256}, {"scritta02.bmp", 0, 210}, {"scritta03.bmp", 0, 180}};
  for (const Case& c : cases) {
    const auto& l = picture(c.name);
    EXPECT_GT(brightest(l, c.firstVisible, c.endVisible), 0.9) << c.name;
    EXPECT_LT(brightest(l, 0, c.firstVisible), 0.02) << c.name;
    EXPECT_LT(brightest(l, c.endVisible, l.height), 0.02) << c.name;
  }
  for (const char* name :
       {"morvik.bmp", "tusco.bmp", "pq.bmp", "lenter.bmp", "fabrot.bmp", "sulo.bmp"}) {
    const auto& l = picture(name);
    EXPECT_GT(brightest(l, 0, l.height), 0.9) << name;
    // Black all round the edge: the picture is added onto the sheets.
    double edge = std::max(brightest(l, 0, 1), brightest(l, l.height - 1, l.height));
    for (int y = 0; y < l.height; ++y) {
      edge = std::max({edge, luminance(at(l, 0, y)), luminance(at(l, l.width - 1, y))});
    }
    EXPECT_LT(edge, 0.05) << name;
  }
}

TEST(Pictures, SheetTexturesAreDarkToMidAndEachItsOwnHue) {
  std::vector<double> hues;
  for (const char* name : {"lay1.bmp", "lay2.bmp", "lay3.bmp", "lay4.bmp"}) {
    const auto& l = picture(name);
    Color mean{0, 0, 0};
    double lum = 0.0;
    for (int y = 0; y < l.height; ++y) {
      for (int x = 0; x < l.width; ++x) {
        Color c = at(l, x, y);
        mean = {mean.r + c.r, mean.g + c.g, mean.b + c.b};
        lum += luminance(c);
      }
    }
    lum /= l.width * l.height;
    EXPECT_GT(lum, 0.03) << name;
    EXPECT_LT(lum, 0.35) << name;
    hues.push_back(std::atan2(std::sqrt(3.0) * (mean.g - mean.b), 2 * mean.r - mean.g - mean.b));
  }
  for (size_t i = 0; i < hues.size(); ++i) {
    for (size_t j = i + 1; j < hues.size(); ++j) {
      double d = std::fabs(hues[i] - hues[j]);
      d = std::min(d, 2 * M_PI - d);
      EXPECT_GT(d, M_PI / 6) << "lay" << i + 1 << " and lay" << j + 1 << " share a hue";
    }
  }
}

TEST(Pictures, GridsHaveHalfBrightLinesOn32PixelCellBordersOnBlack) {
  // The lattice adds 24 slices of these onto each other: a line is clearly
  // there, but far enough from white that overlapping slices do not clip.
  for (const char* name : {"grid32a.bmp", "grid32b.bmp"}) {
    const auto& l = picture(name);
    for (int k = 0; k < 8; ++k) {
      // Pixels 31 and 0 of neighbouring cells form the line.
      for (double line :
           {luminance(at(l, 32 * k, 10)), luminance(at(l, 20, (32 * k + 31) % 256))}) {
        EXPECT_GT(line, 0.3) << name << " line " << k;
        EXPECT_LT(line, 0.65) << name << " line " << k;
      }
      EXPECT_LT(luminance(at(l, 32 * k + 9, 32 * k + 9)), 0.05) << name;
    }
    // Thin: two pixels away from the border the line has all but faded.
    EXPECT_LT(luminance(at(l, 2, 10)), 0.1) << name;
    EXPECT_LT(luminance(at(l, 29, 10)), 0.1) << name;
  }
  // The two alternate visibly: not the same picture.
  double apart = 0.0;
  for (int y = 0; y < 256; ++y) {
    for (int x = 0; x < 256; ++x) {
      apart += difference(at(picture("grid32a.bmp"), x, y), at(picture("grid32b.bmp"), x, y));
    }
  }
  EXPECT_GT(apart / (256 * 256), 0.05);
}

// The tube and the cube multiply their textures by a bluish light (red 0.5,
// green 0.8, blue 1.0, over an ambient of 0.125). Their warm parts must still
// look warm under it, red above green above blue, not olive.
Color underSceneLight(Color c) {
  return {c.r * 0.625, c.g * 0.925, c.b * 1.125};
}

bool looksWarm(Color c) {
  Color s = underSceneLight(c);
  return s.r > 1.15 * s.g && s.g > s.b;
}

TEST(Pictures, FireAndGoldLookWarmUnderTheSceneLight) {
  // The molten veins: the brightest pixels are the fire.
  const auto& veins = picture("vorpel2.bmp");
  int fire = 0, warm = 0;
  for (int y = 0; y < veins.height; ++y) {
    for (int x = 0; x < veins.width; ++x) {
      Color c = at(veins, x, y);
      if (c.r < 0.4) continue;
      ++fire;
      warm += looksWarm(c);
    }
  }
  EXPECT_GT(fire, 256 * 256 / 50) << "vorpel2 has almost no fire";
  EXPECT_GE(warm, fire * 99 / 100) << "vorpel2's fire turns olive";
  // The cube face's star: both facets of each point, away from its hot centre.
  const auto& face = picture("cubo01.bmp");
  const int points[][2] = {{160, 126}, {160, 130}, {96, 126},  {96, 130},
                           {126, 96},  {130, 96},  {126, 160}, {130, 160}};
  for (const auto& p : points) {
    Color c = at(face, p[0], p[1]);
    EXPECT_TRUE(looksWarm(c)) << "cubo01 at " << p[0] << "," << p[1] << ": " << c.r << " " << c.g
                              << " " << c.b;
  }
}

TEST(Pictures, TheCubeStarsOutlineIsAntiAliased) {
  // Seen magnified, a hard outline shows stairs. Along the star's upper right
  // point each row crosses the outline once, and an anti-aliased outline has
  // a pixel there between the gold inside and the glow outside.
  const auto& face = picture("cubo01.bmp");
  for (int y = 114; y <= 124; ++y) {
    bool between = false;
    for (int x = 140; x < 170; ++x) {
      double red = at(face, x, y).r;
      between = between || (red > 0.5 && red < 0.92);
    }
    EXPECT_TRUE(between) << "row " << y;
  }
}

TEST(Pictures, CreditRoleLinesAreBrightAndThick) {
  // A credit is added onto bright moving sheets, where only bright, thick
  // strokes read: the role line under the name (the bottom third of the
  // picture) has stroke cores near white, many rows tall.
  for (const char* name :
       {"morvik.bmp", "tusco.bmp", "pq.bmp", "lenter.bmp", "fabrot.bmp", "sulo.bmp"}) {
    const auto& l = picture(name);
    int bright = 0, rows = 0;
    for (int y = l.height * 66 / 100; y < l.height; ++y) {
      int inRow = 0;
      for (int x = 0; x < l.width; ++x) inRow += luminance(at(l, x, y)) > 0.8;
      bright += inRow;
      rows += inRow > 0;
    }
    EXPECT_GE(rows, l.height / 8) << name;
    EXPECT_GE(bright, 400) << name;
  }
}

}  // namespace
