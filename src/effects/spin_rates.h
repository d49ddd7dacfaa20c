// The two rotation rates, in radians per second, that the spinning mesh, the
// patch tube and the wobbling cube turn with.
#pragma once

inline constexpr float kSpinRateSlow = -0.2f;
inline constexpr float kSpinRateFast = -0.5f;
