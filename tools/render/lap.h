// Wall-clock laps: how long each step of a run took, one after another.
#pragma once

#include <chrono>

class Lap {
 public:
  // Seconds since the lap before (or since this was made); a new lap starts.
  double next() {
    const std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();
    const double seconds = std::chrono::duration<double>(now - last_).count();
    last_ = now;
    return seconds;
  }
  // The same, added to `total`.
  void to(double& total) { total += next(); }

 private:
  std::chrono::steady_clock::time_point last_ = std::chrono::steady_clock::now();
};
