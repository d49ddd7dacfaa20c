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
//
// SceneMeter gathers those stretches in the live program: the frames of the
// scene on show (the sync counter's value as a frame begins) at one frame
// size, with the copy and show times of their presents and the CPU time the
// process and the main thread used meanwhile; it says one line per stretch
// through the function it was given ("scene 12 at 1440x1080: ..."), when the
// scene changes, when the frame size changes (`flush`) and at the end.
#pragma once

#include <cstdint>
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

class SceneMeter {
 public:
  using Say = void (*)(const std::string& line);
  explicit SceneMeter(Say say) : say_(say) {}

  // A frame of `scene` at `sizeText` begins at second `start`; the stretch
  // before it is said when the scene or the size moved on.
  void frameBegins(int32_t scene, const std::string& sizeText, double start, double refreshRate);
  // The work of the frame that began last, and its present's copy and show.
  void frameEnds(double work, double copy, double show);
  // Says the stretch so far, ending at `end`, and starts none.
  void flush(double end, double refreshRate);

 private:
  Say say_;
  int32_t scene_ = -1;
  std::string size_;
  std::vector<double> starts_;
  std::vector<double> work_;
  std::vector<double> copy_;
  std::vector<double> show_;
  double processCpu_ = 0.0;
  double mainCpu_ = 0.0;
};
