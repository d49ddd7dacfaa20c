// shell: when a present may happen, where the display does not pace presents
// itself.
//
// A pure decision on a clock the caller reads (seconds), so that it is tested
// with times a test chooses. Without vsync, presents are held `pacedRate`
// apart: the first goes at once, each later one waits for the time one
// interval after the previous one was due; a present that is already late
// goes at once and the next is due one interval after it (no catching up).
// With vsync claimed, presents go at once, and the first kVsyncCheckFrames
// presents are timed: when they came a quarter faster than `refreshRate`
// would allow (a renderer that claims vsync and returns at once: no
// compositor, a virtual display), pacing takes over from then on.
#pragma once

namespace shell {

class PresentPacer {
 public:
  static constexpr int kVsyncCheckFrames = 30;

  PresentPacer() = default;
  PresentPacer(bool vsyncClaimed, double refreshRate, double pacedRate);

  // The time the present about to happen must wait for (`now` when it need
  // not wait). Call once per present, then `presented`.
  double presentAt(double now);
  // After the present returned, at `now`.
  void presented(double now);

  // True while presents are taken to be paced by the display.
  bool vsync() const { return vsync_; }

 private:
  bool vsync_ = false;
  double refreshRate_ = 60.0;
  double interval_ = 1.0 / 60.0;
  double next_ = 0.0;
  bool started_ = false;
  int presentsTimed_ = 0;
  double timingStart_ = 0.0;
};

}  // namespace shell
