// The context whose frame steps down between frames: after a resize the new
// device has every state, the texture and every buffer's contents the old one
// had, and the presentation's buffers keep working, now on the new device.
#include <SDL.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <vector>

#include "app/resizable_context.h"
#include "platform/gfx/gl_device.h"
#include "platform/gfx/recording_device.h"
#include "platform/gfx/software_device.h"
#include "support/gl_driver.h"

namespace {

using gfx::Call;

// Swaps the context behind a ResizableContext for one of another size, thread or sample count and
// checks that drawing goes on unchanged. Recording contexts show which calls reach the new device
// and with what contents; software and OpenGL contexts then compare a frame drawn after the change
// with one from a context made at that size. A factory makes each new context, while callers may
// keep their device reference and buffer pointers across the change. The fixture notes each size
// asked for and each context made, so a test can count remakes and look into the newest.
class ResizableContextTest : public testing::Test {
 protected:
  ResizableContextTest()
      : context(
            [this](shell::FrameChoice choice) {
              // Runs during the construction of context too, so a test starts with one size noted.
              // Ownership goes to the ResizableContext; contexts keeps plain pointers, and after a
              // remake only the last one is relied on.
              sizes.push_back(choice.size);
              auto made = std::make_unique<gfx::RecordingContext>();
              contexts.push_back(made.get());
              return made;
            },
            {{1440, 1080}, 1}) {}

  gfx::RecordingDevice& current() { return contexts.back()->recorder(); }

