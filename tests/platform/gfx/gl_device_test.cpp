// The OpenGL device against the software device: the presentation's frames
// of each scene kind, coverage and shared edges, the wrap rule, the states
// one at a time, what a draw sees of a rewritten buffer, multisampling, and
// creation failures. Drawn through EGL on Mesa's llvmpipe; skipped where EGL
// is missing.
#include <SDL.h>
#include <dlfcn.h>
#include <epoxy/gl.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/gfx/device_rules.h"
#include "platform/gfx/gl_device.h"
#include "platform/gfx/replay.h"
#include "platform/gfx/software_device.h"
#include "support/gl_driver.h"
#include "support/recorded_frames.h"

namespace {

using gfx::TLVertex;

bool eglInstalled() {
  // Loading the library is the whole test: the handle is closed at once and nothing is called
  // through it. It shows that EGL is installed, not that a display can be opened. That second case
  // shows up later as an "EGL display" error from openGl, which OPEN_GL_OR_SKIP also turns into a
  // skip.
  void* library = dlopen("libEGL.so.1", RTLD_LAZY | RTLD_LOCAL);
  if (library) dlclose(library);
  return library != nullptr;
}

// A headless context on llvmpipe (unless the environment names another
// driver). Null with the reason when there is none.
std::unique_ptr<gfx::Context> openGl(std::string* error, int width, int height, int msaa,
                                     gfx::GlLevels levels = gfx::GlLevels::Exact) {
  // The last argument 0 keeps a value that is already in the environment, which is how another
  // driver can be chosen from outside. Both variables have to be set before the context is
  // created, because the driver is picked during that call.
  setenv("LIBGL_ALWAYS_SOFTWARE", "true", 0);
  setenv("GALLIUM_DRIVER", "llvmpipe", 0);
  auto context = gfx::createGlHeadlessContext(width, height, msaa, error, levels);
  if (context) keepGlDriverMapped();
  return context;
}

// Skips where EGL is missing; fails when it is there and gives no context.
// The arguments after the name are openGl's after the error.
#define OPEN_GL_OR_SKIP(name, ...)                                           \
  if (!eglInstalled()) GTEST_SKIP() << "EGL is not installed (libEGL.so.1)"; \
  std::string name##Error;                                                   \
  auto name = openGl(&name##Error, __VA_ARGS__);                             \
  if (!name && name##Error.find("EGL display") != std::string::npos) {       \
    GTEST_SKIP() << name##Error;                                             \
  }                                                                          \
  ASSERT_TRUE(name) << name##Error

// Byte k counted from the low end of a 0xAARRGGBB colour: 0 is blue, 1 green, 2 red, 3 alpha. For
// example channel(0x00C08040, 2) shifts by 16 and gives 0xC0 = 192. Tests that look at "red" pass
// 2, not 0.
int channel(uint32_t p, int k) {
  return static_cast<int>((p >> (8 * k)) & 0xFF);
}

// Takes the largest of the blue, green and red differences. Alpha is left out, so two pixels that
// differ only in the top byte count as equal. 0x102030 against 0x122830 differs by 0, 8 and 2 and
// gives 8.
int maxChannelDifference(uint32_t a, uint32_t b) {
  int m = 0;
  for (int k = 0; k < 3; ++k) m = std::max(m, std::abs(channel(a, k) - channel(b, k)));
  return m;
}

// How near two images are. The average error (psnr, in decibels, higher is closer) hides a few
// badly wrong pixels in a large image, so the count of large differences is kept beside it and
// tests can limit both.
struct Agreement {
  double psnr = 0;
  int largeDifferences = 0;  // pixels with a channel more than 16 apart
  int maxDifference = 0;
};

// Walks both images with one index, so b must have at least as many pixels as a, and a must not be
// empty because the error is divided by its size. Callers make sure the two frames have the same
// dimensions first.
Agreement compare(const gfx::Image& a, const gfx::Image& b) {
  Agreement out;
  double squares = 0;
  for (size_t i = 0; i < a.pixels.size(); ++i) {
    for (int k = 0; k < 3; ++k) {
      const int d = channel(a.pixels[i], k) - channel(b.pixels[i], k);
      squares += d * d;
    }
    const int m = maxChannelDifference(a.pixels[i], b.pixels[i]);
    out.maxDifference = std::max(out.maxDifference, m);
    out.largeDifferences += m > 16;
  }
  // The mean is over channels, not pixels, hence the 3. The sum is kept as a double because
  // squared differences over a 1440 x 1080 frame can pass the range of an int: 1555200 pixels x 3
  // channels x 65025 at worst.
  const double mse = squares / (3.0 * static_cast<double>(a.pixels.size()));
  // Identical images have an error of zero, which would divide by zero here. They get 99 instead,
  // a finite value above the thresholds the tests ask for.
  out.psnr = mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
  return out;
}

// The argument order is not that of TLVertex: rhw comes fourth in the structure but last here, so
// that flat drawings can leave it at 1, where interpolation is plainly linear. Specular is fixed
// at 0, and cases that need it fill in a TLVertex themselves.
TLVertex vertex(float x, float y, float z, float u, float v, uint32_t diffuse = 0xFFFFFFFF,
                float rhw = 1.0f) {
  return TLVertex{x, y, z, rhw, diffuse, 0, u, v};
}

// Two triangles covering [x0, x1) x [y0, y1), texture 0..1 across.
std::vector<TLVertex> rect(float x0, float y0, float x1, float y1, uint32_t diffuse,
                           float z = 0.5f) {
  // Both triangles run the same way round and share the diagonal from the top right to the bottom
  // left corner. Those two corners are repeated with identical values, so under a proper fill rule
  // a pixel on the diagonal belongs to one triangle and is neither missed nor drawn twice.
  return {vertex(x0, y0, z, 0, 0, diffuse), vertex(x1, y0, z, 1, 0, diffuse),
          vertex(x0, y1, z, 0, 1, diffuse), vertex(x1, y0, z, 1, 0, diffuse),
          vertex(x1, y1, z, 1, 1, diffuse), vertex(x0, y1, z, 0, 1, diffuse)};
}

void drawList(gfx::Device& device, const std::vector<TLVertex>& vertices) {
  device.drawPrimitive(gfx::Primitive::TriangleList, gfx::kFvfTLVertex, vertices.data(),
                       static_cast<uint32_t>(vertices.size()), 0);
}

// Adds the source to the frame, so a pixel's value counts how often it was drawn. The depth test
// has to be off as well: otherwise whether a second layer is added would depend on its depth, and
// overlaps could go unnoticed.
void additive(gfx::Device& device) {
  device.setRenderState(gfx::RenderState::AlphaBlendEnable, 1);
  device.setRenderState(gfx::RenderState::SrcBlend, gfx::Blend::One);
  device.setRenderState(gfx::RenderState::DestBlend, gfx::Blend::One);
  device.setRenderState(gfx::RenderState::ZEnable, 0);
}

// The same drawing on a software context at `scale` and a GL context of the
// same size.
using Drawing = std::function<void(gfx::Context&)>;

// Clears, draws, presents and then reads back, so a frame must still be readable after it was
// presented. Tests pass one and the same drawing to a software and a GL context and compare the
// two results, which is why the drawing receives its context as an argument and must not hold on
// to one.
gfx::Image drawn(gfx::Context& context, const Drawing& drawing) {
  context.clear(gfx::ClearFlags::Target | gfx::ClearFlags::Depth);
  drawing(context);
  context.updateFrame(0);
  return context.readBack();
}

// ---------------------------------------------------------------------------
// The presentation's frames.

struct FrameCase {
  int scene;  // index in recorded::kScenes
  int width;
  int height;
  // The default is the stricter comparison: a case that does not name its levels is held to the
  // tighter limit on large differences.
  gfx::GlLevels levels = gfx::GlLevels::Exact;
};

class PresentationFrames : public testing::TestWithParam<FrameCase> {};

// Replays one recorded list of calls on both devices and compares what they read back. The GL
// context is made without multisampling, whose blended edges the single-sampled software frame
// would not match.
TEST_P(PresentationFrames, AgreeWithTheSoftwareDevice) {
  const FrameCase c = GetParam();
  OPEN_GL_OR_SKIP(gl, c.width, c.height, 0, c.levels);
  std::string error;
  const std::vector<recorded::Frame>& frames =
      recorded::recordedFrames(TOZZIMAR_CONTENT_DIR, &error);
  ASSERT_FALSE(frames.empty()) << error;
  // The scene number indexes the recorded frames directly, so these must come in the order of
  // recorded::kScenes, with one frame for each scene. The check for an empty list above stops the
  // test before the index is used when recording failed.
  const recorded::Frame& frame = frames[static_cast<size_t>(c.scene)];

  gfx::SoftwareContext software(c.width, c.height, 0);
  gfx::Replayer(software).play(frame.calls);
  gfx::Replayer(*gl).play(frame.calls);
  const gfx::Image want = software.readBack();
  const gfx::Image got = gl->readBack();
  // The sizes are asserted, not just expected, because compare uses one index for both images and
  // must not run when they differ.
  ASSERT_EQ(got.width, want.width);
  ASSERT_EQ(got.height, want.height);

  // Not a blank frame that would agree trivially.
  int lit = 0;
  // A comparison adds 1 when it holds, so this counts the pixels that are not black. In a 640 x
  // 480 frame more than 30720 of the 307200 must be lit.
  for (uint32_t p : want.pixels) lit += p != 0;
  EXPECT_GT(lit, static_cast<int>(want.pixels.size() / 10));

  // Large differences only at the odd pixel: where the mip level changes
  // (the level is a threshold of a float computed slightly differently) or
  // where two surfaces intersect (depth rounds differently).
  const Agreement a = compare(want, got);
  // 45 dB corresponds to a mean squared error of about 2.06 per channel (65025 / 10^4.5), that is,
  // a typical difference of under one and a half steps out of 255.
  EXPECT_GE(a.psnr, 45.0);
  // With the driver's levels, chosen per 2 x 2 quad from approximated
  // lengths, whole quads along each level change take the other level.
  const size_t allowed = c.levels == gfx::GlLevels::Exact ? 5000 : 200;
  // The limit grows with the frame. Exact levels allow one pixel in 5000: 61 at 640 x 480 and 311
  // at 1440 x 1080. The driver's levels allow one in 200, which is 1536 at 640 x 480.
  EXPECT_LE(a.largeDifferences, static_cast<int>(want.pixels.size() / allowed));
  RecordProperty("psnr", std::to_string(a.psnr));
  std::printf("PSNR %.2f dB, %d pixels more than 16 apart\n", a.psnr, a.largeDifferences);
}

// Three cases for each scene: exact levels at two sizes, and the driver's levels at the smaller
// one. The list follows recorded::kScenes, so a scene added there is tested without a change here.
std::vector<FrameCase> frameCases() {
  std::vector<FrameCase> out;
  for (int scene = 0; scene < static_cast<int>(std::size(recorded::kScenes)); ++scene) {
    out.push_back({scene, 640, 480});
    out.push_back({scene, 1440, 1080});
    // The driver's own levels, as the benchmarks draw them: the same images
    // but for the pixels next to level changes.
    out.push_back({scene, 640, 480, gfx::GlLevels::Driver});
  }
  return out;
}

INSTANTIATE_TEST_SUITE_P(Scenes, PresentationFrames, testing::ValuesIn(frameCases()),
                         [](const testing::TestParamInfo<FrameCase>& info) {
                           // GoogleTest wants unique names made of letters, digits and
                           // underscores. The scene and size alone would name two cases alike at
                           // 640 x 480, so the driver's levels add a suffix.
                           return std::string(recorded::kScenes[info.param.scene].name) + "_" +
                                  std::to_string(info.param.width) + "x" +
                                  std::to_string(info.param.height) +
                                  (info.param.levels == gfx::GlLevels::Driver ? "_DriverLevels"
                                                                              : "");
                         });

// ---------------------------------------------------------------------------
// Coverage.

struct SizeCase {
  int width;
  int height;
};

class FullScreen : public testing::TestWithParam<SizeCase> {};

// Drawn additively, each pixel shows how often it was covered: a
// full-screen rectangle covers every pixel once, at any size, as on the
// software device.
TEST_P(FullScreen, RectangleCoversEveryPixelOnce) {
  const SizeCase c = GetParam();
  OPEN_GL_OR_SKIP(gl, c.width, c.height, 0);
  const Drawing drawing = [](gfx::Context& context) {
    // Starting from a cleared frame, 0x20 per channel is added for each covering: a pixel ends at
    // 0x202020 when covered once, at 0x404040 when covered twice, for instance along the
    // rectangle's diagonal, and at 0 when missed.
    additive(context.device());
    drawList(context.device(), rect(0, 0, 640, 480, 0xFF202020));
  };
  const gfx::Image image = drawn(*gl, drawing);
  ASSERT_EQ(image.width, c.width);
  ASSERT_EQ(image.height, c.height);
  int wrong = 0;
  // The comparison is with the bare colour although 0xFF202020 was drawn: pixels read back have a
  // zero top byte. Other tests here mask a colour with 0xFFFFFF for the same reason.
  for (uint32_t p : image.pixels) wrong += p != 0x202020;
  EXPECT_EQ(wrong, 0);
  gfx::SoftwareContext software(c.width, c.height, 1);
  EXPECT_EQ(drawn(software, drawing).pixels, image.pixels);
}

// The rectangle is given in 640 x 480 units whatever the frame's size. The list has whole
// multiples of that (1 and 2), fractional ones (2.25 and 1.5625), a size that is not exactly 4:3
// (333 x 250), and a single pixel that stands for the whole space.
INSTANTIATE_TEST_SUITE_P(Sizes, FullScreen,
                         testing::Values(SizeCase{640, 480}, SizeCase{1280, 960},
                                         SizeCase{1440, 1080}, SizeCase{1000, 750},
                                         SizeCase{333, 250}, SizeCase{1, 1}),
                         [](const testing::TestParamInfo<SizeCase>& info) {
                           return std::to_string(info.param.width) + "x" +
                                  std::to_string(info.param.height);
                         });

// Triangles sharing edges, on pixel centres and between them, drawn
// additively: both devices cover exactly the same pixels the same number
// of times (the fill rules coincide).
std::vector<TLVertex> jitteredGrid(int cells, float x0, float y0, float size, bool onCentres) {
  std::vector<TLVertex> out;
  // A corner is computed from its grid indices alone, so the up to four cells that meet there get
  // exactly the same coordinates. Random offsets or a running sum would open cracks or overlaps
  // between neighbours, and the test would then measure the mesh and not the fill rule.
  auto corner = [&](int i, int j) {
    float x = x0 + size * static_cast<float>(i) / static_cast<float>(cells);
    float y = y0 + size * static_cast<float>(j) / static_cast<float>(cells);
    if (onCentres) {
      // Whole coordinates are pixel centres in a 640 x 480 frame, which puts edges exactly through
      // centres, where the fill rule alone decides who owns the pixel. With 9 cells over 300 units
      // from 20, the second corner moves from 53.33 to 53.
      x = std::round(x);
      y = std::round(y);
    } else if (i > 0 && j > 0 && i < cells && j < cells) {
      // Positions on a 1/64 grid, exact on both devices.
      x += static_cast<float>((i * 37 + j * 11) % 97 - 48) / 64.0f;
      // The offsets stay within 48/64 = 0.75 units across and 44/64 down, far less than the
      // 33-unit cells of the one mesh drawn here, so no triangle turns over. The remainders vary
      // the offsets from corner to corner yet give the same mesh on each run. The outer border is
      // left straight.
      y += static_cast<float>((i * 13 + j * 29) % 89 - 44) / 64.0f;
    }
    return vertex(x, y, 0.5f, 0, 0, 0xFF101010);
  };
  for (int j = 0; j < cells; ++j) {
    for (int i = 0; i < cells; ++i) {
      const TLVertex a = corner(i, j), b = corner(i + 1, j), c = corner(i, j + 1),
                     d = corner(i + 1, j + 1);
      // Neighbouring cells split along opposite diagonals, so shared edges slope both ways. An
      // unflipped cell gives (a, b, c) and (b, d, c), joined along b-c; a flipped one gives (a, b,
      // d) and (a, d, c), joined along a-d. The winding is the same in all four triangles.
      const bool flip = (i + j) % 2 != 0;
      const TLVertex tris[] = {a, b, flip ? d : c, flip ? a : b, d, c};
      out.insert(out.end(), tris, tris + 6);
    }
  }
  // A fan around a point between pixel centres, its rim on a 1/16 grid.
  const float cx = 500.25f, cy = 380.75f;
  // The rim is computed once and then shared, so the two triangles at a spoke use identical
  // points. With a radius of 70 around (500.25, 380.75) the fan stays right of x = 430, clear of
  // the grid that ends at 320. An overlap would be counted as a doubled pixel by the test.
  TLVertex rim[16];
  for (int k = 0; k < 16; ++k) {
    const double t = static_cast<double>(k) * 0.39269908;
    rim[k] = vertex(static_cast<float>(std::round((cx + 70.0 * std::cos(t)) * 16) / 16),
                    static_cast<float>(std::round((cy + 70.0 * std::sin(t)) * 16) / 16), 0.5f, 0, 0,
                    0xFF101010);
  }
  for (int k = 0; k < 16; ++k) {
    out.push_back(vertex(cx, cy, 0.5f, 0, 0, 0xFF101010));
    out.push_back(rim[k]);
    // The remainder closes the fan: the last triangle, k = 15, ends at rim[0], so the final edge
    // is shared like the others.
    out.push_back(rim[(k + 1) % 16]);
  }
  return out;
}

class SharedEdges : public testing::TestWithParam<SizeCase> {};

// Runs the mesh twice on one GL context, between and on pixel centres. Equality with the software
// frame finds pixels that one device alone covers. The separate count of doubled pixels finds
// edges drawn by both neighbours, which could pass the first check if both devices did it.
TEST_P(SharedEdges, CoverTheSamePixelsAsOnTheSoftwareDevice) {
  const SizeCase c = GetParam();
  OPEN_GL_OR_SKIP(gl, c.width, c.height, 0);
  for (bool onCentres : {false, true}) {
    SCOPED_TRACE(onCentres ? "on pixel centres" : "jittered");
    const std::vector<TLVertex> mesh = jitteredGrid(9, 20.0f, 20.0f, 300.0f, onCentres);
    const Drawing drawing = [&mesh](gfx::Context& context) {
      additive(context.device());
      drawList(context.device(), mesh);
    };
    gfx::SoftwareContext software(c.width, c.height, 1);
    const gfx::Image want = drawn(software, drawing);
    const gfx::Image got = drawn(*gl, drawing);
    int differ = 0, doubled = 0;
    for (size_t i = 0; i < want.pixels.size(); ++i) {
      differ += want.pixels[i] != got.pixels[i];
      // One covering leaves 0x101010 and a second makes it 0x202020, so anything above the single
      // value was drawn more than once. The mesh has no overlapping triangles, which leaves shared
      // edges and corners as the places where that could happen.
      doubled += got.pixels[i] > 0x101010;
    }
    EXPECT_EQ(differ, 0);
    EXPECT_EQ(doubled, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, SharedEdges,
                         testing::Values(SizeCase{640, 480}, SizeCase{1440, 1080},
                                         SizeCase{1000, 750}),
                         [](const testing::TestParamInfo<SizeCase>& info) {
                           return std::to_string(info.param.width) + "x" +
                                  std::to_string(info.param.height);
                         });

// ---------------------------------------------------------------------------
// The wrap rule.

// 256 x 4 texels whose red is the column and green the row times 64: the
// sampled colour tells where the sample was.
std::unique_ptr<gfx::Texture> ruler() {
  // Only the column matters to the wrap test, which reads red back as a number: texel (128, 1) is
  // 0xFF804000, red 128 and green 64. 256 columns fit a byte exactly, and the four rows reach 192.
  std::vector<uint32_t> pixels(256 * 4);
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 256; ++x) {
      pixels[static_cast<size_t>(y * 256 + x)] =
          0xFF000000u | static_cast<uint32_t>(x) << 16 | static_cast<uint32_t>(y * 64) << 8;
    }
  }
  return gfx::Texture::fromPixels(256, 4, std::move(pixels), 1);
}

// The ways the same four corners can reach the device: as a list straight from memory, as a strip
// from a vertex buffer, and as that strip through indices. The wrap rule has to give the same
// picture for each.
enum class StripKind { List, Strip, IndexedStrip };

struct WrapCase {
  const char* name;
  StripKind kind;
  bool wrap;
};

class WrapRule : public testing::TestWithParam<WrapCase> {};

// A strip from u 0.9 at x = 100 to u 0.1 at x = 500, point sampled: with
// WRAP0 the middle samples u = 1.0 (the column next to 0 or 255); without,
// u = 0.5.
TEST_P(WrapRule, StripFromNineTenthsToOneTenthPassesThroughOne) {
  const WrapCase c = GetParam();
  OPEN_GL_OR_SKIP(gl, 640, 480, 0);
  const auto texture = ruler();
  // Zigzag order, top then bottom, left then right, as a strip needs it. The list spells out the
  // same two triangles as (0, 1, 2) and (2, 1, 3). Between the sides, u falls from 0.9 to 0.1, an
  // edge longer than half a turn, which is what triggers the wrap.
  const TLVertex corners[] = {
      vertex(100, 100, 0.5f, 0.9f, 0.1f), vertex(100, 300, 0.5f, 0.9f, 0.1f),
      vertex(500, 100, 0.5f, 0.1f, 0.1f), vertex(500, 300, 0.5f, 0.1f, 0.1f)};
  const Drawing drawing = [&](gfx::Context& context) {
    gfx::Device& device = context.device();
    device.setRenderState(gfx::RenderState::Wrap0, c.wrap ? gfx::kWrapU : 0);
    // Point sampling makes red the number of one column. Linear filtering would mix columns 255
    // and 0 at the seam into a middle value, which could not be told from the unwrapped result.
    device.setTextureStageState(0, gfx::TextureStageState::MagFilter, gfx::Filter::Point);
    device.setTextureStageState(0, gfx::TextureStageState::MinFilter, gfx::Filter::Point);
    device.setTexture(0, texture.get());
    if (c.kind == StripKind::List) {
      const TLVertex list[] = {corners[0], corners[1], corners[2],
                               corners[2], corners[1], corners[3]};
      device.drawPrimitive(gfx::Primitive::TriangleList, gfx::kFvfTLVertex, list, 6, 0);
    } else {
      // Made inside the drawing, from the device at hand, because the drawing runs once on each of
      // the two contexts and the buffer has to come from the device that draws it.
      gfx::VertexBuffer* buffer =
          device.createVertexBuffer(gfx::kVertexBufferWriteOnly, gfx::kFvfTLVertex, 4, 0);
      std::copy(corners, corners + 4, buffer->lock(0x1021));
      buffer->unlock();
      if (c.kind == StripKind::Strip) {
        device.drawPrimitiveVB(gfx::Primitive::TriangleStrip, buffer, 0, 4, 0);
      } else {
        // The indices name the vertices in their own order, so the picture must equal that of the
        // plain strip. Only the path through the device differs.
        const uint16_t indices[] = {0, 1, 2, 3};
        device.drawIndexedPrimitiveVB(gfx::Primitive::TriangleStrip, buffer, 0, 4, indices, 4, 0);
      }
    }
  };
  gfx::SoftwareContext software(1, 1);
  const gfx::Image want = drawn(software, drawing);
  const gfx::Image got = drawn(*gl, drawing);
  for (const gfx::Image* image : {&want, &got}) {
    SCOPED_TRACE(image == &want ? "software" : "gl");
    // x = 300 lies halfway between 100 and 500. Wrapped, u runs from 0.9 to 1.1 the other way
    // round and is 1.0 there, at the border between columns 255 and 0, so either is right.
    // Unwrapped, u is 0.5, which is column 128. The index takes both frames to be 640 pixels wide.
    const int middle = channel(image->pixels[200 * 640 + 300], 2);
    if (c.wrap) {
      EXPECT_TRUE(middle <= 1 || middle >= 254) << middle;
    } else {
      EXPECT_NEAR(middle, 128, 1);
    }
  }
  // Along the whole row the two agree to a texel.
  for (int x = 100; x < 500; ++x) {
    const int a = channel(want.pixels[200 * 640 + x], 2);
    const int b = channel(got.pixels[200 * 640 + x], 2);
    const int d = std::abs(a - b);
    // Columns 255 and 0 are neighbours across the seam, so a difference of 255 is one texel, just
    // as a difference of 1 is. Anything between means that the devices sampled different places.
    EXPECT_TRUE(d <= 1 || d >= 255) << "x " << x << ": " << a << " vs " << b;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Draws, WrapRule,
    testing::Values(WrapCase{"ListWrapped", StripKind::List, true},
                    WrapCase{"StripWrapped", StripKind::Strip, true},
                    WrapCase{"IndexedStripWrapped", StripKind::IndexedStrip, true},
                    WrapCase{"IndexedStripUnwrapped", StripKind::IndexedStrip, false}),
    [](const testing::TestParamInfo<WrapCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// The states, one at a time, against the software device.

std::unique_ptr<gfx::Texture> checker() {
  std::vector<uint32_t> pixels(64 * 64);
  for (int y = 0; y < 64; ++y) {
    for (int x = 0; x < 64; ++x) {
      // Squares of 4 x 4 texels. Their alphas differ too (0xC0 and 0x40), so cases that blend by
      // the texel's alpha show the pattern in the blending. The x * 2 added to blue is at most
      // 126, and 0x80 + 126 = 254 does not carry into green.
      const bool on = ((x / 4) + (y / 4)) % 2 != 0;
      pixels[static_cast<size_t>(y * 64 + x)] =
          (on ? 0xC0F08020u : 0x40104080u) + static_cast<uint32_t>(x * 2);
    }
  }
  return gfx::Texture::fromPixels(64, 64, std::move(pixels));
}

// Neighbouring texels at most 2 apart, wrapping included: where point
// sampling picks the neighbour of the other device's texel (a coordinate a
// float rounding away from a texel edge), the colours still agree.
const gfx::Texture* smoothTexture() {
  // Built on first use and kept to the end of the program, so the pointer handed out stays valid
  // for any drawing. Red is 64 at x = 0, falls to 0 at x = 32 and is back at 62 at x = 63, so the
  // step across the wrapped edge is 2 like the others.
  static const auto texture = [] {
    std::vector<uint32_t> pixels(64 * 64);
    for (int y = 0; y < 64; ++y) {
      for (int x = 0; x < 64; ++x) {
        pixels[static_cast<size_t>(y * 64 + x)] =
            0xFF000040u | static_cast<uint32_t>(2 * std::abs(x - 32)) << 16 |
            static_cast<uint32_t>(2 * std::abs(y - 32)) << 8;
      }
    }
    return gfx::Texture::fromPixels(64, 64, std::move(pixels));
  }();
  return texture.get();
}

// One state or combination to try. The function draws over a textured background and sets just
// what its case is about. Both contexts are made anew for each case, so whatever it leaves unset
// is the device's default.
struct StateCase {
  const char* name;
  std::function<void(gfx::Device&, const gfx::Texture*)> draw;
};

class States : public testing::TestWithParam<StateCase> {};

TEST_P(States, AgreeWithTheSoftwareDevice) {
  OPEN_GL_OR_SKIP(gl, 640, 480, 0);
  const auto texture = checker();
  const Drawing drawing = [&](gfx::Context& context) {
    gfx::Device& device = context.device();
    // A textured background, then the case's drawing over it.
    device.setTexture(0, texture.get());
    // The background lies at depth 0.5 and is drawn before the case changes any state, so a
    // smaller z in the case is in front of it and a larger one behind. The checker texture stays
    // set afterwards unless the case replaces it.
    drawList(device, rect(0, 0, 640, 480, 0xFFFFFFFF, 0.5f));
    GetParam().draw(device, texture.get());
  };
  gfx::SoftwareContext software(1, 1);
  const gfx::Image want = drawn(software, drawing);
  const gfx::Image got = drawn(*gl, drawing);
  int off = 0;
  for (size_t i = 0; i < want.pixels.size(); ++i) {
    // Counts pixels with a channel more than 3 steps apart, which leaves room for rounding in
    // filtering, interpolation and blending. Of 307200 pixels at most 20 may be off, and the psnr
    // limit below catches a small error spread over many pixels.
    off += maxChannelDifference(want.pixels[i], got.pixels[i]) > 3;
  }
  // Rounding apart, they agree; the odd pixel may sit on a level or edge
  // threshold.
  EXPECT_LE(off, 20);
  EXPECT_GE(compare(want, got).psnr, 45.0);
}

// The near edge is 440 pixels wide at w = 1 and the far edge 80 at w = 8. At mid-height rhw is (1
// + 0.125) / 2 = 0.5625, and v is 0.5 / 0.5625 = 0.89 of repeat, where linear interpolation would
// give half. Depth is the same over the whole quad.
std::vector<TLVertex> tilted(uint32_t diffuse, uint32_t specular, float z, float repeat = 1.0f) {
  // A quad receding into the distance: perspective and several mip levels.
  const float nearW = 1.0f, farW = 8.0f;
  std::vector<TLVertex> v = {
      TLVertex{100, 440, z, 1 / nearW, diffuse, specular, 0, repeat},
      TLVertex{540, 440, z, 1 / nearW, diffuse, specular, repeat, repeat},
      TLVertex{280, 60, z, 1 / farW, diffuse, specular, 0, 0},
      TLVertex{360, 60, z, 1 / farW, diffuse, specular, repeat, 0},
  };
  // Cases change single entries of this list, so its order matters: near left, near right, far
  // left, then near right, far right, far left. Entries 0 and 2 belong to the first triangle alone
  // and 4 to the second. The corners shared by both appear twice, and changing one copy leaves the
  // other as it was.
  return {v[0], v[1], v[2], v[1], v[3], v[2]};
}

// Turns blending on and leaves the depth test as it is, unlike additive. What is drawn this way
// must therefore lie in front of the background at 0.5, or no blending happens.
void blend(gfx::Device& device, uint32_t src, uint32_t dst) {
  device.setRenderState(gfx::RenderState::AlphaBlendEnable, 1);
  device.setRenderState(gfx::RenderState::SrcBlend, src);
  device.setRenderState(gfx::RenderState::DestBlend, dst);
}

void mip(gfx::Device& device, uint32_t min, uint32_t mag, uint32_t mipFilter) {
  device.setTextureStageState(0, gfx::TextureStageState::MinFilter, min);
  device.setTextureStageState(0, gfx::TextureStageState::MagFilter, mag);
  device.setTextureStageState(0, gfx::TextureStageState::MipFilter, mipFilter);
}

namespace Blend = gfx::Blend;
namespace Filter = gfx::Filter;
namespace Factor = gfx::BlendFactor;

INSTANTIATE_TEST_SUITE_P(Cases, States,
                         testing::Values(
                             StateCase{"TiltedPointMip",
                                       [](gfx::Device& d, const gfx::Texture*) {
                                         // Sets no filter, so the devices' default filters are
                                         // compared. Eight repeats of 64 texels put 512 texels on
                                         // 440 pixels at the near edge and on 80 at the far one,
                                         // so the drawing passes through several mip levels.
                                         drawList(d, tilted(~0u, 0, 0.4f, 8));
                                       }},
                             StateCase{"TiltedLinearMip",
                                       [](gfx::Device& d, const gfx::Texture*) {
                                         mip(d, Filter::Linear, Filter::Linear,
                                             gfx::MipFilter::Linear);
                                         drawList(d, tilted(~0u, 0, 0.4f, 8));
                                       }},
                             StateCase{"TiltedNoMipPointFilter",
                                       [](gfx::Device& d, const gfx::Texture*) {
                                         mip(d, Filter::Point, Filter::Point, gfx::MipFilter::None);
                                         // Without mip levels, point sampling skips texels at the
                                         // far edge (128 over 80 pixels), and the smallest
                                         // rounding difference picks a neighbour. On the checker
                                         // that could be the opposite colour; on the smooth
                                         // texture it is within the tolerance.
                                         d.setTexture(0, smoothTexture());
                                         drawList(d, tilted(~0u, 0, 0.4f, 2));
                                       }},
                             StateCase{"MagnifiedPoint",
                                       [](gfx::Device& d, const gfx::Texture*) {
                                         mip(d, Filter::Point, Filter::Point,
                                             gfx::MipFilter::Point);
                                         // 64 texels over 562.5 x 449.75 units enlarge the texture
                                         // seven to nine times. The fractional corners keep the
                                         // rectangle's edges and the texel borders off a regular
                                         // pixel pattern.
                                         drawList(d, rect(37.5f, 20.25f, 600.0f, 470.0f, 0xFFFFFFFF,
                                                          0.3f));
                                       }},
                             StateCase{"ModulateAndSpecular",
                                       [](gfx::Device& d, const gfx::Texture*) {
                                         d.setRenderState(gfx::RenderState::SpecularEnable, 1);
                                         drawList(d, tilted(0xFF80C040, 0x00402010, 0.4f));
                                       }},
                             StateCase{"SpecularOffIgnoresSpecular",
                                       [](gfx::Device& d, const gfx::Texture*) {
                                         // The opposite of the case above: SpecularEnable is left
                                         // alone while the vertices carry white specular. A device
                                         // that added it would turn the quad white, far outside
                                         // the tolerance.
                                         drawList(d, tilted(0xFF80C040, 0x00FFFFFF, 0.4f));
                                       }},
                             StateCase{"DiffuseOnly",
                                       [](gfx::Device& d, const gfx::Texture*) {
                                         d.setTexture(0, nullptr);
                                         auto v = tilted(0xFF3060F0, 0, 0.4f);
                                         // Entry 2 is the far left corner of the first triangle
                                         // alone; its copy in the second, entry 5, stays blue. So
                                         // the first triangle shows a gradient of the diffuse
                                         // colour and the second is flat.
                                         v[2].diffuse = 0xFFF02010;
                                         drawList(d, v);
                                       }},
                             StateCase{"AddOne",
                                       [](gfx::Device& d, const gfx::Texture*) {
                                         blend(d, Blend::One, Blend::One);
                                         drawList(d, tilted(0xFF808080, 0, 0.4f));
                                       }},
                             StateCase{"SourceAlphaModulated",
                                       [](gfx::Device& d, const gfx::Texture*) {
                                         // With the texel's and the vertex's alpha multiplied, the
                                         // checker's 0xC0 and 0x40 become about 96 and 32 at a
                                         // diffuse alpha of 0x80. Both inputs thus matter to the
                                         // blended result.
                                         d.setTextureStageState(0, gfx::TextureStageState::AlphaOp,
                                                                gfx::TextureOp::Modulate);
                                         blend(d, Factor::SrcAlpha, Factor::InvSrcAlpha);
                                         drawList(d, tilted(0x80FFFFFF, 0, 0.4f));
                                       }},
                             StateCase{"SourceAlphaOfTexel",
                                       [](gfx::Device& d, const gfx::Texture*) {
                                         blend(d, Factor::SrcAlpha, Factor::InvSrcAlpha);
                                         drawList(d, tilted(0x20FFFFFF, 0, 0.4f));
                                       }},
                             StateCase{"SourceAlphaOfDiffuse",
                                       [](gfx::Device& d, const gfx::Texture*) {
                                         d.setTextureStageState(0, gfx::TextureStageState::AlphaOp,
                                                                gfx::TextureOp::Disable);
                                         // As a source factor BothSrcAlpha sets the destination as
                                         // well, to the inverse source alpha, so the One passed
                                         // here has no effect. With the alpha operation disabled,
                                         // the alpha is the diffuse 0x60 over the whole quad and
                                         // the checker does not show in the blending.
                                         blend(d, Factor::BothSrcAlpha, Blend::One);
                                         drawList(d, tilted(0x60FFFFFF, 0, 0.4f));
                                       }},
                             StateCase{"ColourFactors",
                                       [](gfx::Device& d, const gfx::Texture*) {
                                         blend(d, Factor::DestColor, Factor::InvSrcColor);
                                         drawList(d, tilted(0xFFC08040, 0, 0.4f));
                                       }},
                             StateCase{"DestinationAlphaIsOne",
                                       [](gfx::Device& d, const gfx::Texture*) {
                                         // The frame counts as opaque, so these factors mean
                                         // source x 0 + frame x 1 and the background stays as it
                                         // was. A GL frame with a stored alpha other than 1 would
                                         // show here.
                                         blend(d, Factor::InvDestAlpha, Factor::DestAlpha);
                                         drawList(d, tilted(0xFFC08040, 0, 0.4f));
                                       }},
                             StateCase{"KeepFrame",
                                       [](gfx::Device& d, const gfx::Texture*) {
                                         blend(d, Blend::Zero, Blend::One);
                                         drawList(d, tilted(0xFFFFFFFF, 0, 0.1f));
                                       }},
                             StateCase{"DepthHidesFarther",
                                       [](gfx::Device& d, const gfx::Texture*) {
                                         d.setTexture(0, nullptr);
                                         drawList(d, tilted(0xFF00FF00, 0,
                                                            0.7f));  // behind the background
                                         drawList(d, rect(200, 100, 300, 400, 0xFFFF0000,
                                                          0.5f));  // equal passes
                                       }},
                             StateCase{"DepthWriteOff",
                                       [](gfx::Device& d, const gfx::Texture*) {
                                         d.setTexture(0, nullptr);
                                         // Both rectangles are in front of the background, the
                                         // second a little farther than the first. Since the first
                                         // writes no depth, the second covers it where they
                                         // overlap, from 200 to 400; had 0.2 been written, yellow
                                         // would be hidden there.
                                         d.setRenderState(gfx::RenderState::ZWriteEnable, 0);
                                         drawList(d, rect(100, 100, 400, 400, 0xFF0000FF, 0.2f));
                                         drawList(d, rect(200, 200, 500, 450, 0xFFFFFF00, 0.3f));
                                       }},
                             StateCase{"DepthTestOff",
                                       [](gfx::Device& d, const gfx::Texture*) {
                                         d.setTexture(0, nullptr);
                                         // At depth 0.9 the rectangle is behind the background and
                                         // would be hidden by the test. With the test off it must
                                         // appear.
                                         d.setRenderState(gfx::RenderState::ZEnable, 0);
                                         drawList(d, rect(100, 100, 400, 400, 0xFF0000FF, 0.9f));
                                       }},
                             StateCase{"VertexBehindTheEyeAndNotFinite",
                                       [](gfx::Device& d, const gfx::Texture*) {
                                         // Each change touches one triangle: entry 0 is used by
                                         // the first alone and entry 4 by the second alone.
                                         // Perspective needs all three rhw values to be positive,
                                         // and a position that is not finite drops its whole
                                         // triangle.
                                         auto v = tilted(0xFFFFFFFF, 0, 0.3f);
                                         v[0].rhw = -0.5f;  // first triangle interpolated linearly
                                         v[4].x = NAN;      // second triangle dropped
                                         drawList(d, v);
                                       }},
                             StateCase{"IndexPastTheVertexCount",
                                       [](gfx::Device& d, const gfx::Texture*) {
                                         gfx::VertexBuffer* buffer = d.createVertexBuffer(
                                             gfx::kVertexBufferWriteOnly, gfx::kFvfTLVertex, 8, 0);
                                         const auto v = tilted(0xFFFFFF80, 0, 0.3f);
                                         TLVertex* p = buffer->lock(0x1021);
                                         // The list's corners put into strip order: near left, far
                                         // left, near right, far right. Slots 4 to 7 are never
                                         // written, so a triangle that reached vertex 7 would be
                                         // drawn from contents no one set.
                                         p[0] = v[0], p[1] = v[2], p[2] = v[1], p[3] = v[4];
                                         buffer->unlock();
                                         // The draw declares 4 vertices. The strip's triangles are
                                         // (0, 1, 2), (1, 2, 3), (2, 3, 7) and (3, 7, 2): the
                                         // first two make the quad, and the last two name a vertex
                                         // past the declared count although it lies inside the
                                         // buffer. Both devices have to treat those alike.
                                         const uint16_t indices[] = {0, 1, 2, 3, 7, 2};
                                         d.drawIndexedPrimitiveVB(gfx::Primitive::TriangleStrip,
                                                                  buffer, 0, 4, indices, 6, 0);
                                       }}),
                         [](const testing::TestParamInfo<StateCase>& info) {
                           return std::string(info.param.name);
                         });

// ---------------------------------------------------------------------------
// What a draw sees.

// A buffer rewritten after each draw: every draw shows what the buffer held
// when it was made.
TEST(GlDraws, SeeTheBufferAsItWasAtTheCall) {
  OPEN_GL_OR_SKIP(gl, 640, 480, 0);
  const gfx::Image image = drawn(*gl, [](gfx::Context& context) {
    gfx::Device& device = context.device();
    gfx::VertexBuffer* buffer =
        device.createVertexBuffer(gfx::kVertexBufferWriteOnly, gfx::kFvfTLVertex, 6, 0);
    const uint32_t colours[] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF};
    for (int k = 0; k < 3; ++k) {
      const auto quad = rect(100.0f * k, 0, 100.0f * k + 100, 100, colours[k]);
      // The same storage is refilled for each square. If a draw merely remembered the buffer and
      // read it later, the squares would take on later contents, in the end the white rectangle,
      // in place of red, green and blue side by side.
      std::copy(quad.begin(), quad.end(), buffer->lock(0x1021));
      buffer->unlock();
      device.drawPrimitiveVB(gfx::Primitive::TriangleList, buffer, 0, 6, 0);
    }
    // Overwritten, not drawn.
    const auto last = rect(0, 0, 640, 480, 0xFFFFFFFF);
    std::copy(last.begin(), last.end(), buffer->lock(0x1021));
    buffer->unlock();
  });
  EXPECT_EQ(image.pixels[50 * 640 + 50], 0xFF0000u);
  EXPECT_EQ(image.pixels[50 * 640 + 150], 0x00FF00u);
  EXPECT_EQ(image.pixels[50 * 640 + 250], 0x0000FFu);
  // Black here shows that the white rectangle, written to the buffer after the last draw, never
  // reached the frame.
  EXPECT_EQ(image.pixels[300 * 640 + 300], 0u);
}

// A texture freed and another made (likely at the same address) is
// uploaded anew, not taken from the cache.
TEST(GlDraws, ANewTextureIsNotTheCachedOne) {
  OPEN_GL_OR_SKIP(gl, 640, 480, 0);
  for (uint32_t colour : {0xFF00FF00u, 0xFFFF0000u, 0xFF0000FFu}) {
    // The texture dies at the end of each round, so the next one may get its address. A cache that
    // went by the address alone would show the previous round's colour, which is why the three
    // colours differ.
    auto texture = gfx::Texture::fromPixels(2, 2, {colour, colour, colour, colour});
    const gfx::Image image = drawn(*gl, [&](gfx::Context& context) {
      context.device().setTexture(0, texture.get());
      drawList(context.device(), rect(0, 0, 640, 480, 0xFFFFFFFF));
    });
    EXPECT_EQ(image.pixels[240 * 640 + 320], colour & 0xFFFFFF);
  }
}

// Two contexts at once, drawn alternately: each keeps its own frame.
TEST(GlDraws, ContextsKeepTheirOwnFrames) {
  OPEN_GL_OR_SKIP(first, 640, 480, 0);
  OPEN_GL_OR_SKIP(second, 320, 240, 0);
  // Clearing and drawing alternate between the contexts, and both are read at the end. A call that
  // worked on whichever context happened to be current would put its output into the wrong frame.
  first->clear(gfx::ClearFlags::Target | gfx::ClearFlags::Depth);
  second->clear(gfx::ClearFlags::Target | gfx::ClearFlags::Depth);
  drawList(first->device(), rect(0, 0, 640, 480, 0xFF112233));
  drawList(second->device(), rect(0, 0, 320, 240, 0xFF445566));
  EXPECT_EQ(first->readBack().pixels[0], 0x112233u);
  const gfx::Image small = second->readBack();
  EXPECT_EQ(small.width, 320);
  EXPECT_EQ(small.pixels[0], 0x445566u);
  // The 640 x 480 space maps onto 320 x 240: a quarter of it is covered.
  EXPECT_EQ(small.pixels[119 * 320 + 159], 0x445566u);
  // 320 x 240 units become 160 x 120 pixels, so (159, 119) is the last covered pixel. This one is
  // just below it and the next just to its right: both must still be clear.
  EXPECT_EQ(small.pixels[120 * 320 + 159], 0u);
  EXPECT_EQ(small.pixels[119 * 320 + 160], 0u);
}

// Contexts made, drawn and destroyed on threads of their own at once, as
// capture does with several frames.
TEST(GlDraws, ContextsOnSeveralThreads) {
  if (!eglInstalled()) GTEST_SKIP() << "EGL is not installed (libEGL.so.1)";
  OPEN_GL_OR_SKIP(probe, 16, 16, 0);  // skips here where there is no display
  probe.reset();                      // the threads initialise EGL themselves
  constexpr int kThreads = 4;
  // Each thread writes to its own element and the vectors are not resized while the threads run,
  // so no lock is needed. The starting value 1 counts as a failure, so a thread that gets no
  // context does not pass as one whose frames were right.
  std::vector<uint32_t> centre(kThreads, 1);
  std::vector<std::string> errors(kThreads);
  std::vector<std::thread> threads;
  for (int k = 0; k < kThreads; ++k) {
    threads.emplace_back([k, &centre, &errors] {
      for (int round = 0; round < 3; ++round) {
        auto gl = openGl(&errors[k], 320, 240, 0);
        if (!gl) return;
        // Green is 40 k + round, between 0 and 122 and different for each thread and round. A
        // frame that came from another thread's context, or from an earlier round, would have the
        // wrong colour.
        const uint32_t colour = 0xFF000000u | static_cast<uint32_t>(40 * k + round) << 8;
        const gfx::Image image = drawn(*gl, [colour](gfx::Context& context) {
          drawList(context.device(), rect(0, 0, 640, 480, colour));
        });
        centre[k] = image.pixels[120 * 320 + 160] == (colour & 0xFFFFFF) ? 0 : image.pixels[0];
        if (centre[k] != 0) return;
      }
    });
  }
  // The results are checked after all threads have finished and on the main thread, because a
  // fatal assertion or a skip inside a thread would leave just that thread's function and not the
  // test.
  for (std::thread& t : threads) t.join();
  for (int k = 0; k < kThreads; ++k) {
    EXPECT_TRUE(errors[k].empty()) << errors[k];
    EXPECT_EQ(centre[k], 0u) << "thread " << k;
  }
}

// ---------------------------------------------------------------------------
// Multisampling.

TEST(GlMultisampling, EdgesAreBlendedAndTheFrameIsStillCovered) {
  OPEN_GL_OR_SKIP(gl, 640, 480, 4);
  const gfx::Image image = drawn(*gl, [](gfx::Context& context) {
    gfx::Device& device = context.device();
    drawList(device, rect(0, 0, 640, 480, 0xFF000080));
    const TLVertex tri[] = {vertex(100, 100, 0.4f, 0, 0, 0xFFFFFFFF),
                            vertex(500, 130, 0.4f, 0, 0, 0xFFFFFFFF),
                            vertex(200, 400, 0.4f, 0, 0, 0xFFFFFFFF)};
    device.drawPrimitive(gfx::Primitive::TriangleList, gfx::kFvfTLVertex, tri, 3, 0);
  });
  // A pixel is now the area around its centre: the rectangle from 0 covers
  // half of the first row and column, and all of the others.
  int partial = 0, uncovered = 0;
  // The first row and column are left out because the rectangle covers them by half. From 1 on,
  // blue below 0x80 means that some samples were missed, for instance along the rectangle's
  // diagonal. Red comes from the white triangle alone, so a value between 0 and 255 marks a pixel
  // it covers in part.
  for (int y = 1; y < 480; ++y) {
    for (int x = 1; x < 640; ++x) {
      const uint32_t p = image.pixels[static_cast<size_t>(y * 640 + x)];
      const int red = channel(p, 2);
      partial += red > 0 && red < 255;
      uncovered += channel(p, 0) < 0x80;
    }
  }
  EXPECT_EQ(uncovered, 0);
  // Roughly the perimeter's length in pixels is in between.
  EXPECT_GT(partial, 500);
  EXPECT_EQ(image.pixels[200 * 640 + 250], 0xFFFFFFu);
}

// ---------------------------------------------------------------------------
// Creation and the renderer.

TEST(GlCreation, FailureGivesNullAndOneLine) {
  if (!eglInstalled()) GTEST_SKIP() << "EGL is not installed (libEGL.so.1)";
  struct Bad {
    int width, height;
  };
  // Past the largest frame of either device, whatever the driver could take.
  for (const Bad bad : {Bad{0, 480}, Bad{640, -1}, Bad{gfx::kMaxWidth + 1, 480},
                        Bad{640, gfx::kMaxHeight + 1}, Bad{100000, 480}, Bad{640, 1 << 30}}) {
    SCOPED_TRACE(std::to_string(bad.width) + "x" + std::to_string(bad.height));
    std::string error;
    // Calls openGl directly, since the macro would report the expected null as a failure. The
    // sizes cover zero, negative, one past each limit, and a height whose product with the width
    // does not fit in 32 bits.
    EXPECT_EQ(openGl(&error, bad.width, bad.height, 0), nullptr);
    EXPECT_FALSE(error.empty());
    // The reason has to be a single line, whichever check or library call it came from.
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
  }
  std::string error;
  EXPECT_EQ(gfx::createGlWindowContext(nullptr, 640, 480, 4, &error), nullptr);
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(error.find('\n'), std::string::npos) << error;
  // No error string wanted: still null, no crash.
  EXPECT_EQ(gfx::createGlHeadlessContext(0, 0, 0, nullptr), nullptr);
}

TEST(GlCreation, TheRendererIsNamedAndLlvmpipeIsNotHardware) {
  OPEN_GL_OR_SKIP(gl, 64, 48, 0);
  const std::string renderer = gfx::glRendererName(*gl);
  EXPECT_FALSE(renderer.empty());
  // The environment may have named another driver, so the check on hardware applies just when the
  // renderer really is llvmpipe.
  if (renderer.find("llvmpipe") != std::string::npos) {
    EXPECT_FALSE(gfx::glContextIsHardware(*gl));
  }
  // These functions take any context. For one that is not GL they must answer with an empty name
  // and "not hardware" and do nothing, so that callers need not know which device they hold.
  gfx::SoftwareContext software(1, 1);
  EXPECT_EQ(gfx::glRendererName(software), "");
  EXPECT_FALSE(gfx::glContextIsHardware(software));
  gfx::finishGlDrawing(software);  // does nothing
}

TEST(GlRenderer, SoftwareRasterizersAreNotHardware) {
  // Renderer strings and whether they count as hardware. A software renderer's name can sit in the
  // middle of a longer string, so looking at the beginning is not enough. "LLVM" alone proves
  // nothing either, as a hardware row contains it too. An empty name counts as software.
  struct Case {
    const char* renderer;
    bool hardware;
  };
  for (const Case c :
       {Case{"llvmpipe (LLVM 15.0.6, 256 bits)", false}, Case{"softpipe", false},
        Case{"Software Rasterizer", false}, Case{"SWR (LLVM 12.0.0, 256 bits)", false},
        Case{"Microsoft Basic Render Driver", false}, Case{"", false},
        Case{"ANGLE (Google, Vulkan 1.3.0 (SwiftShader Device (Subzero) (0x0000C0DE)), "
             "SwiftShader driver)",
             false},
        Case{"AMD Radeon RX 6600 (navi23, LLVM 15.0.6, DRM 3.49)", true},
        Case{"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", true},
        Case{"NVIDIA GeForce RTX 3060/PCIe/SSE2", true}}) {
    EXPECT_EQ(gfx::glRendererIsHardware(c.renderer), c.hardware) << c.renderer;
  }
}

}  // namespace

namespace {

// ---------------------------------------------------------------------------
// Presenting into a window (SDL's offscreen driver, which makes its OpenGL
// contexts through EGL).

struct WindowCase {
  int windowWidth, windowHeight;
  int x, y, width, height;  // where the picture lands, y from the window's top
};

class WindowPresent : public testing::TestWithParam<WindowCase> {
 protected:
  // The context goes first because it draws into the window, then the window, then the video
  // subsystem that made it. This also runs after a skip or a failed assertion, when either member
  // may still be null.
  void TearDown() override {
    context_.reset();
    if (window_) SDL_DestroyWindow(window_);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
  }
  // Members and not locals of the test, so that TearDown can release both in its own order however
  // early the test body returns.
  SDL_Window* window_ = nullptr;
  std::unique_ptr<gfx::Context> context_;
};

// The picture, upright, as the largest centred 4:3 rectangle, black around.
TEST_P(WindowPresent, FitsTheFrameUprightWithBars) {
  const WindowCase c = GetParam();
  if (!eglInstalled()) GTEST_SKIP() << "EGL is not installed (libEGL.so.1)";
  setenv("LIBGL_ALWAYS_SOFTWARE", "true", 0);
  setenv("GALLIUM_DRIVER", "llvmpipe", 0);
  if (SDL_VideoInit("offscreen") != 0) GTEST_SKIP() << "no offscreen video: " << SDL_GetError();
  window_ = SDL_CreateWindow("gl", 0, 0, c.windowWidth, c.windowHeight, SDL_WINDOW_OPENGL);
  if (!window_) GTEST_SKIP() << "no OpenGL window: " << SDL_GetError();
  std::string error;
  // The frame stays 640 x 480 with 4 samples in every case; only the window's size changes.
  // Scaling and centring are therefore the work of presenting alone.
  context_ = gfx::createGlWindowContext(window_, 640, 480, 4, &error);
  ASSERT_TRUE(context_) << error;
  keepGlDriverMapped();
  // The window white first, so that only presenting can make the bars black.
  GLint drawing = 0;
  // The context draws into a framebuffer of its own, so its binding is remembered while the window
  // (framebuffer 0) is painted, then put back. Otherwise the following calls could find the window
  // bound where the context had left its own.
  glGetIntegerv(GL_FRAMEBUFFER_BINDING, &drawing);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glClearColor(1.0f, 1.0f, 1.0f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(drawing));

  // Red top half, blue bottom half.
  context_->clear(gfx::ClearFlags::Target | gfx::ClearFlags::Depth);
  // Two different halves make a picture that was presented upside down visible: red would then be
  // found at the bottom.
  drawList(context_->device(), rect(0, 0, 640, 240, 0xFFFF0000));
  drawList(context_->device(), rect(0, 240, 640, 480, 0xFF0000FF));
  context_->updateFrame(0);

  // The offscreen window is a pbuffer: what was presented stays readable.
  std::vector<uint32_t> window(static_cast<size_t>(c.windowWidth * c.windowHeight));
  glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  // This format and type give 0xAARRGGBB in each 32-bit word, the layout used for colours here. At
  // four bytes a pixel the rows need no padding, even in the 801-pixel-wide window, so the vector
  // holds exactly width x height words.
  glReadPixels(0, 0, c.windowWidth, c.windowHeight, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV,
               window.data());
  auto at = [&](int x, int yFromTop) {
    // OpenGL returns the bottom row first, so the row is counted back from the top: in a window
    // 450 high, yFromTop 0 is row 449. Alpha is masked off because the window's value is of no
    // interest.
    return window[static_cast<size_t>((c.windowHeight - 1 - yFromTop) * c.windowWidth + x)] &
           0xFFFFFF;
  };
  // Sampled two pixels in from opposite corners, away from the picture's outermost pixels, which
  // scaling or multisampling may have blended.
  EXPECT_EQ(at(c.x + 2, c.y + 2), 0xFF0000u);
  EXPECT_EQ(at(c.x + c.width - 3, c.y + c.height - 3), 0x0000FFu);
  // Just outside the picture, on each side that has a bar.
  const int left = c.x - 1, right = c.x + c.width, top = c.y - 1, bottom = c.y + c.height;
  // Just outside the picture and at the window's far corners, on each side
  // that has a bar.
  const int lastX = c.windowWidth - 1, lastY = c.windowHeight - 1;
  // A bar exists only where the picture does not reach the window's edge. In the 800 x 450 window
  // the picture covers x from 100 to 699, so columns 99 and 700 are tested here and below,
  // together with the window's corners. The window was painted white before, so black proves that
  // presenting filled the bars.
  if (left >= 0) {
    EXPECT_EQ(at(left, c.y + 2), 0u);
    EXPECT_EQ(at(0, 0), 0u);
    EXPECT_EQ(at(0, lastY), 0u);
  }
  if (right < c.windowWidth) {
    EXPECT_EQ(at(right, bottom - 3), 0u);
    EXPECT_EQ(at(lastX, 0), 0u);
    EXPECT_EQ(at(lastX, lastY), 0u);
  }
  if (top >= 0) {
    EXPECT_EQ(at(c.x + 2, top), 0u);
    EXPECT_EQ(at(0, 0), 0u);
    EXPECT_EQ(at(lastX, 0), 0u);
  }
  if (bottom < c.windowHeight) {
    EXPECT_EQ(at(c.x + 2, bottom), 0u);
    EXPECT_EQ(at(0, lastY), 0u);
    EXPECT_EQ(at(lastX, lastY), 0u);
  }
  // The frame itself is still there to read back.
  EXPECT_EQ(context_->readBack().pixels[5 * 640 + 5], 0xFF0000u);
}

// The windows are wider than 4:3, taller, and exactly 4:3. With an odd remainder the extra pixel
// goes to the right or to the top: 801 - 600 = 201 splits into 100 left and 101 right, and 601 -
// 480 = 121 into 61 above and 60 below.
INSTANTIATE_TEST_SUITE_P(
    Windows, WindowPresent,
    testing::Values(WindowCase{800, 450, 100, 0, 600, 450}, WindowCase{640, 600, 0, 60, 640, 480},
                    WindowCase{801, 450, 100, 0, 600, 450}, WindowCase{640, 601, 0, 61, 640, 480},
                    WindowCase{640, 480, 0, 0, 640, 480}, WindowCase{1000, 750, 0, 0, 1000, 750}),
    [](const testing::TestParamInfo<WindowCase>& info) {
      return std::to_string(info.param.windowWidth) + "x" + std::to_string(info.param.windowHeight);
    });

}  // namespace
