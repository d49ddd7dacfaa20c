// The overlays as pictures on the software device, over a known frame, and
// the states each leaves behind, on the recording device.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "effects/overlays.h"
#include "patch/scene_setup.h"
#include "platform/gfx/recording_device.h"
#include "platform/gfx/software_device.h"

namespace {

// Each overlay is drawn over a frame of one known grey on the software device, and the pixels that
// differ from a formula for the expected picture are counted. A second test runs the same overlays
// on a recording device and checks the last value given to each listed render state, the number of
// scenes and the textures bound. Both go through the installed context and the shared
// overlayVertexBuffer, so a context has to be installed and the buffer created before an overlay
// is drawn. Both are reset at the end, because they outlive the test's own context.
std::unique_ptr<gfx::Texture> uniformTexture(uint32_t colour) {
  return gfx::Texture::fromPixels(4, 4, std::vector<uint32_t>(16, colour));
}

class OverlayPictures : public testing::Test {
 protected:
  void SetUp() override {
    gfx::install(&context);
    setUpDevice(context.device(), 640, 480);
    overlayVertexBuffer =
        context.device().createVertexBuffer(gfx::kVertexBufferWriteOnly, gfx::kFvfTLVertex, 100, 0);
  }
  void TearDown() override {
    // The buffer is a global made by this fixture's device, so it is released here, while the
    // context member still exists.
    overlayVertexBuffer = nullptr;
    gfx::install(nullptr);
  }

  // The whole frame in one grey, drawn with the background overlay.
  void fill(uint32_t grey) {
    // The multiplication copies one byte into three channels, 0x60 becoming 0x606060. A grey above
    // 0xFF would carry into the next channel.
    std::unique_ptr<gfx::Texture> texture = uniformTexture(grey * 0x010101u);
    drawBackground(texture.get());
    // The texture is destroyed on return, so the flush has to come before the closing brace.
    context.flush();
  }

  // Pixels that differ from `expected(x, y)`.
  int mismatches(const std::function<uint32_t(int, int)>& expected) {
    // Whole 32-bit pixels are compared, so the expected colours carry a zero top byte.
    const gfx::Image image = context.readBack();
    int wrong = 0;
    for (int y = 0; y < image.height; ++y) {
      for (int x = 0; x < image.width; ++x) {
        wrong += image.pixels[static_cast<size_t>(y * image.width + x)] != expected(x, y);
      }
    }
    return wrong;
  }

