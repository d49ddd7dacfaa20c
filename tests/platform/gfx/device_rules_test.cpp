// The rules both drawing devices share: the wrap rule's order along the
// edges, which corners count as finite, when rhw is used, what each blend
// factor means, and the software device blending as those meanings say for
// every pair of factors (its fast paths included).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "platform/gfx/device_rules.h"
#include "platform/gfx/software_device.h"

namespace {

using gfx::BlendTerm;
using gfx::BlendTerms;
namespace Factor = gfx::BlendFactor;
namespace Blend = gfx::Blend;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

TEST(WrapRule, EdgesInTurnEachSeeingTheEndsTheLastOneLeft) {
  struct Case {
    float in[3];
    float out[3];
  };
  const Case cases[] = {
      {{0.2f, 0.4f, 0.6f}, {0.2f, 0.4f, 0.6f}},    // no edge longer than half a turn
      {{0.0f, 0.5f, 0.25f}, {0.0f, 0.5f, 0.25f}},  // exactly half a turn: unchanged
      {{0.9f, 0.1f, 0.5f}, {1.9f, 1.1f, 1.5f}},    // each edge moves the end it reaches
      {{0.0f, 0.6f, 0.3f}, {1.0f, 0.6f, 1.3f}},    // (1,2) short, (2,0) long after (0,1)
      {{0.1f, 0.9f, 0.9f}, {1.1f, 0.9f, 0.9f}},    // one corner across the seam
      {{-0.7f, 0.2f, -0.7f}, {0.3f, 0.2f, 0.3f}},  // negative coordinates alike
  };
  for (const Case& c : cases) {
    float t[3] = {c.in[0], c.in[1], c.in[2]};
    gfx::wrapCoordinates(t[0], t[1], t[2]);
    SCOPED_TRACE(std::to_string(c.in[0]) + " " + std::to_string(c.in[1]) + " " +
                 std::to_string(c.in[2]));
    for (int i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(t[i], c.out[i]) << "corner " << i;
  }
}

TEST(Finiteness, AnyCornersPositionOrRhwNotFiniteFailsTheTriangle) {
  const gfx::TLVertex good{10, 20, 0.5f, 1, 0, 0, kNaN, kInf};  // coordinates do not count
  for (int corner = 0; corner < 3; ++corner) {
    for (int field = 0; field < 4; ++field) {
      for (float bad : {kNaN, kInf, -kInf}) {
        gfx::TLVertex v[3] = {good, good, good};
        (&v[corner].x)[field] = bad;
        const gfx::TLVertex* const corners[3] = {&v[0], &v[1], &v[2]};
        EXPECT_FALSE(gfx::positionsFinite(corners))
            << "corner " << corner << " field " << field << " value " << bad;
      }
    }
  }
  for (float edge : {std::numeric_limits<float>::max(), -std::numeric_limits<float>::max(),
                     std::numeric_limits<float>::denorm_min(), -0.0f}) {
    gfx::TLVertex v[3] = {good, good, good};
    v[1].x = v[2].rhw = edge;
    const gfx::TLVertex* const corners[3] = {&v[0], &v[1], &v[2]};
    EXPECT_TRUE(gfx::positionsFinite(corners)) << edge;
  }
}

TEST(Finiteness, TextureCoordinatesNotFiniteCountAsZero) {
  for (float t : {kNaN, -kNaN, kInf, -kInf}) EXPECT_EQ(gfx::texCoordOrZero(t), 0.0f) << t;
  for (float t : {0.0f, -3.5f, 1e30f, std::numeric_limits<float>::denorm_min()}) {
    EXPECT_EQ(gfx::texCoordOrZero(t), t);
  }
}

TEST(Perspective, RhwIsUsedOnlyWhenAllThreeArePositive) {
  struct Case {
    float rhw[3];
    bool perspective;
  };
  const float tiny = std::numeric_limits<float>::denorm_min();
  const Case cases[] = {
      {{1, 1, 1}, true},      {{0.1f, 2, 30}, true}, {{tiny, 1, 1}, true},  {{0, 1, 1}, false},
      {{1, -0.0f, 1}, false}, {{1, 1, -2}, false},   {{kNaN, 1, 1}, false}, {{1, 1, kNaN}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(gfx::rhwPerspective(c.rhw[0], c.rhw[1], c.rhw[2]), c.perspective)
        << c.rhw[0] << " " << c.rhw[1] << " " << c.rhw[2];
  }
}

TEST(BlendFactors, MeanTheirTermsWithAnOpaqueFrame) {
  struct Case {
    uint32_t src, dest;
    BlendTerms terms;
  };
  const Case cases[] = {
      {Blend::One, Blend::Zero, {BlendTerm::One, BlendTerm::Zero}},
      {Factor::SrcAlpha, Factor::InvSrcAlpha, {BlendTerm::SrcAlpha, BlendTerm::InvSrcAlpha}},
      {Factor::DestColor, Factor::SrcColor, {BlendTerm::DestColor, BlendTerm::SrcColor}},
      // The frame is opaque: destination alpha is 1.
      {Factor::DestAlpha, Factor::InvDestAlpha, {BlendTerm::One, BlendTerm::Zero}},
      {Factor::SrcAlphaSat, Factor::DestAlpha, {BlendTerm::Zero, BlendTerm::One}},
      // The "both" factors as the source set the destination too.
      {Factor::BothSrcAlpha, Blend::One, {BlendTerm::SrcAlpha, BlendTerm::InvSrcAlpha}},
      {Factor::BothInvSrcAlpha, Blend::Zero, {BlendTerm::InvSrcAlpha, BlendTerm::SrcAlpha}},
      // ... and as the destination mean their destination half.
      {Blend::One, Factor::BothSrcAlpha, {BlendTerm::One, BlendTerm::InvSrcAlpha}},
      // Unknown values: the source passes, the frame does not.
      {0, 0, {BlendTerm::One, BlendTerm::Zero}},
      {14, 0xFFFFFFFF, {BlendTerm::One, BlendTerm::Zero}},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(gfx::blendTerms(c.src, c.dest) == c.terms) << c.src << " " << c.dest;
  }
}

// What a term multiplies a channel by, and one channel blended, written out
// here on their own.
int termValue(BlendTerm term, int s, int sa, int d) {
  switch (term) {
    case BlendTerm::Zero:
      return 0;
    case BlendTerm::One:
      return 255;
    case BlendTerm::SrcColor:
      return s;
    case BlendTerm::InvSrcColor:
      return 255 - s;
    case BlendTerm::SrcAlpha:
      return sa;
    case BlendTerm::InvSrcAlpha:
      return 255 - sa;
    case BlendTerm::DestColor:
      return d;
    case BlendTerm::InvDestColor:
      return 255 - d;
  }
  return -1;
}

int product(int a, int b) {
  return static_cast<int>(std::lround(a * b / 255.0));
}

// A flat source colour blended over a flat frame with every pair of factor
// values (the unknown 0 and 14 included), blending on: each channel is
// source x its term + frame x its term, rounded per product, saturated.
TEST(BlendFactors, TheSoftwareDeviceBlendsByTheirTermsForEveryPair) {
  constexpr uint32_t kFrame = 0x305070;
  constexpr uint32_t kSource = 0x60C08040;  // alpha 0x60
  gfx::SoftwareContext context(64, 48, 1);
  gfx::Device& device = context.device();
  auto rectangle = [&](uint32_t colour) {
    const gfx::TLVertex a{0, 0, 0.5f, 1, colour, 0, 0, 0};
    const gfx::TLVertex b{640, 0, 0.5f, 1, colour, 0, 0, 0};
    const gfx::TLVertex c{0, 480, 0.5f, 1, colour, 0, 0, 0};
    const gfx::TLVertex d{640, 480, 0.5f, 1, colour, 0, 0, 0};
    const gfx::TLVertex list[6] = {a, b, c, c, b, d};
    device.drawPrimitive(gfx::Primitive::TriangleList, gfx::kFvfTLVertex, list, 6, 0);
  };
  device.setRenderState(gfx::RenderState::ZEnable, 0);
  for (uint32_t src = 0; src <= 14; ++src) {
    for (uint32_t dest = 0; dest <= 14; ++dest) {
      device.setRenderState(gfx::RenderState::AlphaBlendEnable, 0);
      rectangle(kFrame);
      device.setRenderState(gfx::RenderState::AlphaBlendEnable, 1);
      device.setRenderState(gfx::RenderState::SrcBlend, src);
      device.setRenderState(gfx::RenderState::DestBlend, dest);
      rectangle(kSource);
      const uint32_t got = context.frame().colour.pixels[24 * 64 + 32];
      const BlendTerms terms = gfx::blendTerms(src, dest);
      uint32_t want = 0;
      for (int shift = 0; shift < 24; shift += 8) {
        const int s = static_cast<int>(kSource >> shift & 0xFF);
        const int d = static_cast<int>(kFrame >> shift & 0xFF);
        const int v = product(s, termValue(terms.source, s, 0x60, d)) +
                      product(d, termValue(terms.destination, s, 0x60, d));
        want |= static_cast<uint32_t>(std::min(v, 255)) << shift;
      }
      EXPECT_EQ(got, want) << "SrcBlend " << src << " DestBlend " << dest;
    }
  }
}

TEST(DeviceState, StatesPastTheEnumerationsAndStagesOtherThanZeroChangeNothing) {
  gfx::DeviceState state = gfx::defaultDeviceState();
  const gfx::DeviceState before = state;
  const gfx::Texture* texture = reinterpret_cast<const gfx::Texture*>(&state);
  state.setRenderState(static_cast<gfx::RenderState>(gfx::kRenderStateCount), 7);
  state.setRenderState(static_cast<gfx::RenderState>(0xFFFFFFFF), 7);
  state.setTextureStageState(1, gfx::TextureStageState::MinFilter, 7);
  state.setTextureStageState(0, static_cast<gfx::TextureStageState>(gfx::kTextureStageStateCount),
                             7);
  state.setTexture(1, texture);
  EXPECT_EQ(std::memcmp(&state, &before, sizeof state), 0);
  state.setTexture(0, texture);
  state.setRenderState(gfx::RenderState::Wrap0, 3);
  EXPECT_EQ(state.texture, texture);
  EXPECT_EQ(state.get(gfx::RenderState::Wrap0), 3u);
}

}  // namespace
