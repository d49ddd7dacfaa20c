/*
 * Formats a capture's figures as lines on standard error, and works out how long the process has
 * been running. The printing functions take numbers their caller has already gathered and change
 * none of them; only the peak memory and the process's age are read from the system here. They
 * share no state, so each can be called alone.
 */
#include "capture_report.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>

#include "stops.h"

void printPlan(const CapturePlan& plan, int encoderThreads) {
  // Zeroed first, so a failed call prints a peak of 0. The peak covers the process only up to this
  // call.
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  // Decimal megabytes: a budget of 800 MiB prints as 839 MB.
  const auto mb = [](int64_t bytes) { return static_cast<double>(bytes) / 1e6; };
  // The temporary string behind c_str() lives until the whole call ends. ru_maxrss is in kilobytes
  // on Linux, hence 1e3 and not mb().
  std::fprintf(
      stderr,
      "%s: memory budget %.0f MB: the encoder about %.0f MB%s, %d rasterizing contexts "
      "%.0f MB (threads bounded by %s), a queue of %d frames of %.1f MB (bounded by "
      "%s); peak resident %.0f MB\n",
      kProgram, mb(plan.budget), mb(plan.encoderBytes),
      encoderThreads > 0 ? (" (" + std::to_string(encoderThreads) + " threads)").c_str() : "",
      plan.threads, mb(plan.contextBytes), plan.threadsBy, plan.queueFrames, mb(plan.frameBytes),
      plan.queueBy, static_cast<double>(usage.ru_maxrss) / 1e3);
}

void printTimes(const CaptureTimes& t, double finishing, int threads, int queueFrames,
                double processCpu, const VideoWriter* video, const VideoSink* sink) {
  // The floor keeps the core counts below finite when nothing was timed. With 8 s of capture, 2 s
  // of finishing and 40 s of worker CPU, the workers show 4.0 cores.
  const double wall = std::max(t.wall + finishing, 1e-9);
  // No newline yet: the calls below continue this line and the last one ends it.
  std::fprintf(stderr,
               "%s: %.2f s (the first frame after %.2f), then %.2f s finishing the files: "
               "director %.2f (waiting for room %.2f, "
               "cpu %.2f) into a queue of %d frames; %d rasterizing "
               "threads: drawing %.2f, converting %.2f, waiting %.2f (cpu %.2f, %.1f cores); "
               "consumer %.2f (waiting for frames %.2f, cpu %.2f)",
               kProgram, t.wall, t.firstFrame, finishing, t.direct, t.directWait, t.directCpu,
               queueFrames, threads, t.draw, t.prepare, t.workerWait, t.workerCpu,
               t.workerCpu / wall, t.consume, t.consumeWait, t.consumeCpu);
  if (video) {
    const VideoWriterTimes& v = video->times();
    std::fprintf(stderr,
                 ": encoder calls %.2f, muxing %.2f; sound thread: music %.2f, encoding %.2f, "
                 "muxing %.2f",
                 v.video, v.videoMux, sink ? sink->musicSeconds() : 0.0, v.sound, v.soundMux);
  }
  // What the three measured kinds of thread leave over: 60 s in all, less 3, 40 and 2, gives 15.
  const double others = processCpu - t.directCpu - t.workerCpu - t.consumeCpu;
  std::fprintf(stderr,
               "; process cpu %.2f (%.1f cores), other threads (the encoders) %.2f (%.1f cores)\n",
               processCpu, processCpu / wall, others, others / wall);
}

double secondsSinceProcessStart() {
  // Field 22 of /proc/self/stat, after the command's name in parentheses
  // (which may hold spaces): the start, in clock ticks since boot.
  std::ifstream file("/proc/self/stat");
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // The last parenthesis, since the name may itself contain one. An unreadable file gives empty
  // text and so returns 0 here.
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(text.substr(close + 1));
  std::string field;
  // The text now starts at field 3, so twenty reads leave field 22 in `field`; a shorter line sets
  // the fail state tested below.
  for (int i = 3; i <= 22 && fields >> field; ++i) {
  }
  const long ticks = sysconf(_SC_CLK_TCK);
  timespec now{};
  if (fields.fail() || ticks <= 0 || clock_gettime(CLOCK_BOOTTIME, &now) != 0) return 0;
  // At 100 ticks a second, 250000 ticks is 2500 s after boot; if the clock reads 2500.8, the
  // result is 0.8.
  const double started = std::strtod(field.c_str(), nullptr) / static_cast<double>(ticks);
  const double seconds = static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
  return std::max(0.0, seconds - started);
}

void printRun(const RunTimes& run) {
  // The figures in parentheses overlap the capture, so adding them to the steps would exceed the
  // total. All arguments are doubles: the compiler won't notice two swapped.
  std::fprintf(
      stderr,
      "%s: the whole run %.2f s: starting %.2f, the pictures %.2f, the music's "
      "positions %.2f, planning %.2f, the capture %.2f (to the first frame %.2f; the "
      "encoder opening beside it %.2f), finishing the files %.2f, freeing the encoder and the "
      "pipeline %.2f\n",
      kProgram, run.total(), run.startUp, run.pictures, run.music, run.planning, run.capture,
      run.runUp, run.opening, run.finishing, run.tearDown);
}
