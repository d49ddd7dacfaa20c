// The headless renderer's clock: frame n is shown at n / fps seconds. The
// director gets that time rounded to single precision (as the presentation's
// frameTime); schedules and frame selection use it in double precision.
#pragma once

#include <cmath>
#include <cstdint>

struct VirtualClock {
  double fps = 60.0;  // positive

  double secondsAt(int64_t frame) const { return static_cast<double>(frame) / fps; }
  float frameTimeAt(int64_t frame) const { return static_cast<float>(secondsAt(frame)); }
  // The frame nearest to `seconds` (non-negative).
  int64_t nearestFrame(double seconds) const { return std::llround(seconds * fps); }
  // The first frame shown at or after `seconds` (up to a rounding hair, so
  // that 2.0 s at 60 fps is frame 120, not 121).
  int64_t firstFrameFrom(double seconds) const {
    const int64_t frame = static_cast<int64_t>(std::ceil(seconds * fps - 1e-9));
    return frame < 0 ? 0 : frame;
  }
};
