/*
 * Chooses the frame size and thread count from the display size and measured work times.
 * FrameMeter gathers work times into windows; chooseFrameSize tests a window with framesKeepUp
 * and, when it fails, walks down the ladder through smallerFrameSize. Sizes are compared by pixel
 * area.
 */
#include "app/frame_size.h"

#include <algorithm>
#include <cstdint>

#include "platform/gfx/software_device.h"

namespace {

// Must stay in descending order: smallerFrameSize returns the first entry with less area than the
// given size.
constexpr FrameSize kLadder[] = {{2880, 2160}, {2560, 1920}, {1920, 1440}, {1600, 1200},
                                 {1440, 1080}, {1280, 960},  {960, 720},   {640, 480}};

constexpr double kLateFraction = 0.95;
constexpr double kTargetFraction = 0.8;
constexpr double kMaxLateShare = 0.2;
constexpr int64_t kPixelsPerThread = 200000;

int64_t area(FrameSize size) {
  return static_cast<int64_t>(size.width) * size.height;
}

}  // namespace

FrameSize nativeFrameSize(int displayWidth, int displayHeight) {
  int64_t width = std::min<int64_t>(displayWidth, static_cast<int64_t>(displayHeight) * 4 / 3);
  width = std::min<int64_t>(width, std::min(gfx::kMaxWidth, gfx::kMaxHeight / 3 * 4));
  // Rounding down to a multiple of 4 keeps the 4:3 ratio exact. A 1366 x 770 display gives 770 * 4
  // / 3 = 1026, then 1024, and a height of 768.
  width -= width % 4;
  if (width < kSmallestFrame.width) return kSmallestFrame;
  return {static_cast<int>(width), static_cast<int>(width / 4 * 3)};
}

FrameSize smallerFrameSize(FrameSize size) {
  for (FrameSize step : kLadder)
    if (area(step) < area(size)) return step;
  return kSmallestFrame;
}

// In a window of 60 frames, 12 late ones still pass and 13 do not. An empty window or an unknown
// refresh rate counts as keeping up, so chooseFrameSize never divides by zero or indexes an empty
// list.
bool framesKeepUp(const std::vector<double>& workSeconds, double refreshRate) {
  if (workSeconds.empty() || refreshRate <= 0) return true;
  const double interval = 1.0 / refreshRate;
  auto late = std::count_if(workSeconds.begin(), workSeconds.end(),
                            [&](double s) { return s > kLateFraction * interval; });
  return static_cast<double>(late) <= kMaxLateShare * static_cast<double>(workSeconds.size());
}

FrameSize chooseFrameSize(FrameSize current, const std::vector<double>& workSeconds,
                          double refreshRate) {
  if (area(current) <= area(kSmallestFrame) || framesKeepUp(workSeconds, refreshRate))
    return current;
  const double interval = 1.0 / refreshRate;
  std::vector<double> sorted = workSeconds;
  std::nth_element(sorted.begin(), sorted.begin() + static_cast<long>(sorted.size() / 2),
                   sorted.end());
  const double median = sorted[sorted.size() / 2];
  FrameSize next = smallerFrameSize(current);
  // Assumes work time grows with area. At 60 Hz the target is 13.3 ms; a 28 ms median at 1920 x
  // 1440 predicts 19.4 ms at 1600 x 1200, 15.8 ms at 1440 x 1080 and 12.4 ms at 1280 x 960, where
  // the loop stops.
  while (area(next) > area(kSmallestFrame) &&
         median * static_cast<double>(area(next)) / static_cast<double>(area(current)) >
             kTargetFraction * interval)
    next = smallerFrameSize(next);
  return next;
}

int threadsForFrame(FrameSize size, int available) {
  const int64_t wanted = (area(size) + kPixelsPerThread - 1) / kPixelsPerThread;
  // The inner max keeps the upper bound at 1 or more, as std::clamp requires when `available` is
  // zero or negative.
  return static_cast<int>(std::clamp<int64_t>(wanted, 1, std::max(available, 1)));
}

FrameMeter::FrameMeter(int skipFrames, int windowFrames, double windowSeconds)
    : skipFrames_(skipFrames),
      windowFrames_(std::max(windowFrames, 1)),
      windowSeconds_(windowSeconds) {}

bool FrameMeter::add(double workSeconds) {
  if (skipped_ < skipFrames_) {
    ++skipped_;
    return false;
  }
  // A complete window stays readable through window() until the next add clears it. Rolling over
  // this way skips no frames; only restart does.
  if (complete_) {
    window_.clear();
    sum_ = 0.0;
    complete_ = false;
  }
  window_.push_back(workSeconds);
  sum_ += workSeconds;
  complete_ = static_cast<int>(window_.size()) >= windowFrames_ || sum_ >= windowSeconds_;
  return complete_;
}

void FrameMeter::restart() {
  skipped_ = 0;
  complete_ = false;
  sum_ = 0.0;
  window_.clear();
}
