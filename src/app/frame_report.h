// Figures of a stretch of presented frames (one scene of the presentation),
// for --verbose: a pure function of when each frame began and how long its
// work took, so that the figures are tested with times a test chooses.
//
// `starts` are the seconds at which the frames began, in order; `work` their
// work (start of drawing to the frame handed over for display), one per
// start; `end` the second the stretch ended (the next frame's start). The
// interval of a frame is from its start to the next one's (the last one's to
// `end`); a frame is late when its interval exceeds 1.5 display intervals
// (1 / refreshRate): a refresh went by without a new frame.
#pragma once

#include <string>
#include <vector>

struct FrameFigures {
  int frames = 0;
  double seconds = 0.0;  // from the first start to `end`
  double rate = 0.0;     // frames a second over the stretch
  // The fewest frames that began within any one second that lies wholly in
  // the stretch (seconds starting at a frame's start); the rate when the
  // stretch is shorter than a second.
  double slowestSecond = 0.0;
  double medianInterval = 0.0;
  double medianWork = 0.0;
  double work95 = 0.0;  // the 95th percentile (nearest rank)
  double slowestWork = 0.0;
  int late = 0;
};

FrameFigures frameFigures(const std::vector<double>& starts, const std::vector<double>& work,
                          double end, double refreshRate);

// One line: "412 frames in 6.9 s, 59.9 a second (fewest in a second 58), ..."
std::string frameFiguresText(const FrameFigures& figures);
