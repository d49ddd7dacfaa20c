/*
 * Picks the frame size, thread count and sample count from measured frame work. Free functions
 * derive sizes and thread counts, partly from a ladder of 4:3 sizes, and the policy builds on
 * them. Each finished frame goes through `add`, which fills a window; a full window goes to
 * `judge`, which asks `stepUp` for a candidate and passes a new choice to `change`. The policy's
 * time advances only in `add`, so frames must be reported in order.
 */
#include "platform/shell/frame_policy.h"

#include <sched.h>

#include <algorithm>
#include <cstdint>
#include <thread>

#include "platform/gfx/software_device.h"

namespace shell {

namespace {

// Must stay sorted from largest to smallest area: smallerFrameSize takes the first smaller step,
// and largerFrameSize walks it backwards for the first larger one.
constexpr FrameSize kLadder[] = {{2880, 2160}, {2560, 1920}, {1920, 1440}, {1600, 1200},
                                 {1440, 1080}, {1280, 960},  {960, 720},   {640, 480}};

constexpr int64_t kPixelsPerThread = 200000;
// More threads than this gain nothing on the frame sizes the ladder holds.
constexpr int kThreadCeiling = 32;

constexpr double kWindowSeconds = 0.5;
constexpr int kSkipFrames = 10;
constexpr double kLateFraction = 0.95;
constexpr double kBehindShare = 0.1;
constexpr double kDownTarget = 0.8;
constexpr double kUpTarget = 0.7;
constexpr double kIdleTarget = 0.7;
constexpr double kFirstUpWait = 1.5;
constexpr double kLongestWait = 60.0;
// A step up (or a shed of threads) that falls behind within this failed.
constexpr double kTrialSeconds = 4.0;
constexpr double kFirstShedWait = 10.0;

int64_t area(FrameSize size) {
  return static_cast<int64_t>(size.width) * size.height;
}

double ratio(FrameSize to, FrameSize from) {
  return static_cast<double>(area(to)) / static_cast<double>(std::max<int64_t>(area(from), 1));
}

// The value of rank ceil(p n) (1-based) of `sorted`.
double rank(const std::vector<double>& sorted, double p) {
  const auto n = static_cast<double>(sorted.size());
  // Adding just under 1 before truncating rounds up without pushing whole products further: 30
  // values at 0.9 give rank 27, index 26. `sorted` must not be empty.
  const auto at = static_cast<size_t>(std::max(1.0, p * n + 0.999999)) - 1;
  return sorted[std::min(at, sorted.size() - 1)];
}

}  // namespace

FrameSize nativeFrameSize(int displayWidth, int displayHeight) {
  int64_t width = std::min<int64_t>(displayWidth, static_cast<int64_t>(displayHeight) * 4 / 3);
  width = std::min<int64_t>(width, std::min(gfx::kMaxWidth, gfx::kMaxHeight / 3 * 4));
  // Rounding down to a multiple of 4 keeps the height whole: 3840 x 1024 gives width 1365, then
  // 1364 x 1023.
  width -= width % 4;
  if (width < kSmallestFrame.width) return kSmallestFrame;
  return {static_cast<int>(width), static_cast<int>(width / 4 * 3)};
}

FrameSize smallerFrameSize(FrameSize size) {
  for (FrameSize step : kLadder)
    if (area(step) < area(size)) return step;
  return kSmallestFrame;
}

FrameSize largerFrameSize(FrameSize size, FrameSize largest) {
  if (area(size) >= area(largest)) return size;
  for (auto step = std::rbegin(kLadder); step != std::rend(kLadder); ++step)
    if (area(*step) > area(size) && area(*step) < area(largest)) return *step;
  return largest;
}

int threadsForFrame(FrameSize size, int available) {
  const int64_t wanted = (area(size) + kPixelsPerThread - 1) / kPixelsPerThread;
  return static_cast<int>(std::clamp<int64_t>(wanted, 1, std::max(available, 1)));
}

int usableCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // The affinity call can fail, for one where the machine has more CPUs than the set holds, and
  // hardware_concurrency may return 0.
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return CPU_COUNT(&set);
  return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

int mostThreads(int cores) {
  return std::clamp(cores - 1, 1, kThreadCeiling);
}

FramePolicy::FramePolicy(const FrameLimits& limits, FrameChoice start)
    : limits_(limits),
      interval_(1.0 / (limits.refreshRate > 0 ? limits.refreshRate : 60.0)),
      choice_(start),
      baseThreads_(start.threads),
      skip_(kSkipFrames),
      upWait_(kFirstUpWait),
      shedWait_(kFirstShedWait) {}

FrameChoice FramePolicy::add(double workSeconds, double fixedSeconds) {
  const double elapsed = std::max(workSeconds, interval_);
  now_ += elapsed;
  if (skip_ > 0) {
    --skip_;
    return choice_;
  }
  window_.push_back(workSeconds);
  // Kept within the frame's work so that the growing part, work minus fixed, is never negative.
  fixed_.push_back(std::clamp(fixedSeconds, 0.0, workSeconds));
  windowSeconds_ += elapsed;
  if (windowSeconds_ >= kWindowSeconds) judge();
  return choice_;
}

FramePolicy::Up FramePolicy::stepUp() const {
  const int most = std::max(mostThreads(limits_.cores), baseThreads_);
  Up up{choice_, 1.0};
  const FrameSize larger = largerFrameSize(choice_.size, limits_.largest);
  if (!limits_.sizeFixed && larger != choice_.size) {
    up.next.size = larger;
    if (!limits_.threadsFixed)
      up.next.threads = std::max(up.next.threads, threadsForFrame(larger, most));
    up.growth = ratio(larger, choice_.size);
  } else if (!limits_.samplesFixed && choice_.samples < limits_.samples) {
    up.next.samples = limits_.samples;
    // Frames already multisampled are taken to cost the same at a higher sample count, so only
    // leaving 1 adds cost.
    up.growth = choice_.samples > 1 ? 1.0 : kMultisampleCost;
  }
  return up;
}

void FramePolicy::judge() {
  std::vector<double> sorted = window_;
  const double seconds = windowSeconds_;
  const Up up = stepUp();
  // Each frame's work as it would be one step up.
  std::vector<double> predicted(window_.size());
  // Pairs work and fixed part by index, so it reads the unsorted window. At growth 1.78 (960 x 720
  // to 1280 x 960), 10 ms with 2 ms fixed predicts about 16.2 ms.
  for (size_t i = 0; i < window_.size(); ++i)
    predicted[i] = (window_[i] - fixed_[i]) * up.growth + fixed_[i];
  std::sort(predicted.begin(), predicted.end());
  window_.clear();
  fixed_.clear();
  windowSeconds_ = 0.0;
  std::sort(sorted.begin(), sorted.end());
  const auto late = std::count_if(sorted.begin(), sorted.end(),
                                  [&](double s) { return s > kLateFraction * interval_; });
  const double median = rank(sorted, 0.5);
  const double high = rank(sorted, 0.9);
  // Of 30 frames, 3 late ones are tolerated and 4 are not.
  const bool behind = static_cast<double>(late) > kBehindShare * static_cast<double>(sorted.size());
  last_ = {static_cast<int>(sorted.size()), static_cast<int>(late), median};
  const int most = std::max(mostThreads(limits_.cores), baseThreads_);

  // A step that stayed in time through its trial holds: the waits start over.
  if (upOnTrial_ && now_ - lastUp_ > kTrialSeconds) {
    // Settled before the behind case, so falling behind after the trial does not lengthen the
    // wait.
    upOnTrial_ = false;
    upWait_ = kFirstUpWait;
  }
  if (shedOnTrial_ && now_ - lastShed_ > kTrialSeconds) {
    shedOnTrial_ = false;
    shedWait_ = kFirstShedWait;
  }

  FrameChoice next = choice_;
  if (behind) {
    comfortable_ = idle_ = 0.0;
    if (upOnTrial_) upWait_ = std::min(2.0 * upWait_, kLongestWait);
    if (shedOnTrial_) shedWait_ = std::min(2.0 * shedWait_, kLongestWait);
    upOnTrial_ = shedOnTrial_ = false;
    if (!limits_.threadsFixed && choice_.threads < most) {
      // Grows by half but at least 2: 2, 4, 6, 9, 13, until `most`.
      next.threads = std::min(most, choice_.threads + std::max(2, choice_.threads / 2));
      change(next, false);
    } else if (!limits_.samplesFixed && choice_.samples > 1) {
      next.samples = 1;
      change(next, false);
    } else if (!limits_.sizeFixed && area(choice_.size) > area(kSmallestFrame)) {
      next.size = smallerFrameSize(choice_.size);
      // At 60 Hz the target is 13.3 ms: a 20 ms median at 1920 x 1440 scales to 13.9 at 1600 x
      // 1200, then to 11.25 at 1440 x 1080, where it stops.
      while (area(next.size) > area(kSmallestFrame) &&
             median * ratio(next.size, choice_.size) > kDownTarget * interval_)
        next.size = smallerFrameSize(next.size);
      change(next, false);
    }
    return;
  }

  const bool canGrow = !(up.next == choice_);
  if (canGrow && rank(predicted, 0.9) <= kUpTarget * interval_) {
    comfortable_ += seconds;
    // Windows last at least half a second, so the first wait of 1.5 s takes at most three
    // comfortable windows in a row; any other window restarts the count.
    if (comfortable_ >= upWait_) {
      change(up.next, true);
      return;
    }
  } else {
    comfortable_ = 0.0;
  }

  const int fewest = limits_.threadsFixed ? choice_.threads : threadsForFrame(choice_.size, most);
  const bool largest =
      limits_.sizeFixed || largerFrameSize(choice_.size, limits_.largest) == choice_.size;
  if (largest && choice_.threads > fewest && high <= kIdleTarget * interval_) {
    idle_ += seconds;
    if (idle_ >= shedWait_) {
      // Drops a third but at least 2, so 12 threads become 8, never under `fewest`.
      next.threads = std::max(fewest, choice_.threads - std::max(2, choice_.threads / 3));
      change(next, false);
      // `change` records trials only for steps up, so the shed's trial is marked here.
      shedOnTrial_ = true;
      lastShed_ = now_;
    }
  } else {
    idle_ = 0.0;
  }
}

void FramePolicy::change(FrameChoice next, bool up) {
  choice_ = next;
  skip_ = kSkipFrames;
  comfortable_ = idle_ = 0.0;
  if (up) {
    upOnTrial_ = true;
    lastUp_ = now_;
  }
}

}  // namespace shell
