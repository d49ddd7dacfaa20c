// Whole-frame costs of the presentation's scenes on the software device, and
// the CPU side of the pipeline (emit, light, clip, submit) with a device that
// draws nothing.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "effects/bouncing_patches.h"
#include "effects/patch_tube.h"
#include "effects/spinning_mesh.h"
#include "effects/tunnel.h"
#include "effects/wobbling_cube.h"
#include "mesh/mesh.h"
#include "patch/patch.h"
#include "patch/scene_setup.h"
#include "platform/gfx/software_device.h"
#include "render/device_state.h"
#include "render/light.h"

namespace {

// A device that accepts every call and draws nothing.
class NullBuffer : public gfx::VertexBuffer {
 public:
  // The storage is sized once and never grows, so the pointers from lock() and data() stay valid
  // for the buffer's life, and a caller can really write up to n vertices through them.
  explicit NullBuffer(uint32_t n) : storage_(n) {}
  // The flags are ignored: each lock returns the start of the same storage, with whatever was
  // written before still in it.
  gfx::TLVertex* lock(uint32_t) override { return storage_.data(); }
  void unlock() override {}
  uint32_t size() const override { return static_cast<uint32_t>(storage_.size()); }
  const gfx::TLVertex* data() const override { return storage_.data(); }

 private:
  std::vector<gfx::TLVertex> storage_;
};

class NullDevice : public gfx::Device {
 public:
  void setRenderState(gfx::RenderState, uint32_t) override {}
  void setTextureStageState(uint32_t, gfx::TextureStageState, uint32_t) override {}
  void setTexture(uint32_t, const gfx::Texture*) override {}
  void beginScene() override {}
  int32_t endScene() override { return 0; }
  void drawPrimitive(gfx::Primitive, uint32_t, const gfx::TLVertex*, uint32_t, uint32_t) override {}
  void drawPrimitiveVB(gfx::Primitive, gfx::VertexBuffer* b, uint32_t, uint32_t n,
                       uint32_t) override {
    // Reading a vertex back keeps the compiler from treating the buffer's contents as unused. The
    // test on n matters because n is unsigned: 130 vertices read index 129, but 0 - 1 would wrap
    // to 4294967295, so 0 reads index 0 and the buffer must hold at least one vertex.
    benchmark::DoNotOptimize(b->data()[n ? n - 1 : 0]);
  }
  void drawIndexedPrimitiveVB(gfx::Primitive, gfx::VertexBuffer*, uint32_t, uint32_t,
                              const uint16_t*, uint32_t, uint32_t) override {}
  gfx::VertexBuffer* createVertexBuffer(uint32_t, uint32_t, uint32_t n, uint32_t) override {
    // The device owns its buffers and callers get a bare pointer. Holding them by unique_ptr keeps
    // those pointers valid when the vector grows; they end with the device.
    buffers_.push_back(std::make_unique<NullBuffer>(n));
    return buffers_.back().get();
  }

 private:
  std::vector<std::unique_ptr<NullBuffer>> buffers_;
};

class NullContext : public gfx::Context {
 public:
  void clear(uint32_t) override {}
  void updateFrame(uint32_t) override {}
  gfx::Device& device() override { return device_; }
  gfx::Image readBack() const override { return {}; }

 private:
  NullDevice device_;
};

// A 256 x 256 texture with structure enough to exercise filtering.
std::unique_ptr<gfx::Texture> pattern(uint32_t tint) {
  std::vector<uint32_t> p(256 * 256);
  for (int y = 0; y < 256; ++y) {
    // Bit 5 of x ^ y gives a checkerboard of 32-pixel squares: (40, 10) gives 34, which has the
    // bit, so tint; (40, 40) gives 0, so dark grey.
    for (int x = 0; x < 256; ++x) p[y * 256 + x] = ((x ^ y) & 32) ? tint : 0x00202020u;
  }
  return gfx::Texture::fromPixels(256, 256, std::move(p));
}

// The scene objects are built once, on the first context installed; the
// buffers they create live on that context's device, so it lives on.
struct Scene {
  // Members are destroyed in reverse order, so the context goes before the textures its device may
  // still point to.
  std::vector<std::unique_ptr<gfx::Texture>> textures;
  std::unique_ptr<gfx::Context> context;

