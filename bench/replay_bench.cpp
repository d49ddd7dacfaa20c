// The presentation's real frames on a device: one recorded frame of each
// scene kind (tests/support/recorded_frames.h) replayed at 640 x 480 and
// 1440 x 1080 on 1 and 8 threads and on as many as the machine has. Each
// iteration replays the whole frame, present included, so the time is the
// frame's wall-clock time on that device (ms per frame).
//
// Names: Replay/<device>/<scene>/<width>x<height>/threads:<n>. A device is a
// function making its context for a size and a thread count; adding one is
// one registerDevice call below. The pictures come from the content the
// build generates (TOZZIMAR_CONTENT_DIR in the environment overrides it).
//
// Beside the software device, two OpenGL columns on the same frames, and at
// the end a table of ms per frame with the ratios (software time / OpenGL
// time: above 1 the software device is the slower, below 1 the faster):
// - "OpenGL" picks mip levels the driver's own way (GlLevels::Driver), as a
//   plain GL renderer would: the anchor to compare with;
// - "OpenGLExact" is the OpenGL device as the presentation uses it, with the
//   software device's level rule at every pixel (GlLevels::Exact), which
//   costs llvmpipe more.
// They run on Mesa's llvmpipe unless the environment names another driver
// (LIBGL_ALWAYS_SOFTWARE=true and GALLIUM_DRIVER=llvmpipe are set when not
// already set), with LP_NUM_THREADS set to the case's thread count before
// each context is made (Mesa reads it again for every case, as the previous
// case's context is gone by then). An OpenGL frame is timed to glFinish, so
// it includes all the rasterizing, as the software device's present does;
// the label names the renderer. A second table gives the CPU time of all the
// process's threads per frame (counter cpu_ms), the work a frame takes,
// which a busy machine disturbs less than the wall time. With
// --benchmark_repetitions the tables show the medians.
//
// "Reference" is the software device with its reference build (one pixel at
// a time, plain scalar code: what the fast builds are checked against), in
// a column of its own with its time over the software device's: what the
// fast builds buy. "Software" is the build the processor or TOZZIMAR_SIMD
// picks.
#include <benchmark/benchmark.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/gfx/gl_device.h"
#include "platform/gfx/replay.h"
#include "platform/gfx/simd_choice.h"
#include "platform/gfx/software_device.h"
#include "support/recorded_frames.h"

namespace {

using MakeContext =
    std::function<std::unique_ptr<gfx::Context>(int width, int height, int threads)>;

const std::vector<recorded::Frame>* frames(benchmark::State& state) {
  const char* env = std::getenv("TOZZIMAR_CONTENT_DIR");
  std::string error;
  const std::vector<recorded::Frame>& f =
      recorded::recordedFrames(env && *env ? env : TOZZIMAR_CONTENT_DIR, &error);
  if (!error.empty()) {
    state.SkipWithError(error.c_str());
    return nullptr;
  }
  return &f;
}

double processCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) * 1e-6;
}

