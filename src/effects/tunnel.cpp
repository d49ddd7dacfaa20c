#include "effects/tunnel.h"

#include <cmath>

Vec3 tunnelRays[kTunnelVertices];
uint16_t tunnelIndices[kTunnelStrips * kTunnelStripLength];
gfx::VertexBuffer* tunnelVertexBuffer;

namespace {

inline constexpr float kGridSpacing = 10.0f;
inline constexpr double kRadiusSquared = 65536.0;  // radius 256
inline constexpr double kForwardSpeed = 800.0;     // units per second along the axis
inline constexpr double kSwayAmplitude = 180.0;    // vertical offset from the axis
inline constexpr double kSwayRate = 0.5;           // radians per second
inline constexpr double kTextureRepeat = 0.001;    // one repeat per 1000 units
inline constexpr double kDarkening = 0.15;         // brightness lost per unit of depth
// Hits farther than this are far past black (brightness 0 from 1707 units
// on) and are not computed.
inline constexpr double kFarthestHit = 1e30;

// 0 .. 255 from the truncated brightness. Pinned in floating point first, so
// that a far hit (or none) can never overflow the conversion.
inline uint32_t brightness(double value) {
  if (!(value > 0.0)) return 0;
  if (value >= 255.0) return 255;
  return static_cast<uint32_t>(value);
}

}  // namespace

void buildTunnel() {
  const float eyeDistance = -gridEye.z;
  for (int r = 0; r < kTunnelRows; ++r) {
    for (int c = 0; c < kTunnelColumns; ++c) {
      Vec3& ray = tunnelRays[kTunnelColumns * r + c];
      ray.set(-320.0f + kGridSpacing * static_cast<float>(c),
              -240.0f + kGridSpacing * static_cast<float>(r), eyeDistance);
      const float inverse = 1.0f / std::sqrt(ray.x * ray.x + ray.y * ray.y + ray.z * ray.z);
      ray.set(ray.x * inverse, ray.y * inverse, ray.z * inverse);
    }
  }

  for (int r = 0; r < kTunnelStrips; ++r) {
    uint16_t* strip = tunnelIndices + kTunnelStripLength * r;
    for (int c = 0; c < kTunnelColumns; ++c) {
      strip[2 * c] = static_cast<uint16_t>((r + 1) * kTunnelColumns + c);
      strip[2 * c + 1] = static_cast<uint16_t>(r * kTunnelColumns + c);
    }
  }

  tunnelVertexBuffer = gfx::device().createVertexBuffer(gfx::kVertexBufferWriteOnly,
                                                        gfx::kFvfTLVertex, kTunnelVertices, 0);
  if (!tunnelVertexBuffer) return;
  TLVertex* v = tunnelVertexBuffer->lock(kLockFlags);
  if (!v) return;
  for (int r = 0; r < kTunnelRows; ++r) {
    for (int c = 0; c < kTunnelColumns; ++c) {
      TLVertex& out = v[kTunnelColumns * r + c];
      out.x = kGridSpacing * static_cast<float>(c);
      out.y = kGridSpacing * static_cast<float>(r);
      out.z = 0.0f;
      out.rhw = 1.0f;
      out.diffuse = 0;
      out.specular = 0;
      out.tu = 0.0f;
      out.tv = 0.0f;
    }
  }
  tunnelVertexBuffer->unlock();
}

namespace {

// Casts every ray for time t and writes the vertex colours and coordinates.
void updateTunnel(float t, TLVertex* vertices) {
  const double a = 0.2 * t;
  const double b = 0.1 * t;
  const double cosA = std::cos(a), sinA = std::sin(a);
  const double cosB = std::cos(b), sinB = std::sin(b);
  const float h = static_cast<float>(kSwayAmplitude * std::sin(kSwayRate * t));
  const float w = static_cast<float>(kForwardSpeed * t);
  const double c = static_cast<double>(h) * h - kRadiusSquared;  // negative: |h| < 256

  for (int i = 0; i < kTunnelVertices; ++i) {
    const Vec3& d = tunnelRays[i];
    // About y by b, then about z by a.
    const double x1 = d.x * cosB + d.z * sinB;
    const double y1 = d.y;
    const double z1 = d.z * cosB - d.x * sinB;
    const float rx = static_cast<float>(x1 * cosA + y1 * sinA);
    const float ry = static_cast<float>(y1 * cosA - x1 * sinA);
    const float rz = static_cast<float>(z1);

    // The ray k (rx, ry, rz) against x^2 + (y + h)^2 = 256^2. A ray along the
    // axis (A = 0) never meets the wall, and one within a hair of it meets it
    // beyond any float: both stay black, and no NaN or infinity is formed.
    TLVertex& out = vertices[i];
    const double quadA = static_cast<double>(rx) * rx + static_cast<double>(ry) * ry;
    const double quadB = 2.0 * ry * h;
    const double k =
        quadA > 0.0 ? (std::sqrt(quadB * quadB - 4.0 * quadA * c) - quadB) / (2.0 * quadA) : 0.0;
    if (!(k > 0.0 && k < kFarthestHit)) {
      out.diffuse = 0;
      out.tu = 0.0f;
      out.tv = 0.0f;
      continue;
    }
    const float px = static_cast<float>(k * rx);
    const float py = static_cast<float>(k * ry + h);
    const float pz = static_cast<float>(k * rz + w);

    const double along = kTextureRepeat * pz;
    out.tu = static_cast<float>(along - std::floor(along));
    out.tv =
        static_cast<float>((std::atan2(static_cast<double>(py), static_cast<double>(px)) + 3.1416) *
                           0.15915457091927682);
    out.diffuse =
        brightness(256.0 - std::fabs(static_cast<double>(pz) - w) * kDarkening) * 0x010101u;
  }
}

}  // namespace

void drawTunnel(float time, const OverlayTexture& texture) {
  gfx::Device& device = gfx::device();
  using gfx::RenderState;
  device.setRenderState(RenderState::ZEnable, 0);
  device.setRenderState(RenderState::SpecularEnable, 0);
  device.setRenderState(RenderState::Wrap0, 15);

  if (tunnelVertexBuffer) {
    if (TLVertex* v = tunnelVertexBuffer->lock(kLockFlags)) {
      updateTunnel(time, v);
      tunnelVertexBuffer->unlock();
    }
  }

  device.beginScene();
  device.setTexture(0, texture);
  if (tunnelVertexBuffer) {
    for (int r = 0; r < kTunnelStrips; ++r) {
      device.drawIndexedPrimitiveVB(gfx::Primitive::TriangleStrip, tunnelVertexBuffer, 0,
                                    kTunnelVertices, tunnelIndices + kTunnelStripLength * r,
                                    kTunnelStripLength, 0);
    }
  }
  device.setTexture(0, nullptr);
  device.endScene();

  device.setRenderState(RenderState::ZEnable, 1);
  device.setRenderState(RenderState::SpecularEnable, 1);
  device.setRenderState(RenderState::Wrap0, 0);
}
