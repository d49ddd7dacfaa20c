// Textures: the mip chain, the BMP loader (valid variants written by hand,
// and a table of broken files), and the PNG writer.
#include <gtest/gtest.h>
#include <png.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/gfx/device.h"
#include "platform/gfx/software_device.h"
#include "support/bmp_builder.h"
#include "support/scratch.h"

namespace {

// ---------------------------------------------------------------------------
// Mip chain

TEST(MipChain, HalvesEachSideDownToOneByOne) {
  // One flat colour, so averaging leaves it unchanged at each level and the loop can check the
  // sizes and the value together.
  const auto t = gfx::Texture::fromPixels(64, 16, std::vector<uint32_t>(64 * 16, 0xFF102030));
  ASSERT_NE(t, nullptr);
  // A side that has reached 1 stays there while the other goes on halving: 4 x 1 gives 2 x 1, then
  // 1 x 1. The longer side, 64, halves six times, which makes seven levels with the first.
  const int sizes[][2] = {{64, 16}, {32, 8}, {16, 4}, {8, 2}, {4, 1}, {2, 1}, {1, 1}};
  ASSERT_EQ(t->levelCount(), 7);
  for (int i = 0; i < 7; ++i) {
    EXPECT_EQ(t->level(i).width, sizes[i][0]);
    EXPECT_EQ(t->level(i).height, sizes[i][1]);
    EXPECT_EQ(t->level(i).pixels.size(), static_cast<size_t>(sizes[i][0] * sizes[i][1]));
    EXPECT_EQ(t->level(i).pixels.front(), 0xFF102030u);
  }
}

// The full chain of 1024 x 512 would have 11 levels. With a limit of 8 the last one is 1024 >> 7 =
// 8 by 512 >> 7 = 4, so the chain ends before 1 x 1.
TEST(MipChain, StopsAtTheLevelLimit) {
  const auto t = gfx::Texture::fromPixels(1024, 512, std::vector<uint32_t>(1024 * 512), 8);
  ASSERT_EQ(t->levelCount(), 8);
  EXPECT_EQ(t->level(7).width, 8);
  EXPECT_EQ(t->level(7).height, 4);
  EXPECT_EQ(gfx::Texture::fromPixels(4, 4, std::vector<uint32_t>(16), 1)->levelCount(), 1);
  // A limit of 0 acts as 1: the picture itself is kept whatever the limit says.
  EXPECT_EQ(gfx::Texture::fromPixels(4, 4, std::vector<uint32_t>(16), 0)->levelCount(), 1);
}

TEST(MipChain, BoxFilterAveragesEachChannelRounded) {
  // Per channel: (0 + 1 + 2 + 3 + 2) / 4 = 2, (255 + 255 + 0 + 0 + 2) / 4 = 128.
  const auto t =
      gfx::Texture::fromPixels(2, 2, {0x00FF0000u, 0x01FF0001u, 0x02000002u, 0x03000003u}, 8);
  // The inputs are picked so that rounding shows: the blue bytes 0, 1, 2, 3 sum to 6, which
  // truncates to 1 but rounds to 2, and the red bytes would give 127 instead of 128.
  ASSERT_EQ(t->levelCount(), 2);
  EXPECT_EQ(t->level(1).pixels[0], 0x02800002u);
  // Odd sides drop their last row or column.
  const auto odd = gfx::Texture::fromPixels(3, 1, {0x10, 0x30, 0xFF}, 8);
  EXPECT_EQ(odd->level(1).width, 1);
  // 0x20 is the mean of 0x10 and 0x30. The 0xFF in the third column would raise it if that column
  // were counted.
  EXPECT_EQ(odd->level(1).pixels[0], 0x20u);
}

TEST(MipChain, RefusesBadSizes) {
  EXPECT_EQ(gfx::Texture::fromPixels(0, 4, {}), nullptr);
  EXPECT_EQ(gfx::Texture::fromPixels(4, -1, {}), nullptr);
  // Three pixels for a 2 x 2 picture: the pixel count has to match width times height.
  EXPECT_EQ(gfx::Texture::fromPixels(2, 2, {1, 2, 3}), nullptr);
}

TEST(MipChain, RefusesSidesPastTheDeviceLimit) {
  // 16.16 texel addresses in 32 bits overflow from a side of 32768 on.
  const int side = gfx::kMaxTextureSide;
  // The limit itself is still accepted, in either direction; the loop below starts one past it.
  EXPECT_NE(gfx::Texture::fromPixels(side, 1, std::vector<uint32_t>(side)), nullptr);
  EXPECT_NE(gfx::Texture::fromPixels(1, side, std::vector<uint32_t>(side)), nullptr);
  for (int past : {side + 1, 32768, 1 << 20}) {
    const std::vector<uint32_t> row(static_cast<size_t>(past));
    // The row holds exactly as many pixels as the size asks for, so the side is the one thing left
    // to refuse.
    EXPECT_EQ(gfx::Texture::fromPixels(past, 1, row), nullptr) << past;
    EXPECT_EQ(gfx::Texture::fromPixels(1, past, row), nullptr) << past;
    // byteSize answers 0 for a size that fromPixels refuses.
    EXPECT_EQ(gfx::Texture::byteSize(past, 1, 8), 0u) << past;
  }
}

// byteSize works from numbers alone, so it has to follow the same halving, odd-side and
// level-limit rules as the real chain. For 5 x 3 the levels are 5 x 3, 2 x 1 and 1 x 1: 15 + 2 + 1
// = 18 texels, or 72 bytes. A change to the chain's rules in one place and not the other fails
// here.
TEST(MipChain, ByteSizeIsWhatTheChainHolds) {
  const int sizes[][3] = {{1, 1, 8},      {5, 3, 8},     {64, 16, 8},
                          {1024, 512, 8}, {640, 480, 1}, {3, 1000, 4}};
  for (const auto& s : sizes) {
    const auto t = gfx::Texture::fromPixels(
        s[0], s[1], std::vector<uint32_t>(static_cast<size_t>(s[0]) * s[1]), s[2]);
    size_t held = 0;
    for (int i = 0; i < t->levelCount(); ++i) held += t->level(i).pixels.size() * 4;
    EXPECT_EQ(gfx::Texture::byteSize(s[0], s[1], s[2]), held) << s[0] << " x " << s[1];
  }
}

// The last texel of a texture at the largest side is reached with either
// filter, flat or in perspective, on a power-of-two side (texel addresses
// four at a time) and on another (one at a time), without an address
// leaving 32 bits: the sanitizer builds check the scalar conversions; the
// vector ones would give a wrong texel, which the colour shows.
TEST(TextureLimit, LargestSidesReachTheirLastTexel) {
  for (int side : {gfx::kMaxTextureSide, gfx::kMaxTextureSide - 1}) {
    // Black everywhere but in the last texel, so a bright pixel on the screen proves that the last
    // texel was reached.
    std::vector<uint32_t> pixels(static_cast<size_t>(side), 0xFF000000u);
    pixels.back() = 0xFFFFFFFFu;
    // One level, so no smaller, averaged level can stand in for the texels being addressed.
    const auto texture = gfx::Texture::fromPixels(side, 1, std::move(pixels), 1);
    ASSERT_NE(texture, nullptr);
    for (uint32_t filter : {gfx::Filter::Point, gfx::Filter::Linear}) {
      // The left vertices have an rhw of 1. The same value on the right makes the mapping flat;
      // 0.5 makes it vary in perspective across the frame.
      for (float rightRhw : {1.0f, 0.5f}) {
        gfx::SoftwareContext context{1, 1};
        gfx::Device& device = context.device();
        context.clear(gfx::ClearFlags::Target | gfx::ClearFlags::Depth);
        device.setTextureStageState(0, gfx::TextureStageState::MinFilter, filter);
        device.setTextureStageState(0, gfx::TextureStageState::MagFilter, filter);
        device.setTexture(0, texture.get());
        // u from texel side - 3 to the centre of the last texel, across the frame.
        const float u0 = (side - 3.0f) / side;
        // The frame's 640 columns cover just 2.5 texels, from side - 3 to side - 0.5, which keeps
        // the addresses close to their largest value.
        const float u1 = (side - 0.5f) / side;
        const gfx::TLVertex l0{0, 0, 0, 1, 0xFFFFFF, 0, u0, 0.5f};
        const gfx::TLVertex l1{0, 480, 0, 1, 0xFFFFFF, 0, u0, 0.5f};
        const gfx::TLVertex r0{640, 0, 0, rightRhw, 0xFFFFFF, 0, u1, 0.5f};
        const gfx::TLVertex r1{640, 480, 0, rightRhw, 0xFFFFFF, 0, u1, 0.5f};
        // Two triangles that share the edge from l1 to r0, both wound the same way, cover the
        // whole 640 x 480 frame.
        const gfx::TLVertex v[] = {l0, l1, r0, l1, r1, r0};
        device.drawPrimitive(gfx::Primitive::TriangleList, gfx::kFvfTLVertex, v, 6, 0);
        const gfx::Image image = context.readBack();
        const std::string what = "side " + std::to_string(side) + ", filter " +
                                 std::to_string(filter) + ", rhw " + std::to_string(rightRhw);
        // Row 240, near the left edge: both filters sample around texel side - 3 there, well short
        // of the white one, so the pixel has to be black.
        EXPECT_EQ(image.pixels[240 * 640 + 1] & 0xFFFFFF, 0u) << what;
        // Column 638 lies about 2.49 texels from u0 in the flat case. The linear filter then still
        // mixes in about 1% of the black neighbour, and a little more in perspective, hence a
        // bound of 0xF0 and not an exact 0xFF.
        EXPECT_GT(image.pixels[240 * 640 + 638] & 0xFF, 0xF0u) << what;
      }
    }
  }
}

// ---------------------------------------------------------------------------
// BMP files written by hand

std::string tmpPath(const std::string& name) {
  // Makes the scratch directory but no subdirectory named inside `name`. The PNG failure test
  // depends on that: its no_such_dir must stay absent.
  const std::filesystem::path dir = scratchPath("gfx_texture");
  std::filesystem::create_directories(dir);
  return (dir / name).string();
}

std::string writeFile(const std::string& name, const std::vector<uint8_t>& bytes) {
  const std::string path = tmpPath(name);
  // Mode "wb" empties a file that is already there, so a name used again, as probe_broken.bmp is
  // in a loop, holds just the latest bytes.
  std::FILE* f = std::fopen(path.c_str(), "wb");
  // An empty vector may have a null data pointer, so nothing is written and a file of zero bytes
  // is left, which the "empty" case needs.
  if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
  return path;
}

// Pixel (x, y) of a 5 x 3 test picture: every pixel different.
uint32_t colourAt(int x, int y) {
  // Red tells the column and green the row. Within 5 x 3 red ends at 170, green at 145 and blue at
  // 103, so no channel spills into the next. From y = 4 on green passes 255 and does spill; the 64
  // x 64 picture that uses this checks level counts, not colours.
  return (static_cast<uint32_t>(40 * x + 10) << 16) | (static_cast<uint32_t>(70 * y + 5) << 8) |
         static_cast<uint32_t>(17 * (x + y) + 1);
}

// One picture and what it has to decode to. The height is the decoded one, positive even where the
// header's is negative to mark top-down rows. checkAlpha takes the top byte into the comparison,
// and ignoredBits are cleared on both sides before comparing.
struct ValidCase {
  const char* name;
  std::vector<uint8_t> file;
  int width, height;
  // Expected 0xAARRGGBB of pixel (x, y).
  uint32_t (*expected)(int x, int y);
  bool checkAlpha;
  uint32_t ignoredBits = 0;
};

uint32_t opaqueColour(int x, int y) {
  return 0xFF000000u | colourAt(x, y);
}
const uint32_t kPalette[4] = {0x000000, 0xFF0000, 0x00FF80, 0x2040FF};
// Must use the same formula as the index lambda in validCases, which writes the file's indices.
// Pixel (3, 1) has index 5 % 4 = 1, so 0xFF0000.
uint32_t paletteColour(int x, int y) {
  return 0xFF000000u | kPalette[(x + 2 * y) % 4];
}
// An odd x + y is index 1 in the 1-bit file, whose palette lists 0x102030 first and white second;
// the order there and here has to agree.
uint32_t twoColour(int x, int y) {
  return 0xFF000000u | ((x + y) % 2 ? 0xFFFFFF : 0x102030);
}
uint32_t colour555(int x, int y) {
  // 5 bits per channel; the low 3 bits are the decoder's to fill.
  return 0xFF000000u | (colourAt(x, y) & 0xF8F8F8);
}
// Keeps the top five bits of each channel, red highest. Pixel (1, 1) is red 50, green 75, blue 35,
// which become 6, 9 and 4 and pack to 0x1924.
uint16_t pack555(uint32_t c) {
  return static_cast<uint16_t>((c >> 19 & 31) << 10 | (c >> 11 & 31) << 5 | (c >> 3 & 31));
}

std::vector<ValidCase> validCases() {
  std::vector<ValidCase> cases;
  cases.push_back({"24-bit bottom-up", bmpFile({5, 3, 24}, bmpRows(5, 3, 24, false, colourAt)), 5,
                   3, opaqueColour, true});
  // The negative height in the header declares top-down rows, and the flag given to bmpRows writes
  // them in that order. The two have to change together, or the picture comes out upside down.
  cases.push_back({"24-bit top-down", bmpFile({5, -3, 24}, bmpRows(5, 3, 24, true, colourAt)), 5, 3,
                   opaqueColour, true});
  cases.push_back({"32-bit", bmpFile({5, 3, 32}, bmpRows(5, 3, 32, false, colourAt)), 5, 3,
                   opaqueColour, false});
  const std::vector<uint32_t> pal(kPalette, kPalette + 4);
  auto index = [](int x, int y) { return static_cast<uint32_t>((x + 2 * y) % 4); };
  cases.push_back({"8-bit palette", bmpFile({5, 3, 8, 0, pal}, bmpRows(5, 3, 8, false, index)), 5,
                   3, paletteColour, true});
  cases.push_back({"4-bit palette", bmpFile({5, 3, 4, 0, pal}, bmpRows(5, 3, 4, false, index)), 5,
                   3, paletteColour, true});
  cases.push_back(
      {"1-bit palette",
       bmpFile({5, 3, 1, 0, {0x102030, 0xFFFFFF}},
               bmpRows(5, 3, 1, false,
                       [](int x, int y) { return static_cast<uint32_t>((x + y) % 2); })),
       5, 3, twoColour, true});
  cases.push_back(
      {"16-bit 5-5-5",
       bmpFile({5, 3, 16},
               bmpRows(5, 3, 16, false, [](int x, int y) { return pack555(colourAt(x, y)); })),
       5, 3, colour555, true, 0x070707});
  // RLE8: per row, runs of (count, index) pairs, end of line 0 0, end 0 1.
  std::vector<uint8_t> rle;
  // Rows are stored bottom-up, so the first one written is y = 2. Each pixel is a run of length
  // one, which makes 3 rows of 12 bytes and the two-byte end mark, 38 bytes in all.
  for (int r = 0; r < 3; ++r) {
    const int y = 2 - r;
    for (int x = 0; x < 5; ++x) {
      rle.push_back(1);
      rle.push_back(static_cast<uint8_t>(index(x, y)));
    }
    rle.push_back(0);
    rle.push_back(0);
  }
  rle.push_back(0);
  rle.push_back(1);
  cases.push_back({"RLE8", bmpFile({5, 3, 8, 1, pal}, rle), 5, 3, paletteColour, true});
  return cases;
}

TEST(BmpLoader, DecodesTheVariantsWithExactPixels) {
  int n = 0;
  for (const ValidCase& c : validCases()) {
    const std::string path = writeFile("valid_" + std::to_string(n++) + ".bmp", c.file);
    std::string error;
    const auto t = gfx::loadTextureBmp(path, 8, &error);
    // Fatal checks for the pointer and the size, because the loops below index the pixels by the
    // expected width and height.
    ASSERT_NE(t, nullptr) << c.name << ": " << error;
    ASSERT_EQ(t->width(), c.width) << c.name;
    ASSERT_EQ(t->height(), c.height) << c.name;
    EXPECT_EQ(t->levelCount(), 3) << c.name;  // 5 x 3, 2 x 1, 1 x 1
    for (int y = 0; y < c.height; ++y) {
      for (int x = 0; x < c.width; ++x) {
        // Decoded rows run from the top down whatever order the file stores them in, so one index
        // formula serves all the cases.
        const uint32_t got = t->level(0).pixels[static_cast<size_t>(y * c.width + x)];
        // For the 5-5-5 case this gives 0xFFF8F8F8: alpha and the five stored bits of each channel
        // are compared.
        const uint32_t mask = (c.checkAlpha ? 0xFFFFFFFF : 0xFFFFFF) & ~c.ignoredBits;
        EXPECT_EQ(got & mask, c.expected(x, y) & mask) << c.name << " at " << x << "," << y;
      }
    }
  }
}

TEST(BmpLoader, MaxLevelsBoundsTheChain) {
  const std::string path =
      writeFile("levels.bmp", bmpFile({64, 64, 24}, bmpRows(64, 64, 24, false, colourAt)));
  EXPECT_EQ(gfx::loadTextureBmp(path, 3)->levelCount(), 3);
  // 64 halves six times to reach 1, so the full chain has 7 levels and a limit of 8 does not cut
  // it.
  EXPECT_EQ(gfx::loadTextureBmp(path, 8)->levelCount(), 7);
}

struct BrokenCase {
  const char* name;
  std::vector<uint8_t> file;
  const char* why;  // a word of the error
};

// Overwrites a little-endian field of a written file in place.
void put16(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}
void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// The sound file that the broken ones are made from: 54 bytes of headers and four rows of 12
// bytes, 102 in all. Twelve is already a multiple of four, so the rows need no padding.
std::vector<uint8_t> good() {
  return bmpFile({4, 4, 24}, bmpRows(4, 4, 24, false, colourAt));
}
// Damages one field and leaves the rest sound, so the error can be tied to that field. Offsets
// used below: 10 is the pixel offset, 14 the info header's size, 18 the width, 22 the height; the
// 16-bit depth is at 28.
std::vector<uint8_t> patched32(size_t at, uint32_t v) {
  std::vector<uint8_t> b = good();
  put32(b, at, v);
  return b;
}
std::vector<uint8_t> patched16(size_t at, uint32_t v) {
  std::vector<uint8_t> b = good();
  put16(b, at, v);
  return b;
}
std::vector<uint8_t> cut(std::vector<uint8_t> b, size_t n) {
  b.resize(n);
  return b;
}

std::vector<BrokenCase> brokenCases() {
  const std::vector<uint32_t> pal = {0x000000, 0xFFFFFF};
  // A run of two pixels, then half of the next pair: the data ends in the middle of a code and far
  // short of 15 pixels.
  std::vector<uint8_t> rleCut = bmpFile({5, 3, 8, 1, pal}, {2, 1, 0});  // stops mid-stream
  // The row's indices are 0, 1, 2, 3 but the palette has two entries, so the last two pixels point
  // past it.
  std::vector<uint8_t> badIndex =
      bmpFile({4, 1, 8, 0, pal},
              bmpRows(4, 1, 8, false, [](int x, int) { return static_cast<uint32_t>(x); }));
  std::vector<uint8_t> notBmp = good();
  notBmp[0] = 'X';
  // The expected word also pins which check answers first. A file cut at 54 bytes fails on its
  // offset, since the pixels would start right at the file's end. A height of 4000 is within the
  // side limit, so it gets as far as the length check: 48000 bytes claimed, 48 present.
  return {
      {"empty", {}, "truncated"},
      {"magic only", {'B', 'M'}, "truncated"},
      {"truncated file header", cut(good(), 10), "truncated"},
      {"truncated info header", cut(good(), 30), "truncated"},
      {"truncated pixels", cut(good(), good().size() - 5), "truncated"},
      {"header only", cut(good(), 54), "offset"},
      {"not a bmp", notBmp, "not a BMP"},
      {"zero width", patched32(18, 0), "dimensions"},
      {"zero height", patched32(22, 0), "dimensions"},
      {"negative width", patched32(18, static_cast<uint32_t>(-4)), "dimensions"},
      {"height of int min", patched32(22, 0x80000000u), "dimensions"},
      {"width past the limit", patched32(18, 100000), "dimensions"},
      {"too many pixels",
       [] {
         std::vector<uint8_t> b = patched32(18, 16384);
         put32(b, 22, 16384);
         return b;
       }(),
       "dimensions"},
      // Run-length data claims any size in a few bytes: only the side limit
      // bounds what it decodes to.
      {"run-length picture wider than the limit", bmpFile({4097, 1, 8, 1, pal}, {0, 1}),
       "dimensions 4097 x 1"},
      {"run-length picture taller than the limit", bmpFile({1, -4097, 4, 2, pal}, {0, 1}),
       "dimensions 1 x 4097"},
      {"huge claim in a small file", patched32(22, 4000), "truncated"},
      {"bogus depth", patched16(28, 7), "depth"},
      {"bogus header size", patched32(14, 20), "header size"},
      {"header size past the file", patched32(14, 4000), "truncated"},
      {"pixel offset zero", patched32(10, 0), "offset"},
      {"pixel offset inside the header", patched32(10, 30), "offset"},
      {"pixel offset past the file", patched32(10, 100000), "offset"},
      {"pixel offset at the end", patched32(10, static_cast<uint32_t>(good().size())), "offset"},
      {"truncated run-length data", rleCut, "decode"},
      {"index past the palette", badIndex, "palette"},
  };
}

TEST(BmpLoader, BrokenFilesFailCleanlyWithOneLine) {
  for (const BrokenCase& c : brokenCases()) {
    std::string name = c.name;
    // The case names double as file names, with underscores for the spaces.
    for (char& ch : name) ch = ch == ' ' ? '_' : ch;
    const std::string path = writeFile("broken_" + name + ".bmp", c.file);
    std::string error;
    EXPECT_EQ(gfx::loadTextureBmp(path, 8, &error), nullptr) << c.name;
    EXPECT_FALSE(error.empty()) << c.name;
    EXPECT_EQ(error.find('\n'), std::string::npos) << c.name << ": " << error;
    EXPECT_NE(error.find(c.why), std::string::npos) << c.name << ": " << error;
  }
}

TEST(BmpLoader, RefusesWhatIsNotARegularFileBeforeReading) {
  const std::string dir = tmpPath("a_directory.bmp");
  std::filesystem::create_directories(dir);
  const std::string fifo = tmpPath("a_pipe.bmp");
  // mkfifo fails if the path exists, so a pipe left by an earlier run has to go first.
  std::filesystem::remove(fifo);
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // /dev/zero has no end, so a loader that read until the end of the file would not return. The
  // type has to be checked before any reading.
  const std::pair<std::string, const char*> cases[] = {
      {dir, "a directory, not a regular file"},
      {fifo, "not a regular file"},  // no writer: opening must not wait for one
      {"/dev/zero", "not a regular file"},
  };
  for (const auto& [path, why] : cases) {
    std::string error;
    EXPECT_EQ(gfx::loadTextureBmp(path, 8, &error), nullptr) << path;
    EXPECT_NE(error.find(why), std::string::npos) << path << ": " << error;
    // Cleared so that the probe's message is checked, not the one the loader left behind.
    error.clear();
    // The probe takes a null pointer for the byte count when the caller wants just the verdict.
    EXPECT_FALSE(gfx::probeTextureBmp(path, 8, nullptr, &error)) << path;
    EXPECT_NE(error.find(why), std::string::npos) << path << ": " << error;
  }
}

TEST(BmpLoader, FileLargerThanTheLargestPictureIsRefusedUnread) {
  const std::string path = tmpPath("sparse.bmp");
  writeFile("sparse.bmp", good());
  // The headers still describe a sound 4 x 4 picture, so the length of 3 GiB is the one reason to
  // refuse the file.
  std::filesystem::resize_file(path, uint64_t{3} << 30);  // sparse: nothing is written
  std::string error;
  EXPECT_EQ(gfx::loadTextureBmp(path, 8, &error), nullptr);
  EXPECT_NE(error.find("too large"), std::string::npos) << error;
  std::filesystem::remove(path);
}

// The header alone tells what a picture will take, and the probe checks it as
// the loader does.
TEST(BmpLoader, ProbeTellsTheDecodedSizeFromTheHeader) {
  const std::vector<uint32_t> pal = {0x000000, 0xFFFFFF};
  // The pixel data is nothing but the end mark, two bytes, while the header claims 4096 x 4096.
  // The first level alone would take 64 MiB, and all 8 levels together about 85.3 MiB.
  const std::string bomb = writeFile("probe_bomb.bmp", bmpFile({4096, 4096, 8, 1, pal}, {0, 1}));
  size_t bytes = 0;
  std::string error;
  ASSERT_TRUE(gfx::probeTextureBmp(bomb, 8, &bytes, &error)) << error;
  EXPECT_EQ(bytes, gfx::Texture::byteSize(4096, 4096, 8));
  EXPECT_GT(bytes, size_t{85} << 20);

  const std::string small = writeFile("probe_small.bmp", good());
  ASSERT_TRUE(gfx::probeTextureBmp(small, 8, &bytes, &error)) << error;
  const auto t = gfx::loadTextureBmp(small, 8);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(bytes, gfx::Texture::byteSize(t->width(), t->height(), 8));

  for (const BrokenCase& c : brokenCases()) {
    // Whatever the probe accepts has a sound header; what it refuses the
    // loader refuses too.
    const std::string path = writeFile("probe_broken.bmp", c.file);
    // Checked in one direction: a fault in the pixel data, such as an index past the palette, does
    // not show in the header, so the probe may accept what the loader refuses.
    if (!gfx::probeTextureBmp(path, 8, &bytes, &error)) {
      EXPECT_EQ(gfx::loadTextureBmp(path, 8), nullptr) << c.name;
    }
  }
}

TEST(BmpLoader, MissingFileFailsAndErrorIsOptional) {
  std::string error;
  EXPECT_EQ(gfx::loadTextureBmp(tmpPath("no_such_picture.bmp"), 8, &error), nullptr);
  EXPECT_NE(error.find("No such file"), std::string::npos) << error;
  // With the level limit and the error pointer both left at their defaults, a failure still has to
  // return null without writing a message.
  EXPECT_EQ(gfx::loadTextureBmp(tmpPath("no_such_picture.bmp")), nullptr);
}

// ---------------------------------------------------------------------------
// PNG writer

TEST(PngWriter, WritesRgbThatReadsBackTheSame) {
  gfx::Image image;
  image.width = 7;
  image.height = 5;
  // The largest factor is 34, giving 238, 170 and 102, so no channel carries into the next and all
  // 35 pixels differ.
  for (int i = 0; i < 35; ++i) image.pixels.push_back(static_cast<uint32_t>(i) * 0x070503u);
  const std::string path = tmpPath("frame.png");
  std::string error;
  ASSERT_TRUE(gfx::writePng(path, image, &error)) << error;

  png_image read{};
  // libpng checks the version field before anything else, so it has to be set on the zeroed
  // structure first.
  read.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_file(&read, path.c_str()));
  EXPECT_EQ(read.width, 7u);
  EXPECT_EQ(read.height, 5u);
  // At this point the format is the one found in the file. It has to be looked at before the next
  // assignment replaces it with the format wanted for reading.
  EXPECT_EQ(read.format & PNG_FORMAT_FLAG_ALPHA, 0u);
  read.format = PNG_FORMAT_RGB;
  // The size macro uses the format just set: 7 x 5 x 3 = 105 bytes.
  std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(read));
  // A row stride of 0 asks for tightly packed rows, which the 3 * i indexing below relies on.
  ASSERT_TRUE(png_image_finish_read(&read, nullptr, rgb.data(), 0, nullptr));
  for (int i = 0; i < 35; ++i) {
    const uint32_t c = image.pixels[static_cast<size_t>(i)];
    EXPECT_EQ(rgb[3 * i + 0], (c >> 16) & 0xFF);
    EXPECT_EQ(rgb[3 * i + 1], (c >> 8) & 0xFF);
    EXPECT_EQ(rgb[3 * i + 2], c & 0xFF);
  }
}

TEST(PngWriter, ReportsWhatFailed) {
  gfx::Image image{2, 2, {0, 0, 0, 0}};
  std::string error;
  EXPECT_FALSE(gfx::writePng(tmpPath("no_such_dir/frame.png"), image, &error));
  EXPECT_FALSE(error.empty());
  // Claims nine pixels but holds one; the writer has to refuse it rather than read past the end of
  // the vector.
  gfx::Image bad{3, 3, {0}};
  EXPECT_FALSE(gfx::writePng(tmpPath("bad.png"), bad, &error));
  EXPECT_EQ(error.find('\n'), std::string::npos);
}

}  // namespace