void replayFrame(benchmark::State& state, const MakeContext& make, size_t scene, int width,
                 int height, int threads) {
  const std::vector<recorded::Frame>* all = frames(state);
  if (!all) return;
  const recorded::Frame& frame = (*all)[scene];
  std::unique_ptr<gfx::Context> context = make(width, height, threads);
  if (!context) {
    state.SkipWithError("the device cannot make a context here");
    return;
  }
  gfx::Replayer replayer(*context);
  // Warm: buffers made, pictures in the caches (uploaded, for OpenGL, and
  // its shaders compiled for each state).
  replayer.play(frame.calls);
  gfx::finishGlDrawing(*context);
  const double cpuStart = processCpuMs();
  for (auto _ : state) {
    replayer.play(frame.calls);
    gfx::finishGlDrawing(*context);  // nothing for the software device
  }
  // The CPU time of all the process's threads (the driver's included): the
  // work a frame takes, less disturbed than wall time on a busy machine.
  state.counters["cpu_ms"] =
      (processCpuMs() - cpuStart) / static_cast<double>(std::max<int64_t>(state.iterations(), 1));
  state.counters["fps"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["triangles"] = static_cast<double>(frame.triangles);
  const std::string renderer = gfx::glRendererName(*context);
  if (!renderer.empty()) state.SetLabel(renderer);
}

std::vector<int> threadCounts() {
  std::set<int> counts{1, 8};
  counts.insert(static_cast<int>(std::max(1u, std::thread::hardware_concurrency())));
  return {counts.begin(), counts.end()};
}

// TOZZIMAR_REPLAY_ITERATIONS=n in the environment runs every case exactly n
// times (after its warm-up frame), so that a counter over the whole process
// (perf stat -e instructions:u,cycles:u) divides into a per-frame figure:
// the difference between two runs with different n, over the difference.
int fixedIterations() {
  const char* env = std::getenv("TOZZIMAR_REPLAY_ITERATIONS");
  return env ? std::max(0, std::atoi(env)) : 0;
}

void registerDevice(const std::string& device, const MakeContext& make) {
  constexpr int kSizes[][2] = {{640, 480}, {1440, 1080}};
  const int iterations = fixedIterations();
  for (size_t scene = 0; scene < std::size(recorded::kScenes); ++scene) {
    for (const auto& size : kSizes) {
      for (int threads : threadCounts()) {
        const std::string name = "Replay/" + device + "/" + recorded::kScenes[scene].name + "/" +
                                 std::to_string(size[0]) + "x" + std::to_string(size[1]) +
                                 "/threads:" + std::to_string(threads);
        benchmark::internal::Benchmark* b =
            benchmark::RegisterBenchmark(name.c_str(), [=](benchmark::State& state) {
              replayFrame(state, make, scene, size[0], size[1], threads);
            });
        b->Unit(benchmark::kMillisecond)->UseRealTime();
        if (iterations > 0) b->Iterations(iterations);
      }
    }
  }
}

// Collects ms per frame by case and device while printing as usual.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  RatioReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    // With repetitions the median stands for the case; without, its one run.
    for (const Run& run : runs) {
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      if (run.error_occurred || (run.run_type != Run::RT_Iteration && !median)) continue;
      std::string name = run.run_name.str();
      const std::string suffix = "/real_time";
      if (name.ends_with(suffix)) name.resize(name.size() - suffix.size());
      const size_t device = name.find('/') + 1;
      const size_t rest = name.find('/', device);
      if (device == 0 || rest == std::string::npos) continue;
      if (!median && run.repetitions > 1) continue;
      const std::string frame = name.substr(rest + 1), column = name.substr(device, rest - device);
      ms_[frame][column] = run.GetAdjustedRealTime();
      const auto cpu = run.counters.find("cpu_ms");
      if (cpu != run.counters.end()) cpuMs_[frame][column] = cpu->second.value;
    }
  }

  void printTables() const {
    printTable("wall ms per frame", ms_);
    printTable("CPU ms per frame, all threads", cpuMs_);
  }

 private:
  using Table = std::map<std::string, std::map<std::string, double>>;

  static void printTable(const char* title, const Table& table) {
    std::printf("\n%-36s %9s %9s %7s %11s %7s %10s %7s\n", title, "software", "opengl", "ratio",
                "gl exact", "ratio", "reference", "ratio");
    for (const auto& [name, byDevice] : table) {
      const auto software = byDevice.find("Software");
      if (software == byDevice.end()) continue;
      std::printf("%-36s %9.2f", name.c_str(), software->second);
      for (const char* device : {"OpenGL", "OpenGLExact"}) {
        const auto gl = byDevice.find(device);
        if (gl == byDevice.end()) {
          std::printf(" %9s %7s", "-", "-");
        } else {
          std::printf(" %9.2f %7.2f", gl->second, software->second / gl->second);
        }
      }
      const auto reference = byDevice.find("Reference");
      if (reference == byDevice.end()) {
        std::printf(" %10s %7s", "-", "-");
      } else {
        std::printf(" %10.2f %7.2f", reference->second, reference->second / software->second);
      }
      std::printf("\n");
    }
  }

  Table ms_;
  Table cpuMs_;
};

}  // namespace

int main(int argc, char** argv) {
  setenv("LIBGL_ALWAYS_SOFTWARE", "true", 0);
  setenv("GALLIUM_DRIVER", "llvmpipe", 0);
  // The cases run one after another, each making its context first: the
  // build chosen there is the one its frames are drawn with.
  const gfx::SimdBuild picked = gfx::simdBuild();
  registerDevice("Software", [picked](int width, int height, int threads) {
    gfx::chooseSimdBuild(picked);
    return std::make_unique<gfx::SoftwareContext>(width, height, threads);
  });
  registerDevice("Reference", [](int width, int height, int threads) {
    gfx::chooseSimdBuild(gfx::SimdBuild::kReference);
    return std::make_unique<gfx::SoftwareContext>(width, height, threads);
  });
  for (const auto& choice : {std::pair{"OpenGL", gfx::GlLevels::Driver},
                             std::pair{"OpenGLExact", gfx::GlLevels::Exact}}) {
    const gfx::GlLevels levels = choice.second;
    registerDevice(choice.first, [levels](int width, int height, int threads) {
      setenv("LP_NUM_THREADS", std::to_string(threads).c_str(), 1);
      std::string error;
      std::unique_ptr<gfx::Context> context =
          gfx::createGlHeadlessContext(width, height, 0, &error, levels);
      if (!context) std::fprintf(stderr, "%s\n", error.c_str());
      return context;
    });
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.printTables();
  benchmark::Shutdown();
  return 0;
}
