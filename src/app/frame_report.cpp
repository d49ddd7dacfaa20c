/*
 * Turns the start and work times of a run of frames into summary figures and formats them as one
 * line. frameFigures derives each frame's interval from neighbouring starts, takes medians and the
 * 95th percentile through percentile, and slides a one-second window over the starts to find the
 * slowest second. The starts must be in ascending order for the intervals and the window to hold.
 */
#include "app/frame_report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

// The value of rank ceil(p n) (1-based) of the sorted values; 0 when empty.
double percentile(std::vector<double> values, double p) {
  // Taken by value because the sort below reorders it; the caller's list keeps its frame order.
  if (values.empty()) return 0.0;
  std::sort(values.begin(), values.end());
  const auto rank = static_cast<size_t>(std::ceil(p * static_cast<double>(values.size())));
  // The clamp keeps the 1-based rank inside the list before it becomes an index. With 10 values, p
  // = 0.95 gives ceil(9.5) = 10, the largest; p = 0.5 gives rank 5, the lower of the two middle
  // values.
  return values[std::clamp<size_t>(rank, 1, values.size()) - 1];
}

}  // namespace

FrameFigures frameFigures(const std::vector<double>& starts, const std::vector<double>& work,
                          double end, double refreshRate) {
  FrameFigures f;
  if (starts.empty()) return f;
  const size_t n = starts.size();
  f.frames = static_cast<int>(n);
  f.seconds = std::max(end - starts.front(), 0.0);
  f.rate = f.seconds > 0 ? static_cast<double>(n) / f.seconds : 0.0;
  std::vector<double> intervals(n);
  for (size_t i = 0; i < n; ++i) intervals[i] = (i + 1 < n ? starts[i + 1] : end) - starts[i];
  // At 60 Hz the limit is 1.5 / 60 = 0.025 s, which is also the fallback when the refresh rate is
  // unknown (zero or less).
  const double lateAfter = refreshRate > 0 ? 1.5 / refreshRate : 0.025;
  f.late = static_cast<int>(
      std::count_if(intervals.begin(), intervals.end(), [&](double s) { return s > lateAfter; }));
  f.medianInterval = percentile(intervals, 0.5);
  f.medianWork = percentile(work, 0.5);
  f.work95 = percentile(work, 0.95);
  f.slowestWork = work.empty() ? 0.0 : *std::max_element(work.begin(), work.end());
  if (f.seconds < 1.0) {
    f.slowestSecond = f.rate;
    return f;
  }
  // Each second that opens at a frame's start and closes by `end`: the
  // frames from that one up to the first that begins a second or more later.
  size_t fewest = n;
  // `last` only moves forward as `first` advances, so the whole search is linear in the number of
  // frames. With starts 0, 0.4, 0.9, 1.2 and end 2.0, the windows from 0, 0.4 and 0.9 hold 3, 3
  // and 2 frames, so the result is 2.
  size_t last = 0;
  for (size_t first = 0; first < n && starts[first] + 1.0 <= end; ++first) {
    last = std::max(last, first);
    while (last < n && starts[last] < starts[first] + 1.0) ++last;
    fewest = std::min(fewest, last - first);
  }
  f.slowestSecond = static_cast<double>(fewest);
  return f;
}

std::string frameFiguresText(const FrameFigures& f) {
  char line[256];
  std::snprintf(line, sizeof line,
                "%d frames in %.1f s, %.1f a second (fewest in a second %.0f, median interval "
                "%.1f ms, %d late); work median %.1f ms, 95th %.1f ms, slowest %.1f ms",
                f.frames, f.seconds, f.rate, f.slowestSecond, f.medianInterval * 1000.0, f.late,
                f.medianWork * 1000.0, f.work95 * 1000.0, f.slowestWork * 1000.0);
  return line;
}
