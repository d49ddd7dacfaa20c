// gfx: the rules and limits every device keeps alike, in one place. The
// software device (software_device.h) and the OpenGL device (gl_device.h)
// both take them from here, so that a rule changed here changes on both.
//
// Limits
//   kBaseWidth x kBaseHeight   the screen the vertices are given in (640 x 480);
//                              a device maps it onto its whole frame.
//   kMaxWidth x kMaxHeight     the largest frame a device draws (7680 x 4320):
//                              the software context pins its size into it, the
//                              OpenGL contexts refuse a size beyond it, the
//                              programs' --size options keep within it.
//   kMaxTextureSide            the largest side of a texture (16384):
//                              `Texture::fromPixels` refuses larger ones.
//
// State
//   DeviceState                what a device holds between draws: the render
//                              states, the stage-0 states and the texture. Its
//                              setters are the device calls' own: a state past
//                              the enumerations or a stage other than 0 is
//                              ignored.
//   defaultDeviceState()       the state a new device starts with: ZEnable and
//                              ZWriteEnable on, CullMode none, Clipping and
//                              TexturePerspective on, blending off with
//                              SrcBlend ONE and DestBlend ZERO, SpecularEnable
//                              off, Wrap0 0, minification and magnification
//                              linear, mip filter point, AlphaOp SelectArg1, no
//                              texture.
//
// Draws
//   forEachTriangle(type, vertices, vertexCount, indices, count, f)
//                              the triangles of a list or strip in the order
//                              and corner order both devices draw them.
//
// Per triangle, before anything is interpolated
//   positionsFinite(corners)   x, y, z and rhw of all three corners finite;
//                              a triangle that fails it draws nothing.
//   texCoordOrZero(t)          a texture coordinate that is not finite counts
//                              as 0.
//   wrapCoordinates(t0, t1, t2) the cylindrical rule (Wrap0 bit 0 for u, bit 1
//                              for v): along the edges (0,1), (1,2), (2,0) in
//                              turn, when the two ends differ by more than 0.5
//                              the smaller gets 1 added.
//   rhwPerspective(a, b, c)    whether rhw is used for perspective-correct
//                              interpolation: only when all three are
//                              positive; otherwise the triangle is
//                              interpolated linearly in screen space.
//
// Blending
//   BlendFactor                the factor values beyond Blend::Zero and
//                              Blend::One (device.h).
//   blendTerms(src, dest)      what the two factors multiply by: the "both"
//                              factors set the destination factor too; the
//                              frame is opaque (destination alpha 1, so
//                              DESTALPHA is ONE, INVDESTALPHA ZERO and
//                              SRCALPHASAT min(source alpha, 0) = ZERO); an
//                              unknown factor is ONE as the source and ZERO as
//                              the destination.
//
// Nothing here allocates, reports or touches a device.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/gfx/device.h"

// The per-triangle rules sit in the rasterizer's set-up, which is built once
// per instruction set: they are inlined there as they were written in place.
#define TOZZIMAR_RULE inline __attribute__((always_inline))

namespace gfx {

// ---------------------------------------------------------------------------
// Limits.

inline constexpr int kBaseWidth = 640;
inline constexpr int kBaseHeight = 480;
inline constexpr int kMaxWidth = 7680;
inline constexpr int kMaxHeight = 4320;
// Texel addresses are 16.16 fixed point in 32 bits, so a side times 65536
// must stay below 2^31: sides of 32768 and more would overflow it.
inline constexpr int kMaxTextureSide = 16384;
static_assert(kMaxPictureSide <= kMaxTextureSide);

// ---------------------------------------------------------------------------
// State.

struct DeviceState {
  uint32_t renderStates[kRenderStateCount] = {};
  uint32_t stageStates[kTextureStageStateCount] = {};
  const Texture* texture = nullptr;

  uint32_t get(RenderState s) const { return renderStates[static_cast<uint32_t>(s)]; }
  uint32_t get(TextureStageState s) const { return stageStates[static_cast<uint32_t>(s)]; }