  explicit Scene(std::unique_ptr<gfx::Context> c) : context(std::move(c)) {
    // Must come first: the set-up below works through the globally installed context, not through
    // a parameter.
    gfx::install(context.get());
    setUpDevice(gfx::device(), 640, 480);
    for (int i = 0; i < 9; ++i) {
      // Only the red byte changes, from 0x40 for i = 0 to 0xC0 for i = 8, so no carry reaches the
      // other channels.
      textures.push_back(pattern(0x00406080u + 0x00100000u * static_cast<uint32_t>(i)));
      textureTable.slots[textureTable.count++] = textures.back().get();
    }
    // Each new Scene repoints this global at its own first texture. The pixels are the same in
    // every Scene, so the picture does not depend on which one was made last.
    texture02 = textures[0].get();
    static bool built = false;
    if (!built) {
      setUpSceneObjects();
      buildTunnel();
      built = true;
    }
  }
};

// Makes the scene for a scale on first use and keeps it until the program ends. The scale is the
// array index, so it must be 0 to 4.
Scene& softwareScene(int scale) {
  static std::unique_ptr<Scene> scenes[5];
  if (!scenes[scale])
    scenes[scale] = std::make_unique<Scene>(std::make_unique<gfx::SoftwareContext>(scale));
  // Needed for a scene made earlier: its constructor does not run again, and another context may
  // have been installed since.
  gfx::install(scenes[scale]->context.get());
  return *scenes[scale];
}

// Times draw(t) plus updateFrame on one scene. The draw functions take no context, so they rely on
// softwareScene having installed the right one; building it stays outside the timed loop.
template <typename Draw>
void frames(benchmark::State& state, Draw draw) {
  Scene& scene = softwareScene(static_cast<int>(state.range(0)));
  float t = 1.0f;
  for (auto _ : state) {
    draw(t);
    scene.context->updateFrame(0);
    // The animation moves on a 60th of a second per iteration, so a run of 120 iterations covers
    // about two seconds of motion and the result averages over differing frames.
    t += 1.0f / 60.0f;
  }
  state.SetItemsProcessed(state.iterations());
  state.SetLabel("frames; arg = render scale");
}

void BM_FrameBouncingPatches(benchmark::State& state) {
  frames(state, [](float t) { drawBouncingPatches(t); });
}
void BM_FrameSpinningMesh(benchmark::State& state) {
  frames(state, [](float t) { drawSpinningMesh(t, coarseSliceBox, 2.0f, 10.0f); });
}
void BM_FrameTunnelAndTube(benchmark::State& state) {
  frames(state, [](float t) {
    // texture02 is read at each call, after softwareScene has set it.
    drawTunnel(t, texture02);
    drawPatchTube(t, 0.0f);
  });
}
void BM_FrameWobblingCube(benchmark::State& state) {
  frames(state, [](float t) { drawWobblingCube(t, 100.0f, 400.0f); });
}
// Wall-clock time is used because the main thread's CPU time would leave out work done on the
// rasterizer's threads.
BENCHMARK(BM_FrameBouncingPatches)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FrameSpinningMesh)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FrameTunnelAndTube)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FrameWobblingCube)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

// The CPU pipeline of the bouncing-patch frame (four patches at 16 steps,
// some crossing the frustum): tessellate, light, clip, submit to a device
// that draws nothing.
void BM_PipelineBouncingPatches(benchmark::State& state) {
  // Static, so that the context and any buffers made on its device outlive a single run of this
  // function, which the library may call several times.
  static NullContext context;
  gfx::install(&context);
  softwareScene(1);  // the scene objects
  // softwareScene leaves its own context installed, so the null one has to be put back before
  // anything is measured.
  gfx::install(&context);
  setUpDevice(context.device(), 640, 480);
  const Camera camera{{0, 0, -5}, kIdentity, 1.0f};
  const Light light{{50, 50, -500}, {1.0f, 0.8f, 0.5f}};
  int triangles = 0;
  for (auto _ : state) {
    renderList.flags = 0x0A;
    for (const Patch& p : bouncingPatches) renderList.addPatch(p, camera, 16);
    renderList.applyLight(light, 0x202020);
    renderList.clipToFrustum(camera);
    renderList.submit(context, context.device(), camera);
    // Taken before reset() readies the list for the next iteration, so each pass adds its own
    // count.
    triangles += renderList.triangleCount;
    renderList.reset();
  }
  // The total is divided by the elapsed time to give triangles per second. Without UseRealTime
  // that time is the main thread's CPU time, which suits a pipeline whose device does no drawing.
  state.counters["triangles"] = benchmark::Counter(triangles, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PipelineBouncingPatches)->Unit(benchmark::kMicrosecond);

}  // namespace
