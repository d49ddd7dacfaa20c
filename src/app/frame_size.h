// The size the frame is drawn at: pure functions of the display's size and of
// measured frame times, so that the choice is tested without a display.
//
// The pipeline's coordinates stay 640 x 480; only the device's frame changes
// size (the device maps x by W/640 and y by H/480).
//
// nativeFrameSize: the largest 4:3 area of the display, its width a multiple
// of 4 (so that the height is whole): 1440 x 1080 on 1920 x 1080, 2880 x 2160
// on 3840 x 2160, 1280 x 960 on 1280 x 1024; never below 640 x 480, never
// above the largest frame the devices draw (5760 x 4320).
//
// Stepping down: a FrameMeter collects how long each frame's work took (from
// the start of drawing to the moment the finished frame is handed over for
// display, so not the wait for the display) over windows of about a second.
// When a window shows the display's refresh rate is not being held, the
// frame steps to a smaller size and stays there; the meter starts again, so
// a later window that degrades steps again. The first frames after a size
// change (new memory, caches) are not counted.
#pragma once

#include <vector>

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

// Whether one window of frame work times (seconds) holds a display of
// `refreshRate` Hz: at most a fifth of the frames took longer than 95 % of a
// refresh interval.
bool framesKeepUp(const std::vector<double>& workSeconds, double refreshRate);

// The size to draw next, given the one drawn and one window of frame work
// times. Keeps the size while the frames keep up. Otherwise steps down at
// least one step, and further while the frames' median time, scaled by the
// area, would still exceed 80 % of an interval. Never grows, never goes below
// 640 x 480.
FrameSize chooseFrameSize(FrameSize current, const std::vector<double>& workSeconds,
                          double refreshRate);

// Rasterizer threads for a frame size when the user chose none: one per
// 200,000 pixels (2 at 640 x 480, where one thread alone cannot hold 60
// frames a second in the heaviest scenes; 4 at 960 x 720, 8 at 1440 x 1080);
// at least 1, at most `available`. Threads beyond what a flush needs sleep
// (the rasterizer wakes them by the pixels it has to cover), so the count is
// a ceiling.
int threadsForFrame(FrameSize size, int available);

class FrameMeter {
 public:
  // Frames skipped after each restart; a window ends after `windowFrames`
  // frames or once its frames' work adds up to `windowSeconds`, whichever
  // comes first (slow frames are judged as soon as fast ones).
  FrameMeter(int skipFrames, int windowFrames, double windowSeconds);
  // Adds one frame's work time; true when a window is complete (`window()`).
  bool add(double workSeconds);
  const std::vector<double>& window() const { return window_; }
  // Starts again: skip, then a fresh window.
  void restart();

 private:
  int skipFrames_;
  int windowFrames_;
  double windowSeconds_;
  int skipped_ = 0;
  bool complete_ = false;
  double sum_ = 0.0;
  std::vector<double> window_;
};
