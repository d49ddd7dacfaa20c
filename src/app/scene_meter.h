// The live program's --verbose figures per scene: SceneMeter gathers the
// frames of the scene on show (the sync counter's value as a frame begins)
// at one frame size and thread count, with the copy and show times of their
// presents and the CPU time the process and the main thread used meanwhile,
// and says one line per such stretch through the function it was given
// ("scene 12 at 1440x1080, 8 threads: " and the figures of frame_report.h):
// when the scene or the size moves on, and at `flush` (the end of the run).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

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
