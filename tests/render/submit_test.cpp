/*
 * Submits lists to a recording device and examines the calls and converted vertices it logged. The
 * expected order is clears, render states, begin scene, then for each texture in the table a set,
 * a buffer fill and a draw, and finally end scene. Some tests compare that sequence as text, while
 * others look at vertex counts, buffer pointers or the projected vertices. The texture table and
 * the vertex buffer pool are globals, so the fixture fills the table before each test and empties
 * it afterwards.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "platform/gfx/recording_device.h"
#include "render/device_state.h"
#include "render/render_list.h"

namespace {

using gfx::Call;
using Kind = gfx::Call::Kind;

// At the origin with no rotation, so world positions are also camera-space positions and z is the
// depth.
const Camera kCamera{{0, 0, 0}, kIdentity, 1.0f};

struct SubmitFixture : ::testing::Test {
  gfx::RecordingContext context;
  RenderList list{20000, 5000};
  // Owns the textures; the global table holds just raw pointers to them.
  std::vector<std::unique_ptr<gfx::Texture>> textures;

  void SetUp() override {
    gfx::install(&context);
    // The 640 by 480 size puts the screen centre at (320, 240), which the projection test relies
    // on.
    setUpDevice(context.device(), 640, 480);
    for (int i = 0; i < 9; ++i) {
      textures.push_back(gfx::Texture::fromPixels(1, 1, {0xFFFFFFFFu}));
      textureTable.slots[i] = textures.back().get();
    }
    textureTable.count = 9;
    // Drops the calls made by the device setup, so that a test's log starts with its own submit.
    context.recorder().clearLog();
  }
  // The textures are destroyed with the fixture after this, so a count of 0 keeps the table from
  // offering dead pointers.
  void TearDown() override { textureTable.count = 0; }

  Vertex& vertex(Vec3 p) {
    Vertex& v = list.vertices[list.vertexCount++];
    v.position = p;
    v.u = 0.25f;
    v.v = 0.75f;
    v.diffuse = {1.0f, 0.5f, 0.25f};
    v.specular = {0.0f, 0.0f, 1.0f};
    v.state = Visible;
    return v;
  }
  // Adds three fresh vertices per triangle, with no sharing, so 2500 triangles take 7500 vertices.
  // The state applies to the triangle alone; its vertices stay Visible.
  void triangle(int texture, int32_t state = Visible, float z = 10.0f) {
    Triangle& t = list.triangles[list.triangleCount++];
    t.corners[0] = &vertex({0, 0, z});
    t.corners[1] = &vertex({1, 0, z});
    t.corners[2] = &vertex({0, 1, z});
    t.texture = texture;
    t.state = state;
  }
  std::vector<Call> calls() const { return context.recorder().calls(); }
  std::vector<Call> draws() const { return context.recorder().callsOf(Kind::DrawPrimitiveVB); }
};

// A compact rendering of the call sequence, for comparing whole sequences.
std::vector<std::string> describe(const std::vector<Call>& calls) {
  // Pointers and some arguments are left out of the text, so tests that care about them read the
  // Call itself.
  std::vector<std::string> out;
  for (const Call& c : calls) {
    switch (c.kind) {
      case Kind::SetRenderState:
        out.push_back("rs " + std::to_string(c.a) + "=" + std::to_string(c.b));
        break;
      case Kind::SetTextureStageState:
        out.push_back("tss " + std::to_string(c.b) + "=" + std::to_string(c.c));
        break;
      case Kind::SetTexture:
        out.push_back("tex");
        break;
      case Kind::BeginScene:
        out.push_back("begin");
        break;
      case Kind::EndScene:
        out.push_back("end");
        break;
      case Kind::Lock:
        out.push_back("lock");
        break;
      case Kind::Unlock:
        out.push_back("unlock");
        break;
      case Kind::DrawPrimitiveVB:
        out.push_back("draw " + std::to_string(c.c));
        break;
      case Kind::Clear:
        out.push_back("clear " + std::to_string(c.a));
        break;
      default:
        // Unexpected kinds still leave an entry, so a stray call breaks a whole-sequence
        // comparison.
        out.push_back("other");
    }
  }
  return out;
}

std::string rs(gfx::RenderState s, uint32_t v) {
  return "rs " + std::to_string(static_cast<uint32_t>(s)) + "=" + std::to_string(v);
}

TEST_F(SubmitFixture, EmptyAdditiveListStillClearsAndDrawsEveryTexture) {
  // Bit 0x08 asks for the clear with mask 3 and bit 0x02 for additive blending.
  list.flags = 0x0A;
  list.submit(context, context.device(), kCamera);
  using gfx::RenderState;
  std::vector<std::string> expected = {
      "clear 3",
      rs(RenderState::SpecularEnable, 0),
      rs(RenderState::AlphaBlendEnable, 1),
      rs(RenderState::SrcBlend, gfx::Blend::One),
      rs(RenderState::DestBlend, gfx::Blend::One),
      rs(RenderState::ZWriteEnable, 0),
      "tss " + std::to_string(static_cast<uint32_t>(gfx::TextureStageState::AlphaOp)) + "=" +
          std::to_string(gfx::TextureOp::SelectArg1),
      "begin"};
  // A texture without triangles still takes a buffer, locks it and draws 0 vertices.
  for (int t = 0; t < 9; ++t) {
    for (const char* s : {"tex", "lock", "unlock", "draw 0"}) expected.push_back(s);
  }
  expected.push_back("end");
  EXPECT_EQ(describe(calls()), expected);
  // One buffer per texture, in ring order, each texture's own surface.
  const auto textureCalls = context.recorder().callsOf(Kind::SetTexture);
  const auto drawCalls = draws();
  for (int t = 0; t < 9; ++t) {
    EXPECT_EQ(textureCalls[t].ptr, textureTable.slots[t]);
    EXPECT_EQ(drawCalls[t].ptr, vertexBufferPool.buffers[t]);
  }
}

TEST_F(SubmitFixture, SpecularDepthClearFlags) {
  // Bit 0x80 asks for the clear with mask 2 and bit 0x10 turns specular on. With blending off, no
  // blend factors are set.
  list.flags = 0x90;
  list.submit(context, context.device(), kCamera);
  const auto d = describe(calls());
  using gfx::RenderState;
  const std::vector<std::string> head = {"clear 2", rs(RenderState::SpecularEnable, 1),
                                         rs(RenderState::AlphaBlendEnable, 0),
                                         rs(RenderState::ZWriteEnable, 1), "begin"};
  EXPECT_EQ(std::vector<std::string>(d.begin(), d.begin() + 5), head);
  EXPECT_EQ(context.recorder().count(Kind::SetTextureStageState), 0);
}

TEST_F(SubmitFixture, EachClearFlagIsTestedOnItsOwn) {
  // Three flags give three separate clears in a fixed order, with masks 3, 1 and 2; they are not
  // merged into one call.
  list.flags = 0x08 | 0x40 | 0x80;
  list.submit(context, context.device(), kCamera);
  const auto clears = context.recorder().callsOf(Kind::Clear);
  ASSERT_EQ(clears.size(), 3u);
  EXPECT_EQ(clears[0].a, 3u);
  EXPECT_EQ(clears[1].a, 1u);
  EXPECT_EQ(clears[2].a, 2u);
}

TEST_F(SubmitFixture, BatchesHoldAtMostAThousandTriangles) {
  struct Case {
    int triangles;
    std::vector<uint32_t> texture0Draws;
  };
  // A batch is drawn as soon as it holds 1000 triangles, and whatever is left is drawn at the end
  // of the texture. Exactly 1000 therefore gives 3000 vertices and then an empty draw, while 1001
  // gives 3000 and 3.
  for (const Case& c :
       {Case{1000, {3000, 0}}, Case{1001, {3000, 3}}, Case{2500, {3000, 3000, 1500}}}) {
    list.reset();
    context.recorder().clearLog();
    for (int i = 0; i < c.triangles; ++i) triangle(0);
    list.flags = 0;
    list.submit(context, context.device(), kCamera);
    const auto d = draws();
    const size_t n = c.texture0Draws.size();
    // The other eight textures have no triangles and add one empty draw each.
    ASSERT_EQ(d.size(), n + 8) << c.triangles;
    for (size_t i = 0; i < n; ++i) {
      EXPECT_EQ(d[i].c, c.texture0Draws[i]) << c.triangles;
      // The cases share one device, yet each expects to start at buffer 0, so the ring has to
      // restart with every submit.
      EXPECT_EQ(d[i].ptr, vertexBufferPool.buffers[i]);
    }
    // The next texture continues the ring.
    EXPECT_EQ(d[n].ptr, vertexBufferPool.buffers[n]);
  }
}

TEST_F(SubmitFixture, GroupsByTextureAndDrawsOnlyVisibleTrianglesOfKnownTextures) {
  triangle(2);
  triangle(0);
  triangle(2, Clip);
  triangle(9);  // past the table: never drawn
  triangle(2);
  list.flags = 0;
  list.submit(context, context.device(), kCamera);
  const auto d = draws();
  ASSERT_EQ(d.size(), 9u);
  EXPECT_EQ(d[0].c, 3u);
  EXPECT_EQ(d[1].c, 0u);
  // Two visible triangles with texture 2 make 6 vertices; the Clip one between them is skipped.
  EXPECT_EQ(d[2].c, 6u);
  for (size_t i = 3; i < 9; ++i) EXPECT_EQ(d[i].c, 0u);
}

TEST_F(SubmitFixture, ConversionProjectsPacksAndMapsDepth) {
  // Camera-space (1, 2, 5) with focal 1: rhw 64, x 384, y 368.
  Triangle& t = list.triangles[list.triangleCount++];
  t.corners[0] = &vertex({1, 2, 5});
  t.corners[1] = &vertex({0, 0, 15});
  t.corners[2] = &vertex({0, 0, 20});
  t.texture = 0;
  t.state = Visible;
  // A vertex that no triangle uses, inside the range, changes nothing.
  vertex({0, 0, 10}).state = Culled;
  list.flags = 0;
  list.submit(context, context.device(), kCamera);
  const auto v = draws()[0].vertices;
  ASSERT_EQ(v.size(), 3u);
  EXPECT_FLOAT_EQ(v[0].rhw, 64.0f);
  // 320 + 1 * 64 = 384, and for y 240 + 2 * 64 = 368: offsets from the screen centre scaled by
  // rhw.
  EXPECT_FLOAT_EQ(v[0].x, 384.0f);
  EXPECT_FLOAT_EQ(v[0].y, 368.0f);
  EXPECT_FLOAT_EQ(v[0].z, 0.0f);
  // Depth runs linearly from nearest to farthest: (15 - 5) / (20 - 5), scaled so that the farthest
  // stays just under 1.
  EXPECT_FLOAT_EQ(v[1].z, 0.9999999f * 10.0f / 15.0f);
  EXPECT_FLOAT_EQ(v[2].z, 0.9999999f);
  // Channels are cut, not rounded: 0.25 * 255 = 63.75 becomes 63 and 0.5 * 255 = 127.5 becomes
  // 127.
  EXPECT_EQ(v[0].diffuse, 0x003F7FFFu);  // red 63, green 127, blue 255, alpha 0
  EXPECT_EQ(v[0].specular, 0x00FF0000u);
  EXPECT_EQ(v[0].tu, 0.25f);
  EXPECT_EQ(v[0].tv, 0.75f);
}

TEST_F(SubmitFixture, DepthRangeCoversUndrawnVertices) {
  triangle(0, Visible, 15.0f);
  vertex({0, 0, 10}).state = Culled;
  triangle(0, Clip, 20.0f);
  list.flags = 0;
  list.submit(context, context.device(), kCamera);
  const auto v = draws()[0].vertices;
  ASSERT_EQ(v.size(), 3u);
  // The culled vertex at 10 and the undrawn triangle at 20 set the range, so 15 lands halfway.
  // From the drawn triangle alone the range would be flat and z would be 0.
  EXPECT_FLOAT_EQ(v[0].z, 0.9999999f * 0.5f);
}

TEST_F(SubmitFixture, FlatOrNearPlaneGeometryStaysFinite) {
  // All at one depth (no range), and a corner on the near plane.
  triangle(0, Visible, 7.0f);
  Triangle& t = list.triangles[list.triangleCount++];
  // A depth of 0 would make a plain division by z infinite, and this corner is still expected to
  // come out finite.
  t.corners[0] = &vertex({1, 1, 0});
  t.corners[1] = &vertex({1, 0, 7});
  t.corners[2] = &vertex({0, 1, 7});
  t.texture = 0;
  t.state = Visible;
  list.flags = 0;
  list.submit(context, context.device(), kCamera);
  const auto v = draws()[0].vertices;
  ASSERT_EQ(v.size(), 6u);
  for (const auto& x : v) {
    EXPECT_TRUE(std::isfinite(x.x) && std::isfinite(x.y) && std::isfinite(x.z) &&
                std::isfinite(x.rhw));
    EXPECT_GE(x.z, 0.0f);
    EXPECT_LT(x.z, 1.0f);
  }

  // The near-plane corner gave the first list a range of 0 to 7. With that corner gone, nearest
  // equals farthest, and the depth has to become 0 instead of 0 / 0.
  list.reset();
  context.recorder().clearLog();
  triangle(0, Visible, 7.0f);
  list.submit(context, context.device(), kCamera);
  const auto flat = draws()[0].vertices;
  ASSERT_EQ(flat.size(), 3u);
  for (const auto& x : flat) EXPECT_EQ(x.z, 0.0f);
}

}  // namespace
