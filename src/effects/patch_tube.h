// The pulsing tube: a closed loop through four moving key points, split into
// four cubic Bezier path segments, each wrapped by two bicubic patches (one
// per half of the cross-section), turning about (0, 0, 100) in front of a
// fixed camera with a specular highlight.
//
// Every call rebuilds all eight tubePatches from the time and the phase;
// their textures are left as the director sets them.
#pragma once

#include <cstdint>

#include "render/math.h"

struct Patch;

// Four points: the cubic Bezier control points of one path segment, or the
// offsets that belong to them.
struct TubeSegment {
  Vec3 points[4];
};

inline constexpr int32_t kTubeSegments = 4;
inline constexpr float kTubeRadius = 30.0f;

// K0..K3 for time t and phase.
void tubeKeyPoints(float time, float phase, Vec3 keyPoints[kTubeSegments]);

// For each segment k < count (key-point indices modulo 4): the control points
// C0..C3 from K(k) to K(k + 1) with handles 0.4 of the chord, and per control
// point the bulge offset a and the seam offset b that shape the
// cross-section, pulsing with 1 + 0.5 sin(t) and 1 + 0.5 sin(1.5 t).
void buildTubePath(int32_t count, float time, const Vec3* keyPoints, TubeSegment* pathSegments,
                   TubeSegment* bulgeOffsets, TubeSegment* seamOffsets);

// Writes the control points of patches 2k and 2k + 1 for each segment k:
// row j belongs to Cj; the rows run from seam Cj +- radius b to the other
// seam, patch 2k bulging towards -a, patch 2k + 1 towards +a.
void fillTubePatches(int32_t count, float radius, const TubeSegment* pathSegments,
                     const TubeSegment* bulgeOffsets, const TubeSegment* seamOffsets,
                     Patch* patches);

// time: frameTime; phase: the director's tubePhase.
void drawPatchTube(float time, float phase);