  void setRenderState(RenderState state, uint32_t value) {
    const auto i = static_cast<uint32_t>(state);
    if (i < kRenderStateCount) renderStates[i] = value;
  }
  void setTextureStageState(uint32_t stage, TextureStageState state, uint32_t value) {
    const auto i = static_cast<uint32_t>(state);
    if (stage == 0 && i < kTextureStageStateCount) stageStates[i] = value;
  }
  void setTexture(uint32_t stage, const Texture* t) {
    if (stage == 0) texture = t;
  }
};

DeviceState defaultDeviceState();

// ---------------------------------------------------------------------------
// Draws.

// Calls f(a, b, c) for each triangle of `count` corners, corner k being
// vertices[indices[k]] (vertices[k] without indices): list triangle i is
// corners (3i, 3i + 1, 3i + 2), strip triangle i is (i, i + 1, i + 2) with
// odd ones taken as (i + 1, i, i + 2), so that the winding stays the same.
// A triangle with a corner past `vertexCount` is dropped, corners left over
// at the end of a list are ignored, and a primitive other than these two
// draws nothing.
template <typename Triangle>
TOZZIMAR_RULE void forEachTriangle(Primitive type, const TLVertex* vertices, uint32_t vertexCount,
                                   const uint16_t* indices, uint32_t count, Triangle&& f) {
  if (type != Primitive::TriangleList && type != Primitive::TriangleStrip) return;
  auto corner = [&](uint32_t k, const TLVertex*& out) {
    const uint32_t i = indices ? indices[k] : k;
    if (i >= vertexCount) return false;
    out = vertices + i;
    return true;
  };
  const TLVertex* a;
  const TLVertex* b;
  const TLVertex* c;
  if (type == Primitive::TriangleList) {
    for (uint32_t k = 0; k + 3 <= count; k += 3) {
      if (corner(k, a) && corner(k + 1, b) && corner(k + 2, c)) f(*a, *b, *c);
    }
    return;
  }
  for (uint32_t k = 0; k + 3 <= count; ++k) {
    if (!corner(k, a) || !corner(k + 1, b) || !corner(k + 2, c)) continue;
    if (k & 1) {
      f(*b, *a, *c);
    } else {
      f(*a, *b, *c);
    }
  }
}

// ---------------------------------------------------------------------------
// Per triangle.

// Whether x, y, z and rhw of all three corners are finite: no exponent
// field of the twelve is all ones. The four words of each corner are
// checked side by side.
TOZZIMAR_RULE bool positionsFinite(const TLVertex* const corners[3]) {
  static_assert(offsetof(TLVertex, rhw) == 3 * sizeof(float));
  using Word4 = uint32_t __attribute__((vector_size(16)));
  Word4 bits[3];
  for (int i = 0; i < 3; ++i) std::memcpy(&bits[i], &corners[i]->x, sizeof bits[i]);
  constexpr uint32_t kExponent = 0x7F800000;
  const auto special = ((bits[0] & kExponent) == kExponent) | ((bits[1] & kExponent) == kExponent) |
                       ((bits[2] & kExponent) == kExponent);
  return (special[0] | special[1] | special[2] | special[3]) == 0;
}

TOZZIMAR_RULE float texCoordOrZero(float t) {
  return std::isfinite(t) ? t : 0.0f;
}

TOZZIMAR_RULE void wrapCoordinates(float& t0, float& t1, float& t2) {
  auto edge = [](float& a, float& b) {
    if (std::fabs(a - b) > 0.5f) {
      if (a < b) {
        a += 1.0f;
      } else {
        b += 1.0f;
      }
    }
  };
  edge(t0, t1);
  edge(t1, t2);
  edge(t2, t0);
}

TOZZIMAR_RULE bool rhwPerspective(float rhw0, float rhw1, float rhw2) {
  return rhw0 > 0.0f && rhw1 > 0.0f && rhw2 > 0.0f;
}

// ---------------------------------------------------------------------------
// Blending.

enum class BlendTerm : uint8_t {
  Zero,
  One,
  SrcColor,
  InvSrcColor,
  SrcAlpha,
  InvSrcAlpha,
  DestColor,
  InvDestColor,
};

struct BlendTerms {
  BlendTerm source;
  BlendTerm destination;
  bool operator==(const BlendTerms&) const = default;
};

TOZZIMAR_RULE constexpr BlendTerm blendTerm(uint32_t factor, bool isSource) {
  switch (factor) {
    case Blend::Zero:
      return BlendTerm::Zero;
    case Blend::One:
      return BlendTerm::One;
    case BlendFactor::SrcColor:
      return BlendTerm::SrcColor;
    case BlendFactor::InvSrcColor:
      return BlendTerm::InvSrcColor;
    case BlendFactor::SrcAlpha:
      return BlendTerm::SrcAlpha;
    case BlendFactor::InvSrcAlpha:
      return BlendTerm::InvSrcAlpha;
    case BlendFactor::DestAlpha:  // the frame is opaque
      return BlendTerm::One;
    case BlendFactor::InvDestAlpha:
      return BlendTerm::Zero;
    case BlendFactor::DestColor:
      return BlendTerm::DestColor;
    case BlendFactor::InvDestColor:
      return BlendTerm::InvDestColor;
    case BlendFactor::SrcAlphaSat:  // min(source alpha, 1 - destination alpha)
      return BlendTerm::Zero;
    case BlendFactor::BothSrcAlpha:
      return isSource ? BlendTerm::SrcAlpha : BlendTerm::InvSrcAlpha;
    case BlendFactor::BothInvSrcAlpha:
      return isSource ? BlendTerm::InvSrcAlpha : BlendTerm::SrcAlpha;
    default:  // unknown factors: the source passes, the frame does not
      return isSource ? BlendTerm::One : BlendTerm::Zero;
  }
}

TOZZIMAR_RULE constexpr BlendTerms blendTerms(uint32_t srcBlend, uint32_t destBlend) {
  // The "both" factors set the destination factor as well.
  if (srcBlend == BlendFactor::BothSrcAlpha || srcBlend == BlendFactor::BothInvSrcAlpha) {
    destBlend = srcBlend;
  }
  return {blendTerm(srcBlend, true), blendTerm(destBlend, false)};
}

}  // namespace gfx
