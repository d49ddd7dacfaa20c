// The one-time set-up of the scene objects, run by start-up after every
// picture is loaded and before the tunnel is built and the music starts.
#pragma once

#include "platform/gfx/device.h"

// The 100-vertex buffer the textured-rectangle and background overlays fill
// and draw. Created by setUpSceneObjects; owned by the device, never
// released by the program. Null before the set-up or when creation failed.
extern gfx::VertexBuffer* overlayVertexBuffer;

// In this order: creates overlayVertexBuffer on the installed device
// (gfx::install must have run); gives the four bouncing patches kZero,
// kIdentity, texture k and their random control points and velocities (six
// draws of sceneRandom per control point, 384 in all); builds coarseSliceBox
// with 8 slices per axis, texture 4, face normals and adjacency; sets texture
// 6 on the tube patches and 8 on the cube patches. Call it once: the slice
// box is built into a mesh that must be empty.
void setUpSceneObjects();
