/*
 * Formats times and prints the status lines of a long run to stderr through say. Each update works
 * from a start time fixed at construction and returns without printing while the last line is too
 * recent. On a terminal a carriage return redraws one line, so end must run before other output to
 * move off it; elsewhere lines end themselves and end prints nothing.
 */
#include "progress.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "stops.h"

namespace {

double seconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

}  // namespace

std::string secondsText(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", seconds);
  return text;
}

std::string shortText(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", seconds);
  return text;
}

std::string clockText(double seconds) {
  // Adding 0.5 before truncation rounds to the nearest second, so 59.5 gives 1:00; negative input
  // counts as 0.
  const auto s = static_cast<long long>(std::max(0.0, seconds) + 0.5);
  char text[32];
  std::snprintf(text, sizeof text, "%lld:%02lld", s / 60, s % 60);
  return text;
}

Progress::Progress(int64_t total, double fps) : total_(total), fps_(fps), tty_(isatty(2) != 0) {}

void Progress::update(int64_t done) {
  const auto now = Clock::now();
  if (!tty_ && (done == total_ || seconds(now - last_) < 5.0)) return;
  if (tty_ && done < total_ && seconds(now - last_) < 0.25) return;
  last_ = now;
  const double elapsed = std::max(1e-6, seconds(now - start_));
  // With 600 of 1800 frames done in 4 s at 60 fps, the speed is 2.5x and the time left 8 s.
  const double speed = static_cast<double>(done) / fps_ / elapsed;
  const double left =
      done > 0 ? static_cast<double>(total_ - done) * elapsed / static_cast<double>(done) : 0.0;
  say("%s%s: %lld/%lld frames, %.1fx real time, %s left%s", tty_ ? "\r" : "", kProgram,
      static_cast<long long>(done), static_cast<long long>(total_), speed, clockText(left).c_str(),
      tty_ ? "\x1b[K" : "\n");
  shown_ = true;
}

void Progress::end() {
  if (tty_ && shown_) say("\n");
  shown_ = false;
}

double Progress::speed(int64_t done) const {
  const double elapsed = std::max(1e-6, seconds(Clock::now() - start_));
  return static_cast<double>(done) / fps_ / elapsed;
}

ScanProgress::ScanProgress() : tty_(isatty(2) != 0) {}

void ScanProgress::update(double musicSeconds) {
  const auto now = Clock::now();
  // last_ starts equal to start_, so off a terminal the first line waits 5 s, not 2.
  if (seconds(now - start_) < 2.0 || seconds(now - last_) < (tty_ ? 0.25 : 5.0)) return;
  last_ = now;
  say("%s%s: reading the music's positions: %s of music so far%s", tty_ ? "\r" : "", kProgram,
      clockText(musicSeconds).c_str(), tty_ ? "\x1b[K" : "\n");
  shown_ = true;
}

void ScanProgress::end() {
  if (tty_ && shown_) say("\n");
  shown_ = false;
}
