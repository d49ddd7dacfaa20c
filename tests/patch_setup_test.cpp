/*
 * Runs setUpSceneObjects once with a hand-written graphics context and checks the global patches,
 * velocities, slice box and overlay buffer it leaves. The fake device ignores drawing and state
 * calls; it just records buffer requests and hands out buffers backed by plain memory. The fixture
 * installs the context, seeds the generator and runs the set-up before the first of its tests,
 * which then read the shared result without changing it. The last test draws the bouncing patches
 * and measures the Visible corners against the frustum planes directly.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "mesh/mesh.h"
#include "patch/patch.h"
#include "patch/scene_setup.h"
#include "platform/gfx/device.h"
#include "render/frustum.h"
#include "render/light.h"

namespace {

// Just enough of a device for the set-up: it remembers the buffers asked for.
class FakeBuffer : public gfx::VertexBuffer {
 public:
  explicit FakeBuffer(uint32_t count) : vertices_(count) {}
  // Gives direct access to the storage whatever the flags. The vector is never resized after
  // construction, so the pointer stays valid as long as the buffer lives.
  gfx::TLVertex* lock(uint32_t) override { return vertices_.data(); }
  void unlock() override {}
  uint32_t size() const override { return static_cast<uint32_t>(vertices_.size()); }
  const gfx::TLVertex* data() const override { return vertices_.data(); }

 private:
  std::vector<gfx::TLVertex> vertices_;
};

struct BufferRequest {
  uint32_t caps, fvf, count, flags;
};

class FakeDevice : public gfx::Device {
 public:
  void setRenderState(gfx::RenderState, uint32_t) override {}
  void setTextureStageState(uint32_t, gfx::TextureStageState, uint32_t) override {}
  void setTexture(uint32_t, const gfx::Texture*) override {}
  void beginScene() override {}
  int32_t endScene() override { return 0; }
  void drawPrimitive(gfx::Primitive, uint32_t, const gfx::TLVertex*, uint32_t, uint32_t) override {}
  void drawPrimitiveVB(gfx::Primitive, gfx::VertexBuffer*, uint32_t, uint32_t, uint32_t) override {}
  void drawIndexedPrimitiveVB(gfx::Primitive, gfx::VertexBuffer*, uint32_t, uint32_t,
                              const uint16_t*, uint32_t, uint32_t) override {}
  gfx::VertexBuffer* createVertexBuffer(uint32_t caps, uint32_t fvf, uint32_t count,
                                        uint32_t flags) override {
    requests.push_back({caps, fvf, count, flags});
    // Held through unique_ptr, so the address handed out stays the same when the buffers vector
    // grows and moves its elements.
    buffers.push_back(std::make_unique<FakeBuffer>(count));
    return buffers.back().get();
  }

  std::vector<BufferRequest> requests;
  std::vector<std::unique_ptr<FakeBuffer>> buffers;
};

class FakeContext : public gfx::Context {
 public:
  void clear(uint32_t) override {}
  void updateFrame(uint32_t) override {}
  gfx::Device& device() override { return device_; }
  gfx::Image readBack() const override { return {}; }
  // Public so that the fixture can reach the recorded requests, which gfx::Device does not expose.
  FakeDevice device_;
};

// The set-up fills the global slice box, which may be done once per process.
class SceneSetup : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Static, because the tests use the device and its overlay buffer long after this function has
    // returned.
    static FakeContext context;
    // Has to come before the set-up, which creates its vertex buffer through the installed
    // context.
    gfx::install(&context);
    fake = &context.device_;
    sceneRandom.state = 1;
    setUpSceneObjects();
  }
  static FakeDevice* fake;
};
FakeDevice* SceneSetup::fake = nullptr;

TEST(RandomGenerator, StartsWithTheFixedSequence) {
  // A local generator, so this test neither needs the scene set-up nor disturbs the state of
  // sceneRandom.
  RandomGenerator random{1};
  for (int32_t expected : {41, 18467, 6334, 26500, 19169, 15724, 11478, 29358}) {
    EXPECT_EQ(random.next(), expected);
  }
}

TEST_F(SceneSetup, CreatesTheOverlayBuffer) {
  ASSERT_EQ(fake->requests.size(), 1u);
  const BufferRequest& r = fake->requests[0];
  EXPECT_EQ(r.caps, 0x10000u);
  EXPECT_EQ(r.fvf, 0x1C4u);
  EXPECT_EQ(r.count, 100u);
  EXPECT_EQ(r.flags, 0u);
  // The global must hold the very buffer the device returned, so the addresses are compared.
  EXPECT_EQ(overlayVertexBuffer, fake->buffers[0].get());
}

TEST_F(SceneSetup, BouncingPatchesGetTheirFixedRandomShapes) {
  const Vec3& point = bouncingPatches[0].controlPoints[0];
  // Draws are scaled to the range -10 to 10: the second one, 18467, gives 18467 * 20 / 32768 - 10
  // = 1.2713623 for y.
  EXPECT_FLOAT_EQ(point.x, -9.9749756f);
  EXPECT_FLOAT_EQ(point.y, 1.2713623f);
  EXPECT_FLOAT_EQ(point.z, -6.1340332f);
  const Vec3& velocity = bouncingVelocities[0];
  EXPECT_NEAR(velocity.x, 0.0617432f, 1e-7);
  // Each control point takes three draws for its position and then three for its velocity, so this
  // is the fifth draw: 19169 * 0.2 / 32768 - 0.1.
  EXPECT_NEAR(velocity.y, 0.0169983f, 1e-7);
  EXPECT_NEAR(velocity.z, -0.0040283f, 1e-7);

  for (int k = 0; k < kBouncingPatchCount; ++k) {
    const Patch& patch = bouncingPatches[k];
    EXPECT_EQ(patch.texture, k);
    for (int i = 0; i < 9; ++i) EXPECT_EQ(patch.orientation.m[i], kIdentity.m[i]);
    EXPECT_EQ(patch.position.x, 0.0f);
    EXPECT_EQ(patch.position.y, 0.0f);
    EXPECT_EQ(patch.position.z, 0.0f);
    for (int i = 0; i < 16; ++i) {
      const Vec3& p = patch.controlPoints[i];
      // The velocities of all patches lie in one flat array, 16 to a patch, so point 3 of patch 2
      // is at index 35.
      const Vec3& v = bouncingVelocities[16 * k + i];
      for (float c : {p.x, p.y, p.z}) {
        EXPECT_GE(c, -10.0f);
        EXPECT_LT(c, 10.0f);
      }
      for (float c : {v.x, v.y, v.z}) {
        EXPECT_GE(c, -0.1f);
        EXPECT_LT(c, 0.1f);
      }
    }
  }

  // 384 draws, no more and no fewer.
  RandomGenerator random{1};
  // Replays the sequence from the same seed: 64 control points with six draws each. One draw more
  // or less in the set-up would leave another state.
  for (int i = 0; i < 384; ++i) random.next();
  EXPECT_EQ(sceneRandom.state, random.state);
}

TEST_F(SceneSetup, TubeAndCubePatchesHoldOnlyTheirTexture) {
  for (const Patch& patch : tubePatches) {
    EXPECT_EQ(patch.texture, 6);
    EXPECT_EQ(patch.controlPoints[5].x, 0.0f);
    // The orientation is still all zeros, so it has to be set before such a patch can be drawn
    // with any size.
    EXPECT_EQ(patch.orientation.m[0], 0.0f);
  }
  for (const Patch& patch : cubePatches) {
    EXPECT_EQ(patch.texture, 8);
    EXPECT_EQ(patch.controlPoints[15].z, 0.0f);
    EXPECT_EQ(patch.position.y, 0.0f);
  }
}

TEST_F(SceneSetup, BuildsTheSliceBoxWithNormalsAndAdjacency) {
  EXPECT_EQ(coarseSliceBox.vertexCapacity, 400);
  EXPECT_EQ(coarseSliceBox.triangleCapacity, 400);
  // 12 vertices and 12 triangles for each of 8 slices, well within the capacity of 400.
  EXPECT_EQ(coarseSliceBox.vertexCount, 96);
  EXPECT_EQ(coarseSliceBox.triangleCount, 96);
  EXPECT_EQ(coarseSliceBox.texture, 4);
  // Triangle 0 belongs to the first x slice, so a normal along +x shows that the face normals were
  // computed.
  EXPECT_EQ(coarseSliceBox.triangles[0].normal.x, 1.0f);
  for (int32_t i = 0; i < coarseSliceBox.vertexCount; ++i) {
    const AdjacencyList& list = coarseSliceBox.adjacency[i];
    ASSERT_NE(list.first, nullptr);
    // One node serves as both ends, so each vertex lists a single triangle even though reversed
    // twins use it too.
    EXPECT_EQ(list.first, list.last);
  }
}

TEST_F(SceneSetup, BouncingPatchesDrawInsideTheFrustum) {
  // Close enough that the sheets cross the sides and the near plane.
  Camera camera;
  camera.position = {0, 0, -8};
  camera.orientation = kIdentity;
  camera.focal = 1.0f;
  auto list = std::make_unique<RenderList>(kRenderListVertices, kRenderListTriangles);
  // Patches add up in the one list; lighting and clipping then run once over all of them.
  for (const Patch& patch : bouncingPatches) list->addPatch(patch, camera, 16);
  const Light light = {{0, 0, 0}, {1, 1, 1}};
  list->applyLight(light, 0);
  list->clipToFrustum(camera);
  FrustumPlanes frustum;
  // The planes are compared with list vertices, which are in camera space by now.
  buildFrustumPlanes(camera, frustum);
  int visible = 0;
  for (int32_t t = 0; t < list->triangleCount; ++t) {
    const Triangle& tri = list->triangles[t];
    if (tri.state != Visible) continue;
    ++visible;
    for (const Vertex* corner : tri.corners) {
      for (const Plane& plane : frustum.planes) {
        // The plane normals point into the view, so the signed distance is negative outside. The
        // small negative bound accepts corners that clipping put on a plane with some rounding.
        ASSERT_GE(dot(plane.normal, corner->position) + plane.d, -1e-3f) << "triangle " << t;
      }
    }
  }
  // Guards against a pass in which the loop skipped all the triangles.
  EXPECT_GT(visible, 0);
}

}  // namespace
