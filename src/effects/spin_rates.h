// The two rotation rates, in radians per second, that the spinning mesh, the
// patch tube and the wobbling cube turn with, and the two turns they build
// their orientations from. Which product of the two each object takes is its
// own (the mesh and the tube B * A, the cube A * B) and changes how it tumbles.
#pragma once

#include <cmath>

#include "render/math.h"

inline constexpr float kSpinRateSlow = -0.2f;
inline constexpr float kSpinRateFast = -0.5f;

// A: the turn in the x-y plane (about z), rows (cos, -sin, 0), (sin, cos, 0), (0, 0, 1).
inline Mat3 spinTurnA(float angle) {
  Mat3 m;
  return m.set(std::cos(angle), -std::sin(angle), 0.0f, std::sin(angle), std::cos(angle), 0.0f,
               0.0f, 0.0f, 1.0f);
}

// B: the turn in the x-z plane, rows (cos, 0, -sin), (0, 1, 0), (sin, 0, cos).
inline Mat3 spinTurnB(float angle) {
  Mat3 m;
  return m.set(std::cos(angle), 0.0f, -std::sin(angle), 0.0f, 1.0f, 0.0f, std::sin(angle), 0.0f,
               std::cos(angle));
}