  // Both lists must be declared before context: its constructor calls the factory, which appends
  // to them, and members are built in order of declaration.
  std::vector<shell::FrameSize> sizes;
  std::vector<gfx::RecordingContext*> contexts;
  ResizableContext context;
};

gfx::TLVertex vertex(float x) {
  return {x, 2.0f, 0.5f, 1.0f, 0xFF102030, 0, 0.25f, 0.75f};
}

TEST_F(ResizableContextTest, CallsGoToTheContextOfTheCurrentSize) {
  ASSERT_EQ(sizes.size(), 1u);
  EXPECT_EQ(context.size(), (shell::FrameSize{1440, 1080}));
  context.clear(gfx::ClearFlags::Target);
  context.device().beginScene();
  context.device().endScene();
  context.updateFrame(0);
  EXPECT_EQ(current().count(Call::Kind::Clear), 1);
  EXPECT_EQ(current().count(Call::Kind::BeginScene), 1);
  EXPECT_EQ(current().count(Call::Kind::UpdateFrame), 1);

  context.resize({1440, 1080});  // the same size: nothing is made
  EXPECT_EQ(sizes.size(), 1u);
  context.resize({960, 720});
  ASSERT_EQ(sizes.size(), 2u);
  EXPECT_EQ(sizes.back(), (shell::FrameSize{960, 720}));
  EXPECT_EQ(context.size(), (shell::FrameSize{960, 720}));
  context.updateFrame(0);
  // A new recorder starts with no calls, so the 1 here is the call made after the resize; the
  // earlier one went to the old context.
  EXPECT_EQ(current().count(Call::Kind::UpdateFrame), 1);
  // Other threads at the same size: a new context too.
  context.reconfigure({{960, 720}, 1});
  // The choice is compared as a whole: the same size and threads make nothing, the same size with
  // 6 threads makes a third context.
  EXPECT_EQ(sizes.size(), 2u);
  context.reconfigure({{960, 720}, 6});
  EXPECT_EQ(sizes.size(), 3u);
  EXPECT_EQ(context.choice(), (shell::FrameChoice{{960, 720}, 6}));
}

TEST_F(ResizableContextTest, StatesAndTextureAreSetAgainOnTheNewDevice) {
  gfx::Device& device = context.device();
  device.setRenderState(gfx::RenderState::AlphaBlendEnable, 1);
  device.setRenderState(gfx::RenderState::DestBlend, gfx::Blend::One);
  device.setRenderState(gfx::RenderState::AlphaBlendEnable, 0);  // the last value counts
  device.setTextureStageState(0, gfx::TextureStageState::MipFilter, gfx::MipFilter::Point);
  auto texture = gfx::Texture::fromPixels(2, 2, std::vector<uint32_t>(4, 0xFFFFFFFF));
  device.setTexture(0, texture.get());

  context.resize({640, 480});
  std::vector<Call> states = current().callsOf(Call::Kind::SetRenderState);
  // Three calls were made but only two states touched: the new device gets one call for each state
  // with its last value, so blending arrives as 0 and never as 1.
  ASSERT_EQ(states.size(), 2u);
  EXPECT_EQ(states[0].a, static_cast<uint32_t>(gfx::RenderState::AlphaBlendEnable));
  EXPECT_EQ(states[0].b, 0u);
  EXPECT_EQ(states[1].a, static_cast<uint32_t>(gfx::RenderState::DestBlend));
  EXPECT_EQ(states[1].b, gfx::Blend::One);
  std::vector<Call> stages = current().callsOf(Call::Kind::SetTextureStageState);
  ASSERT_EQ(stages.size(), 1u);
  EXPECT_EQ(stages[0].b, static_cast<uint32_t>(gfx::TextureStageState::MipFilter));
  EXPECT_EQ(stages[0].c, gfx::MipFilter::Point);
  std::vector<Call> textures = current().callsOf(Call::Kind::SetTexture);
  ASSERT_EQ(textures.size(), 1u);
  // The new device gets the caller's own texture pointer, not a copy, so the texture has to live
  // through the resize.
  EXPECT_EQ(textures[0].ptr, texture.get());
}

TEST_F(ResizableContextTest, BuffersKeepTheirContentsAndDrawOnTheNewDevice) {
  // This reference is used again after the resize, so device() must return an object that stays
  // while the contexts behind it change.
  gfx::Device& device = context.device();
  gfx::VertexBuffer* buffer =
      device.createVertexBuffer(gfx::kVertexBufferWriteOnly, gfx::kFvfTLVertex, 3, 0);
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(buffer->size(), 3u);
  gfx::TLVertex* v = buffer->lock(gfx::kLockWait | gfx::kLockWriteOnly);
  ASSERT_NE(v, nullptr);
  // Gives x of 0, 10 and 20, written before the resize and expected unchanged after it.
  for (int i = 0; i < 3; ++i) v[i] = vertex(10.0f * static_cast<float>(i));
  buffer->unlock();

  context.resize({1280, 960});
  const uint16_t indices[] = {2, 1, 0};
  device.drawIndexedPrimitiveVB(gfx::Primitive::TriangleList, buffer, 0, 3, indices, 3, 0);
  std::vector<Call> draws = current().callsOf(Call::Kind::DrawIndexedPrimitiveVB);
  ASSERT_EQ(draws.size(), 1u);
  EXPECT_NE(draws[0].ptr, buffer);  // the new device's own buffer
  ASSERT_EQ(draws[0].vertices.size(), 3u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(draws[0].vertices[i].x, 10.0f * static_cast<float>(i));
  EXPECT_EQ(draws[0].indices, (std::vector<uint16_t>{2, 1, 0}));

  // Writing after the resize reaches the buffer the new device draws from.
  v = buffer->lock(gfx::kLockWait | gfx::kLockWriteOnly | gfx::kLockNoOverwrite);
  ASSERT_NE(v, nullptr);
  v[1] = vertex(99.0f);
  buffer->unlock();
  device.drawPrimitiveVB(gfx::Primitive::TriangleList, buffer, 1, 2, 0);
  std::vector<Call> listDraws = current().callsOf(Call::Kind::DrawPrimitiveVB);
  ASSERT_EQ(listDraws.size(), 1u);
  EXPECT_EQ(listDraws[0].ptr, draws[0].ptr);
  // The draw starts at vertex 1 and takes two: the 99 written after the resize and the 20 carried
  // over from before it.
  ASSERT_EQ(listDraws[0].vertices.size(), 2u);
  EXPECT_EQ(listDraws[0].vertices[0].x, 99.0f);
  EXPECT_EQ(listDraws[0].vertices[1].x, 20.0f);
  EXPECT_EQ(buffer->data()[1].x, 99.0f);
}

TEST(ResizableContextFailure, AChoiceThatCannotBeMadeKeepsTheContextInUse) {
  // An OpenGL context on a live window may fail to be made; a first context
  // handed in is used as it is.
  bool fail = false;
  int made = 0;
  auto first = std::make_unique<gfx::RecordingContext>();
  // Taken before first is moved away, to see later which context gets the calls.
  gfx::RecordingContext* inUse = first.get();
  ResizableContext context(
      [&](shell::FrameChoice) -> std::unique_ptr<gfx::Context> {
        // A null result is how the factory reports failure; it returns before the count, so made
        // counts successes only.
        if (fail) return nullptr;
        ++made;
        return std::make_unique<gfx::RecordingContext>();
      },
      {{1440, 1080}, 1, 4}, std::move(first));
  EXPECT_EQ(made, 0);
  context.device().setRenderState(gfx::RenderState::ZEnable, 1);
  fail = true;
  EXPECT_FALSE(context.reconfigure({{1440, 1080}, 1, 1}));
  EXPECT_EQ(context.choice(), (shell::FrameChoice{{1440, 1080}, 1, 4}));
  context.updateFrame(0);
  EXPECT_EQ(inUse->recorder().count(Call::Kind::UpdateFrame), 1);
  EXPECT_TRUE(context.reconfigure({{1440, 1080}, 1, 4}));  // nothing to make
  fail = false;
  EXPECT_TRUE(context.reconfigure({{1440, 1080}, 1, 1}));
  EXPECT_EQ(made, 1);
  EXPECT_EQ(context.choice().samples, 1);
}

// Draws a textured, blended, wrapped quad from a buffer written before the
// frame: what a resize must carry over for the picture to stay the same.
void setUp(gfx::Device& device, const gfx::Texture* texture, gfx::VertexBuffer** buffer) {
  // Source and destination factors of One add the colour to what is there. drawFrame draws the
  // quad twice, so a lost blend state would leave one layer instead of the sum.
  device.setRenderState(gfx::RenderState::ZEnable, 0);
  device.setRenderState(gfx::RenderState::AlphaBlendEnable, 1);
  device.setRenderState(gfx::RenderState::SrcBlend, gfx::Blend::One);
  device.setRenderState(gfx::RenderState::DestBlend, gfx::Blend::One);
  device.setRenderState(gfx::RenderState::Wrap0, gfx::kWrapU);
  device.setTextureStageState(0, gfx::TextureStageState::MagFilter, gfx::Filter::Point);
  device.setTexture(0, texture);
  *buffer = device.createVertexBuffer(gfx::kVertexBufferWriteOnly, gfx::kFvfTLVertex, 4, 0);
  gfx::TLVertex* v = (*buffer)->lock(gfx::kLockWait | gfx::kLockWriteOnly);
  // With u wrapping, the way from 0.9 to 0.1 is the short one through 1.0, a span of 0.2; without
  // it u would run back over 0.8 and show other texels.
  v[0] = {100, 80, 0.5f, 1, 0xFFFFFFFF, 0, 0.9f, 0};
  v[1] = {540, 80, 0.5f, 1, 0xFFFFFFFF, 0, 0.1f, 0};
  v[2] = {100, 400, 0.5f, 1, 0xFFFFFFFF, 0, 0.9f, 1};
  v[3] = {540, 400, 0.5f, 1, 0xFF808080, 0, 0.1f, 1};
  (*buffer)->unlock();
}

void drawFrame(gfx::Context& context, gfx::VertexBuffer* buffer) {
  context.clear(gfx::ClearFlags::Target | gfx::ClearFlags::Depth);
  context.device().beginScene();
  context.device().drawPrimitiveVB(gfx::Primitive::TriangleStrip, buffer, 0, 4, 0);
  context.device().drawPrimitiveVB(gfx::Primitive::TriangleStrip, buffer, 0, 4, 0);
  context.device().endScene();
}

TEST(ResizableSoftwareContext, AFrameAfterAResizeIsTheFrameOfAFreshDevice) {
  std::vector<uint32_t> pixels(16 * 16);
  // For i = 255 the product is 0x10100FD and spills into the top byte, where the OR still leaves
  // 0xFF. The low byte, 3 * i modulo 256, differs for every i, so no two texels are alike.
  for (size_t i = 0; i < pixels.size(); ++i)
    pixels[i] = 0xFF000000 | static_cast<uint32_t>(i * 0x10203);
  auto texture = gfx::Texture::fromPixels(16, 16, pixels);

  ResizableContext resizable(
      [](shell::FrameChoice c) {
        return std::make_unique<gfx::SoftwareContext>(c.size.width, c.size.height, c.threads);
      },
      {{1440, 1080}, 2});
  gfx::VertexBuffer* buffer = nullptr;
  setUp(resizable.device(), texture.get(), &buffer);
  drawFrame(resizable, buffer);
  EXPECT_EQ(resizable.readBack().width, 1440);
  // Other threads too: the frame is the same whatever the thread count.
  resizable.reconfigure({{960, 720}, 5});
  // setUp is not called again: states, texture and vertices can only come from what was carried
  // over.
  drawFrame(resizable, buffer);
  gfx::Image stepped = resizable.readBack();

  gfx::SoftwareContext fresh(960, 720, 2);
  gfx::VertexBuffer* freshBuffer = nullptr;
  setUp(fresh.device(), texture.get(), &freshBuffer);
  drawFrame(fresh, freshBuffer);
  gfx::Image expected = fresh.readBack();
  ASSERT_EQ(stepped.width, 960);
  ASSERT_EQ(stepped.height, 720);
  size_t lit = 0;
  for (uint32_t p : expected.pixels) lit += p != 0;
  EXPECT_GT(lit, expected.pixels.size() / 3);  // the quad is there to compare
  EXPECT_TRUE(stepped.pixels == expected.pixels);
}

bool eglInstalled() {
  void* library = dlopen("libEGL.so.1", RTLD_LAZY | RTLD_LOCAL);
  if (library) dlclose(library);
  return library != nullptr;
}

// The OpenGL device on a live window (SDL's offscreen driver, llvmpipe):
// another size and sample count is a new OpenGL context on the same window,
// made while the old one still exists; the textures are uploaded again and
// the frame is that of a context made for the new choice from the start.
// Every present calls the function given before its swap, once.
TEST(ResizableGlContext, AFrameAfterARemakeOnTheWindowIsTheFrameOfAFreshContext) {
  if (!eglInstalled()) GTEST_SKIP() << "EGL is not installed (libEGL.so.1)";
  // The last argument, 0, keeps a value already in the environment. Both variables must be set
  // before the first context loads the driver.
  setenv("LIBGL_ALWAYS_SOFTWARE", "true", 0);
  setenv("GALLIUM_DRIVER", "llvmpipe", 0);
  if (SDL_VideoInit("offscreen") != 0) GTEST_SKIP() << "no offscreen video: " << SDL_GetError();
  SDL_Window* window = SDL_CreateWindow("gl", 0, 0, 800, 600, SDL_WINDOW_OPENGL);
  if (!window) {
    SDL_VideoQuit();
    GTEST_SKIP() << "no OpenGL window: " << SDL_GetError();
  }
  std::vector<double> blits;
  std::string error;
  // Serves both the resizable and the fresh context. It holds window, error and blits by
  // reference, so they stand outside the block in which the contexts live. The thread count goes
  // unused.
  auto make = [&](shell::FrameChoice c) {
    return gfx::createGlWindowContext(window, c.size.width, c.size.height, c.samples, &error,
                                      gfx::GlLevels::Exact, [&](double s) { blits.push_back(s); });
  };
  std::vector<uint32_t> pixels(16 * 16);
  for (size_t i = 0; i < pixels.size(); ++i)
    pixels[i] = 0xFF000000 | static_cast<uint32_t>(i * 0x10203);
  auto texture = gfx::Texture::fromPixels(16, 16, pixels);
  {
    // Both contexts live in this block, so they are gone before the window and SDL's video are
    // torn down below.
    auto resizable =
        std::make_unique<ResizableContext>(make, shell::FrameChoice{{1440, 1080}, 1, 4});
    keepGlDriverMapped();
    gfx::VertexBuffer* buffer = nullptr;
    setUp(resizable->device(), texture.get(), &buffer);
    drawFrame(*resizable, buffer);
    resizable->updateFrame(0);
    EXPECT_EQ(resizable->readBack().width, 1440);
    ASSERT_TRUE(resizable->reconfigure({{960, 720}, 1, 1})) << error;
    drawFrame(*resizable, buffer);
    resizable->updateFrame(0);
    gfx::Image stepped = resizable->readBack();
    // One present came before the remake and one after it; fresh is not made yet, so it cannot
    // have added an entry.
    ASSERT_EQ(blits.size(), 2u);
    for (double s : blits) EXPECT_GE(s, 0.0);
    // The remade context is destroyed first, so the fresh one does not share the window with it.
    resizable.reset();

    auto fresh = make({{960, 720}, 1, 1});
    ASSERT_TRUE(fresh) << error;
    gfx::VertexBuffer* freshBuffer = nullptr;
    setUp(fresh->device(), texture.get(), &freshBuffer);
    drawFrame(*fresh, freshBuffer);
    gfx::Image expected = fresh->readBack();
    ASSERT_EQ(stepped.width, 960);
    ASSERT_EQ(stepped.height, 720);
    size_t lit = 0;
    for (uint32_t p : expected.pixels) lit += p != 0;
    EXPECT_GT(lit, expected.pixels.size() / 3);
    EXPECT_TRUE(stepped.pixels == expected.pixels);
  }
  SDL_DestroyWindow(window);
  SDL_VideoQuit();
}

}  // namespace