  gfx::SoftwareContext context{1, 1};
};

TEST_F(OverlayPictures, FlashAddsItsGrey) {
  struct Case {
    int32_t level;
    uint32_t result;
  };
  // The sum is taken per channel: 0x60 + 0x20 = 0x80, while 0x60 + 255 exceeds a byte and must
  // stop at 0xFF instead of wrapping. The frame is refilled for each level because the flash adds
  // to what is there.
  for (const Case& c : {Case{0, 0x606060}, Case{0x20, 0x808080}, Case{255, 0xFFFFFF}}) {
    SCOPED_TRACE(c.level);
    fill(0x60);
    drawFlash(c.level);
    EXPECT_EQ(mismatches([&](int, int) { return c.result; }), 0);
  }
}

TEST_F(OverlayPictures, WipeBarsBlackenSixthsFromTheLeft) {
  for (int32_t count : {0, 1, 3, 6}) {
    SCOPED_TRACE(count);
    fill(0x60);
    drawWipeBars(count);
    // Pixel centres at integer x: bar k covers x < 106.67 (k + 1).
    const double edge = 320.0 / 3.0 * count;
    // With one bar the edge is 106.67, so columns 0 to 106 are black and 107 keeps its grey. Three
    // bars end exactly at 320, which stays grey, and six cover all 640 columns.
    EXPECT_EQ(mismatches([&](int x, int) { return x < edge ? 0u : 0x606060u; }), 0);
  }
}

TEST_F(OverlayPictures, TexturedRectAddsItsPictureAndIsClippedAtTheEdges) {
  std::unique_ptr<gfx::Texture> white = uniformTexture(0xFFFFFF);
  OverlayTexture picture = white.get();
  struct Case {
    float left, top, right, bottom;
  };
  // Inside the screen; past the top; past the bottom.
  for (const Case& c :
       {Case{50, 50, 418, 157}, Case{350, -80, 606, 176}, Case{350, 300, 606, 556}}) {
    SCOPED_TRACE(c.top);
    fill(0x10);
    // White added to 0x10 saturates to white, so only coverage is tested here. Left and top edges
    // are inside, right and bottom outside: the rectangle from -80 to 176 must fill rows 0 to 175.
    drawTexturedRect(c.left, c.top, c.right, c.bottom, picture);
    EXPECT_EQ(mismatches([&](int x, int y) {
                return x >= c.left && x < c.right && y >= c.top && y < c.bottom ? 0xFFFFFFu
                                                                                : 0x101010u;
              }),
              0);
  }
}

// Each overlay leaves the depth test and specular on, and the states its
// routine names restored.
TEST(OverlayStates, LeftAsTheNextDrawingExpects) {
  gfx::RecordingContext recording;
  gfx::install(&recording);
  overlayVertexBuffer =
      recording.device().createVertexBuffer(gfx::kVertexBufferWriteOnly, gfx::kFvfTLVertex, 100, 0);
  std::unique_ptr<gfx::Texture> texture = uniformTexture(0xFFFFFF);
  OverlayTexture picture = texture.get();
  using gfx::RenderState;
  struct Case {
    const char* name;
    std::function<void()> draw;
    std::map<RenderState, uint32_t> final;
    bool setsTexture;  // and leaves stage 0 empty again
  };
  const Case cases[] = {
      {"flash",
       [] { drawFlash(128); },
       {{RenderState::ZEnable, 1},
        {RenderState::SpecularEnable, 1},
        {RenderState::AlphaBlendEnable, 0},
        {RenderState::SrcBlend, gfx::Blend::One},
        {RenderState::DestBlend, gfx::Blend::One}},
       false},
      {"wipe bars",
       [] { drawWipeBars(3); },
       {{RenderState::ZEnable, 1}, {RenderState::SpecularEnable, 1}},
       false},
      {"textured rectangle",
       [&] { drawTexturedRect(0, 0, 10, 10, picture); },
       {{RenderState::ZEnable, 1},
        {RenderState::SpecularEnable, 1},
        {RenderState::AlphaBlendEnable, 0},
        {RenderState::Clipping, 0}},
       true},
      {"background",
       [&] { drawBackground(picture); },
       {{RenderState::ZEnable, 1}, {RenderState::SpecularEnable, 1}},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Dropping the previous case's calls means that the states and textures collected below come
    // from this overlay alone.
    recording.recorder().clearLog();
    c.draw();
    std::map<RenderState, uint32_t> last;
    int scenes = 0;
    std::vector<const void*> textures;
    for (const gfx::Call& call : recording.recorder().calls()) {
      if (call.kind == gfx::Call::Kind::SetRenderState) {
        // A later call overwrites an earlier one, leaving the value in force when the overlay
        // returns.
        last[static_cast<RenderState>(call.a)] = call.b;
      }
      if (call.kind == gfx::Call::Kind::SetTexture) textures.push_back(call.ptr);
      scenes += call.kind == gfx::Call::Kind::BeginScene;
    }
    for (const auto& [state, value] : c.final) {
      EXPECT_EQ(last[state], value) << "state " << static_cast<int>(state);
    }
    EXPECT_EQ(scenes, 1);
    // The picture must be bound once and then unbound, in that order. An overlay without a texture
    // must not touch the binding at all.
    const std::vector<const void*> expectedTextures =
        c.setsTexture ? std::vector<const void*>{picture, nullptr} : std::vector<const void*>{};
    EXPECT_EQ(textures, expectedTextures);
  }
  overlayVertexBuffer = nullptr;
  gfx::install(nullptr);
}

}  // namespace
