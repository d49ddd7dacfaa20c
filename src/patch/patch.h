// Bicubic Bezier patches: the record, the three patch arrays the 3D scenes
// draw, the velocities of the bouncing sheets, and the one pseudo-random
// generator the scene set-up draws the sheets' shapes from.
//
// A patch is a 4 x 4 grid of object-space control points stored row by row
// (row i, column j at 4i + j), placed in the world at orientation * p +
// position and painted with one texture-table slot. Row index i follows the
// surface parameter t, column index j the parameter s: element 0 is the
// corner s = 0, t = 0; 3 is s = 1, t = 0; 12 is s = 0, t = 1; 15 is s = 1,
// t = 1. RenderList::addPatch (render/render_list.h) tessellates a patch.
//
// Patch has no constructor: the arrays live in zero-filled static storage,
// so every field reads 0 (orientation included) until setUpSceneObjects
// (patch/scene_setup.h) or an effect writes it.
#pragma once

#include <cstdint>

#include "render/math.h"

struct Patch {
  Vec3 controlPoints[16];
  Mat3 orientation;  // object to world, row-major
  Vec3 position;     // world position of the object's origin
  int32_t texture;   // texture-table slot, copied into every triangle
};

inline constexpr int kBouncingPatchCount = 4;
inline constexpr int kCubePatchCount = 6;
inline constexpr int kTubePatchCount = 8;

// Patch k of the bouncing sheets has texture k; its control point i moves by
// bouncingVelocities[16k + i] world units per frame.
extern Patch bouncingPatches[kBouncingPatchCount];
extern Patch cubePatches[kCubePatchCount];  // texture 8; shaped every frame by the cube
extern Patch tubePatches[kTubePatchCount];  // texture 6 or 7; shaped every frame by the tube
extern Vec3 bouncingVelocities[16 * kBouncingPatchCount];

// The linear congruential generator state = state * 214013 + 2531011
// (mod 2^32), giving (state >> 16) & 0x7FFF, an integer in 0..32767. Nothing
// seeds it: the state starts at 1, so the shapes are the same on every run.
struct RandomGenerator {
  uint32_t state;

  int32_t next() {
    state = state * 214013u + 2531011u;
    return static_cast<int32_t>((state >> 16) & 0x7FFF);
  }
};

// The scene set-up is its only user. A test that needs the set-up's exact
// shapes resets `state` to 1 first.
extern RandomGenerator sceneRandom;
