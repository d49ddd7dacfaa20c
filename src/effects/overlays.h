// Flat screen-space layers drawn straight to the device, over whatever the
// frame already holds: an additive grey quad (the fade to white), opaque black
// bars (the wipe to black), additive textured rectangles (credits, titles,
// captions) and opaque full-screen backgrounds.
//
// Every routine draws two triangles as a triangle list, six vertices with
// z = 0 and rhw = 1, in the order (left, top), (left, bottom), (right, top),
// (left, bottom), (right, bottom), (right, top), texture coordinates 0 or 1 at
// the corners, no half-pixel offset; full screen is (0, 0) to (640, 480).
// Each brackets its drawing in beginScene/endScene and leaves the depth test
// on and specular on when it returns. They draw on the installed device
// (gfx::device()); the textured two need overlayVertexBuffer
// (patch/scene_setup.h) and draw nothing without it.
#pragma once

#include <cstdint>

#include "render/device_state.h"

// Adds the grey (level, level, level) to every pixel (level 0..255) with
// ONE/ONE blending; leaves blending off and SrcBlend/DestBlend at ONE. Sets
// no texture: the caller leaves stage 0 empty.
void drawFlash(int32_t level);

// `count` black bars from the left edge, each a sixth of the width (count 6
// covers the screen; 0 or less draws nothing). Touches no blending state and
// no texture: it relies on blending being off.
void drawWipeBars(int32_t count);

// Adds the picture held by `texture` (read when drawing) to the rectangle, in
// pixels; Direct3D-style clipping is on for this routine only, so rectangles
// reaching past the screen edges are clipped. Leaves blending and clipping
// off, stage 0 empty, AlphaOp SelectArg1 and SrcBlend/DestBlend at ONE.
void drawTexturedRect(float left, float top, float right, float bottom,
                      const OverlayTexture& texture);

// Draws the picture over the whole screen with whatever blending is in force
// (off in every scene that uses it, so it replaces the frame). Leaves stage 0
// empty.
void drawBackground(OverlayTexture texture);
