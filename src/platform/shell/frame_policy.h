// shell: the size the frame is drawn at and the threads that draw it, as pure
// functions of the display's size and of measured frame work, so that every
// choice is tested with traces a test writes, without a display or a clock.
//
// The pipeline's coordinates stay 640 x 480; only the device's frame changes
// size (the device maps x by W/640 and y by H/480).
//
// nativeFrameSize: the largest 4:3 area of the display, its width a multiple
// of 4 (so that the height is whole): 1440 x 1080 on 1920 x 1080, 2880 x 2160
// on 3840 x 2160, 1280 x 960 on 1280 x 1024; never below 640 x 480, never
// above the largest frame the devices draw (5760 x 4320).
//
// FramePolicy holds the display's refresh rate on a machine whose load comes
// and goes. It is given each frame's work (from the start of drawing to the
// moment the finished frame is handed over for display, so not the wait for
// the display) and answers with the threads and size of the next frame:
//   - it judges windows of about half a second of frames; a window is behind
//     when more than a tenth of its frames took longer than 95 % of a refresh
//     interval. The first frames after a change (new memory, caches) are not
//     counted;
//   - behind: more rasterizer threads first, up to all but one of the cores
//     the process may run on; then, where the frame is multisampled (the
//     OpenGL device), one sample per pixel; only when neither can help, a
//     smaller frame (one step, further while the window's median scaled by
//     area would still exceed 80 % of an interval); never below 640 x 480;
//   - back up: when the window's 90th percentile work, its part that grows
//     with the frame (all but the present's copy onto the window, which is
//     as large whatever the frame's size) scaled by the pixel ratio of the
//     next size up, predicts at most 70 % of an interval for
//     `upWait` seconds on end, one size up, never above the display's area;
//     at the display's area, multisampling back on the same way, its growing
//     part taken as kMultisampleCost times a single-sampled frame's.
//     A step up that falls behind within a few seconds doubles the wait
//     before the next try (up to a minute); one that holds brings the wait
//     back to its start;
//   - threads added under load are shed one step at a time at the largest
//     size once frames have taken at most 70 % of an interval for ten seconds
//     on end, never below the count the size starts with;
//   - a size, thread count or sample count the user chose is never changed.
// Time in the policy is the frames' own: each frame stands for the longer of
// its work and a refresh interval (presents are paced by the display).
#pragma once

#include <vector>

namespace shell {

struct FrameSize {
  int width = 0;
  int height = 0;
  friend bool operator==(const FrameSize&, const FrameSize&) = default;
};

inline constexpr FrameSize kSmallestFrame = {640, 480};

FrameSize nativeFrameSize(int displayWidth, int displayHeight);

// The next size down the ladder 2880 x 2160, 2560 x 1920, 1920 x 1440,
// 1600 x 1200, 1440 x 1080, 1280 x 960, 960 x 720, 640 x 480 (the largest step
// smaller than `size`); 640 x 480 for 640 x 480 and below.
FrameSize smallerFrameSize(FrameSize size);
// The next size up: the smallest step of the ladder larger than `size`, or
// `largest` when no step lies between them; `size` when it is `largest` or
// larger.
FrameSize largerFrameSize(FrameSize size, FrameSize largest);

// Rasterizer threads a frame size starts with: one per 200,000 pixels (2 at
// 640 x 480, 4 at 960 x 720, 8 at 1440 x 1080); at least 1, at most
// `available`. Threads beyond what a flush needs sleep (the rasterizer wakes
// them by the pixels it has to cover), so the count is a ceiling.
int threadsForFrame(FrameSize size, int available);

// The cores this process may run on (its CPU affinity, as taskset or a
// container's limit sets it), else the machine's; at least 1.
int usableCores();
// The most threads the policy gives a frame: all but one of `cores`, at
// least 1.
int mostThreads(int cores);

// A multisampled frame's work that grows with the frame, as a multiple of a
// single-sampled one's, whatever the sample count: on Mesa's llvmpipe 2 and
// 4 samples cost alike, about twice one sample (a GPU pays less). So
// multisampling is turned off or on, not halved.
inline constexpr double kMultisampleCost = 2.0;

struct FrameChoice {
  FrameSize size;
  int threads = 1;
  // Samples per pixel; 1 is none.
  int samples = 1;
  friend bool operator==(const FrameChoice&, const FrameChoice&) = default;
};

struct FrameLimits {
  FrameSize largest;  // the display's 4:3 area
  int cores = 1;      // usableCores()
  double refreshRate = 60.0;
  bool sizeFixed = false;
  bool threadsFixed = false;
  // The samples per pixel multisampling gives (1: the frame is never
  // multisampled); the policy turns it off and on unless the user chose it.
  int samples = 1;
  bool samplesFixed = false;
};

class FramePolicy {
 public:
  FramePolicy(const FrameLimits& limits, FrameChoice start);
  // One frame's work in seconds, drawn with choice(), and the part of it
  // that does not grow with the frame's size; the choice for the next frame
  // (the same unless a window just ended with a change).
  FrameChoice add(double workSeconds, double fixedSeconds = 0.0);
  FrameChoice choice() const { return choice_; }
  // The seconds a step up waits for now (grows after failed steps up).
  double upWait() const { return upWait_; }
  // Of the last window judged: its frames, the late ones, the median work.
  struct Window {
    int frames = 0;
    int late = 0;
    double median = 0.0;
  };
  Window lastWindow() const { return last_; }

 private:
  // The next step up (size first, then multisampling) and how much the
  // part of a frame's work that grows with it grows there; `choice_` itself
  // when there is none.
  struct Up {
    FrameChoice next;
    double growth = 1.0;
  };
  Up stepUp() const;
  void judge();
  void change(FrameChoice next, bool up);

  FrameLimits limits_;
  double interval_;
  FrameChoice choice_;
  int baseThreads_;
  std::vector<double> window_;
  std::vector<double> fixed_;
  Window last_;
  double windowSeconds_ = 0.0;
  int skip_ = 0;
  double now_ = 0.0;
  double comfortable_ = 0.0;  // seconds on end a step up was predicted to hold
  double idle_ = 0.0;         // seconds on end the frames took at most 70 % of an interval
  double upWait_;
  double shedWait_;
  double lastUp_ = -1e9;  // when the last step up (size) was made
  double lastShed_ = -1e9;
  bool upOnTrial_ = false;
  bool shedOnTrial_ = false;
};

}  // namespace shell
