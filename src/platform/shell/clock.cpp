#include "platform/shell/clock.h"

#include <SDL.h>
#include <time.h>

#include <chrono>
#include <thread>

namespace shell {

namespace {
ClockFunction installedClock = nullptr;
PreciseClock installedPreciseClock = nullptr;
WaitFunction installedWait = nullptr;
}  // namespace

uint32_t tickCount() {
  if (installedClock) return installedClock();
  return SDL_GetTicks();
}

void setClock(ClockFunction clock) {
  installedClock = clock;
}

double preciseSeconds() {
  if (installedPreciseClock) return installedPreciseClock();
  static const double frequency = static_cast<double>(SDL_GetPerformanceFrequency());
  return static_cast<double>(SDL_GetPerformanceCounter()) / frequency;
}

void waitUntil(double until) {
  if (installedWait) return installedWait(until);
  // A sleep to the time, no spinning: a present a tenth of a millisecond late
  // shows nothing, a spinning core is a cost on every frame.
  double left = until - preciseSeconds();
  if (left > 0) std::this_thread::sleep_for(std::chrono::duration<double>(left));
}

void setPreciseClock(PreciseClock clock, WaitFunction wait) {
  installedPreciseClock = clock;
  installedWait = wait;
}

namespace {
double cpuSeconds(clockid_t clock) {
  timespec t{};
  if (clock_gettime(clock, &t) != 0) return 0.0;
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}
}  // namespace

double processCpuSeconds() {
  return cpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
}

double threadCpuSeconds() {
  return cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
}

}  // namespace shell
