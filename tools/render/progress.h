// What a long run shows while it works, and how it writes times.
//
// Progress: frames done / total, speed as a multiple of real time, time
// left: one updating line on a terminal, a line every few seconds otherwise
// (plain lines only while the work goes on: the run's summary ends it).
// ScanProgress: while the music is read for its positions (a long module
// takes minutes), after two seconds, the music's time read so far.
// Both write through `say` (stops.h); `end` ends the updating line before
// other output.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

// "12.345" (seconds, to the millisecond), "12.3" (as short as it is), "3:25"
// (minutes and seconds, rounded).
std::string secondsText(double seconds);
std::string shortText(double seconds);
std::string clockText(double seconds);

class Progress {
 public:
  Progress(int64_t total, double fps);
  void update(int64_t done);
  void end();
  // Frames per second of the run so far, over the frame rate.
  double speed(int64_t done) const;

 private:
  using Clock = std::chrono::steady_clock;
  int64_t total_;
  double fps_;
  bool tty_;
  bool shown_ = false;
  Clock::time_point start_ = Clock::now();
  Clock::time_point last_ = start_;
};

class ScanProgress {
 public:
  ScanProgress();
  void update(double musicSeconds);
  void end();

 private:
  using Clock = std::chrono::steady_clock;
  bool tty_;
  bool shown_ = false;
  Clock::time_point start_ = Clock::now();
  Clock::time_point last_ = start_;
};
