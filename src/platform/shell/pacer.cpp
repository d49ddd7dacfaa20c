/*
 * Decides present times in two steps per frame: `presentAt` names the time to wait for,
 * `presented` checks claimed vsync.
 */
#include "platform/shell/pacer.h"

namespace shell {

PresentPacer::PresentPacer(bool vsyncClaimed, double refreshRate, double pacedRate)
    : vsync_(vsyncClaimed),
      refreshRate_(refreshRate > 0 ? refreshRate : 60.0),
      interval_(1.0 / (pacedRate > 0 ? pacedRate : 60.0)) {}

double PresentPacer::presentAt(double now) {
  if (vsync_) return now;
  if (started_ && next_ > now) {
    double due = next_;
    next_ += interval_;
    return due;
  }
  started_ = true;
  next_ = now + interval_;
  return now;
}

void PresentPacer::presented(double now) {
  // The first present only starts the timing, so the 31st closes 30 intervals: at 60 Hz, under
  // 0.375 s turns pacing on.
  if (!vsync_ || presentsTimed_ > kVsyncCheckFrames) return;
  if (presentsTimed_ == 0) timingStart_ = now;
  if (presentsTimed_ == kVsyncCheckFrames &&
      now - timingStart_ < kVsyncCheckFrames * 0.75 / refreshRate_) {
    vsync_ = false;
  }
  ++presentsTimed_;
}

}  // namespace shell
