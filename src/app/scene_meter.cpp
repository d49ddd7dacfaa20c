/*
 * Gathers frame times over a run of frames with the same scene and size, and reports the run as
 * one line through say_. frameBegins flushes the previous run when either changes, and frameEnds
 * adds that frame's costs. The last run has no successor to end it, so it needs a flush of its
 * own.
 */
#include "app/scene_meter.h"

#include <algorithm>
#include <cstdio>

#include "app/frame_report.h"
#include "platform/shell/clock.h"

namespace {

double median(std::vector<double> values) {
  if (values.empty()) return 0.0;
  // Takes the lower middle value: of 4 values, index 1, the second smallest. The reordering
  // touches only the by-value copy.
  std::nth_element(values.begin(), values.begin() + static_cast<long>((values.size() - 1) / 2),
                   values.end());
  return values[(values.size() - 1) / 2];
}

}  // namespace

void SceneMeter::frameBegins(int32_t scene, const std::string& sizeText, double start,
                             double refreshRate) {
  if (scene != scene_ || sizeText != size_) {
    flush(start, refreshRate);
    scene_ = scene;
    size_ = sizeText;
    // CPU clocks are read only at the start of a run; flush subtracts these from the clocks then.
    processCpu_ = shell::processCpuSeconds();
    mainCpu_ = shell::threadCpuSeconds();
  }
  starts_.push_back(start);
}

void SceneMeter::frameEnds(double work, double copy, double show) {
  work_.push_back(work);
  copy_.push_back(copy);
  show_.push_back(show);
}

void SceneMeter::flush(double end, double refreshRate) {
  if (!starts_.empty() && say_) {
    const FrameFigures figures = frameFigures(starts_, work_, end, refreshRate);
    // The floor avoids dividing by zero in a very short run. Cores are CPU seconds per elapsed
    // second: 6 over 3 gives 2.00.
    const double seconds = std::max(figures.seconds, 1e-6);
    char cores[160];
    std::snprintf(cores, sizeof cores,
                  "; copy median %.2f ms, show median %.2f ms; %.2f cores (main thread %.2f)",
                  median(copy_) * 1000.0, median(show_) * 1000.0,
                  (shell::processCpuSeconds() - processCpu_) / seconds,
                  (shell::threadCpuSeconds() - mainCpu_) / seconds);
    say_("scene " + std::to_string(scene_) + " at " + size_ + ": " + frameFiguresText(figures) +
         cores);
  }
  scene_ = -1;
  size_.clear();
  starts_.clear();
  work_.clear();
  copy_.clear();
  show_.clear();
}
