// The ray-cast tunnel: a textured, depth-shaded cylinder the viewer flies
// through, computed per vertex of a fixed 65 x 49 screen grid (one vertex
// every 10 pixels) and drawn as 48 indexed triangle strips.
//
// buildTunnel, once at start-up after the scene objects: the ray direction of
// every grid vertex, the tunnel vertex buffer (positions written once) and
// the strip indices. drawTunnel, per frame: casts every ray against the
// cylinder for this time, rewrites the vertices' colours and texture
// coordinates, and draws the strips with the given picture, wrapping u and v
// (Wrap0 = 15) so that they interpolate across their seams the short way.
// It does not touch blending: it draws with whatever the previous drawing
// left. Both use the installed device (gfx::device()).
#pragma once

#include <cstdint>

#include "render/device_state.h"
#include "render/math.h"

// The eye of the tunnel's rays: only z is used, the eye is -z = 256 pixels
// in front of the screen plane. Defined among the static objects.
extern const Vec3 gridEye;

inline constexpr int kTunnelColumns = 65;
inline constexpr int kTunnelRows = 49;
inline constexpr int kTunnelVertices = kTunnelColumns * kTunnelRows;  // 3185
inline constexpr int kTunnelStrips = kTunnelRows - 1;                 // 48
inline constexpr int kTunnelStripLength = 2 * kTunnelColumns;         // 130 indices

// Unit ray direction of vertex 65r + c: along (-320 + 10c, -240 + 10r, 256),
// x right, y down, z into the screen.
extern Vec3 tunnelRays[kTunnelVertices];
// Strip r: for each column c, (r + 1) * 65 + c, then r * 65 + c.
extern uint16_t tunnelIndices[kTunnelStrips * kTunnelStripLength];
// The 3185-vertex buffer: x = 10c, y = 10r, z = 0, rhw = 1 from start-up;
// diffuse, tu and tv rewritten every frame; specular never written.
extern gfx::VertexBuffer* tunnelVertexBuffer;

void buildTunnel();

// time: seconds (frameTime). A ray that misses the wall (only the centre ray,
// exactly along the axis) gives a black vertex with texture coordinates 0.
void drawTunnel(float time, const OverlayTexture& texture);
