#include "app/startup.h"

#include <SDL.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/frame_report.h"
#include "app/frame_size.h"
#include "app/main_loop.h"
#include "app/music.h"
#include "app/resizable_context.h"
#include "app/window_proc.h"
#include "director/director.h"
#include "director/sync_counter.h"
#include "effects/tunnel.h"
#include "patch/scene_setup.h"
#include "platform/audio/music_player.h"
#include "platform/gfx/gl_device.h"
#include "platform/gfx/software_device.h"
#include "platform/shell/clock.h"
#include "platform/shell/messages.h"
#include "platform/shell/stop_signals.h"
#include "platform/shell/window.h"
#include "render/device_state.h"

namespace {

// Frames not counted after a size change, and the frames of one measuring
// window in seconds.
constexpr int kSkippedFrames = 10;
constexpr double kMeterSeconds = 1.0;

// The context lives from start-up to shut-down.
std::unique_ptr<gfx::Context> context;
// The software context behind it when the frame may step down; else null.
ResizableContext* steppable = nullptr;
FrameMeter meter(kSkippedFrames, 60, kMeterSeconds);
Options chosen;
// For --verbose: frames drawn and their work, since the loop started.
int64_t framesDrawn = 0;
double workSeconds = 0.0;
double loopStart = 0.0;
bool onSoftware = false;
FrameSize drawnSize;
// For --verbose: the frames of the scene on show (the sync counter's value as
// a frame begins), and the CPU time used when its first frame began.
struct SceneFrames {
  int32_t scene = -1;
  std::vector<double> starts;
  std::vector<double> work;
  std::vector<double> copy;
  std::vector<double> show;
  double processCpu = 0.0;
  double mainCpu = 0.0;
};
SceneFrames sceneFrames;

int fail(const std::string& what) {
  std::fprintf(stderr, "tozzimar: %s\n", what.c_str());
  return 1;
}

int pictureFailed(const char* fileName, const std::string& why) {
  return fail(std::string("picture ") + fileName + " cannot be loaded: " + why);
}

void presentToWindow(const gfx::Image& image) {
  shell::presentFrame(image.pixels.data(), image.width, image.height);
}

int availableThreads() {
  return static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 16u));
}

int threadsFor(FrameSize size) {
  return chosen.threads > 0 ? chosen.threads : threadsForFrame(size, availableThreads());
}

std::unique_ptr<gfx::Context> softwareContext(FrameSize size) {
  auto software = std::make_unique<gfx::SoftwareContext>(size.width, size.height, threadsFor(size));
  software->setPresenter(presentToWindow);
  return software;
}

std::string sizeText(FrameSize size) {
  return std::to_string(size.width) + "x" + std::to_string(size.height);
}

void say(const std::string& line) {
  if (chosen.verbose) std::fprintf(stderr, "tozzimar: %s\n", line.c_str());
}

// The figures of the scene whose frames ended at `end`, one line.
void reportScene(double end) {
  SceneFrames& f = sceneFrames;
  if (f.starts.empty()) return;
  const FrameFigures figures = frameFigures(f.starts, f.work, end, shell::presentRate());
  const double seconds = std::max(figures.seconds, 1e-6);
  auto median = [](std::vector<double> v) {
    std::nth_element(v.begin(), v.begin() + static_cast<long>(v.size() / 2), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2] * 1000.0;
  };
  char cores[160];
  std::snprintf(cores, sizeof cores,
                "; copy median %.2f ms, show median %.2f ms; %.2f cores (main thread %.2f)",
                median(f.copy), median(f.show),
                (shell::processCpuSeconds() - f.processCpu) / seconds,
                (shell::threadCpuSeconds() - f.mainCpu) / seconds);
  say("scene " + std::to_string(f.scene) + " at " + sizeText(drawnSize) + ": " +
      frameFiguresText(figures) + cores);
}

// Starts the figures of a scene when the counter has moved on since the last
// frame.
void noteFrameStart(double start) {
  const int32_t scene = SyncCounter.load(std::memory_order_relaxed);
  if (scene == sceneFrames.scene) {
    sceneFrames.starts.push_back(start);
    return;
  }
  reportScene(start);
  sceneFrames.scene = scene;
  sceneFrames.starts.assign(1, start);
  sceneFrames.work.clear();
  sceneFrames.copy.clear();
  sceneFrames.show.clear();
  sceneFrames.processCpu = shell::processCpuSeconds();
  sceneFrames.mainCpu = shell::threadCpuSeconds();
}

// The show ends with its music: a module that ends, or would only repeat
// what was played, before the last scene change leaves a silent last scene
// on screen for ever otherwise. Said once, then the run ends as it does at
// the last scene change.
void endWithTheMusic() {
  static bool said = false;
  if (said || SyncCounter.load(std::memory_order_relaxed) >= kSyncCount || !audio::musicEnded())
    return;
  said = true;
  std::fprintf(stderr,
               "tozzimar: the music ended before the last scene change (at scene %d of %d)\n",
               SyncCounter.load(std::memory_order_relaxed), kSyncCount);
  shell::postQuitMessage(0);
}

// The frame routine: the director's frame, timed from its start to the
// moment the frame was handed to the display; between frames, a step down
// when the last second's frames could not keep up.
void presentationFrame(float frameTime) {
  const double start = shell::preciseSeconds();
  if (chosen.verbose && onSoftware) noteFrameStart(start);
  directFrame(frameTime);
  endWithTheMusic();
  const double work = shell::presentReadySeconds() - start;
  ++framesDrawn;
  workSeconds += work;
  if (chosen.verbose && onSoftware) {
    sceneFrames.work.push_back(work);
    sceneFrames.copy.push_back(shell::presentCopySeconds());
    sceneFrames.show.push_back(shell::presentShowSeconds());
  }
  if (!steppable) return;
  if (!meter.add(work)) return;
  const FrameSize current = steppable->size();
  const double rate = shell::presentRate();
  const FrameSize next = chooseFrameSize(current, meter.window(), rate);
  if (next == current) return;
  std::vector<double> times = meter.window();
  std::nth_element(times.begin(), times.begin() + static_cast<long>(times.size() / 2), times.end());
  char line[160];
  std::snprintf(line, sizeof line, "frames took %.1f ms (median) of %.1f; drawing %s from now on",
                times[times.size() / 2] * 1000.0, 1000.0 / rate, sizeText(next).c_str());
  say(line);
  if (chosen.verbose) {
    // The scene's frames so far were of the old size: reported apart.
    reportScene(shell::preciseSeconds());
    sceneFrames.scene = -1;
    sceneFrames.starts.clear();
  }
  steppable->resize(next);
  drawnSize = next;
  meter.restart();
}

// The frame size asked for, or the 4:3 area of what the window shows.
FrameSize frameSizeFor(const Options& options) {
  if (options.width > 0) return {options.width, options.height};
  int width = 0, height = 0;
  shell::windowPixelSize(&width, &height);
  return nativeFrameSize(width, height);
}

// The window's size when it is not full screen: the frame's, or two thirds of
// the desktop's 4:3 area.
FrameSize windowSizeFor(const Options& options) {
  if (options.width > 0) return {options.width, options.height};
  FrameSize native = nativeFrameSize(shell::desktopWidth(), shell::desktopHeight());
  return {std::max(640, native.width * 2 / 3), std::max(480, native.height * 2 / 3)};
}

// The window's close button ends the run by closing the window before the
// loop ends: the context goes first, as an OpenGL context must go before its
// window.
void closeMainWindow() {
  gfx::install(nullptr);
  steppable = nullptr;
  context.reset();
  shell::closeWindow();
}

// The OpenGL device at the window's 4:3 area, when it is to be used: forced,
// or chosen because SDL's OpenGL runs on a GPU. Null otherwise; `failed` then
// says why when OpenGL was there to try and did not work.
std::unique_ptr<gfx::Context> glContext(const Options& options, std::string* failed) {
  const FrameSize size = frameSizeFor(options);
  std::unique_ptr<gfx::Context> gl =
      gfx::createGlWindowContext(shell::sdlWindow(), size.width, size.height, options.msaa, failed);
  if (!gl) return nullptr;
  if (options.device == DeviceChoice::Gl || gfx::glContextIsHardware(*gl)) return gl;
  // A software OpenGL (llvmpipe) is no reason to leave the software device.
  return nullptr;
}

// The software device at the frame size of the options, behind a context that
// can step it down unless the size was chosen.
std::unique_ptr<gfx::Context> softwareDevice(const Options& options, std::string* error) {
  if (!shell::createPresenter(error)) return nullptr;
  const FrameSize size = frameSizeFor(options);
  auto resizable = std::make_unique<ResizableContext>(softwareContext, size);
  onSoftware = true;
  drawnSize = size;
  if (options.width == 0 && !options.nativeFixed) steppable = resizable.get();
  say("software device, " + sizeText(size) + ", " + std::to_string(threadsFor(size)) +
      " threads, presented by " + shell::presenterName());
  meter = FrameMeter(kSkippedFrames,
                     std::max(1, static_cast<int>(shell::presentRate() * kMeterSeconds + 0.5)),
                     kMeterSeconds);
  return resizable;
}

}  // namespace

int runPresentation(const Options& options) {
  chosen = options;
  fullScreen = options.window ? 0 : 1;
  std::string error;
  if (!shell::openDisplay(kWindowClassName, &error)) return fail(error);
  shell::watchStopSignals();
  const FrameSize windowSize = windowSizeFor(options);
  // A window that OpenGL may draw into (the OpenGL device, or SDL's renderer
  // presenting the software device's frames); a video driver without OpenGL
  // (SDL's dummy driver) gets a plain one, and nothing to fall back from.
  bool tryGl = options.device != DeviceChoice::Software;
  if (!createMainWindow(windowSize.width, windowSize.height, true, &error)) {
    if (options.device == DeviceChoice::Gl) return fail("OpenGL device cannot be used: " + error);
    tryGl = false;
    if (!createMainWindow(windowSize.width, windowSize.height, false, &error)) return fail(error);
  }
  shell::setWindowCloser(closeMainWindow);

  if (tryGl) {
    std::string why;
    context = glContext(options, &why);
    if (context) {
      const FrameSize size = frameSizeFor(options);
      say("OpenGL device (" + gfx::glRendererName(*context) + "), " + sizeText(size) + ", " +
          std::to_string(options.msaa) + " samples per pixel");
    } else if (options.device == DeviceChoice::Gl) {
      return fail("OpenGL device cannot be used: " + why);
    } else if (!why.empty()) {
      std::fprintf(
          stderr, "tozzimar: OpenGL device cannot be used (%s); drawing with the software device\n",
          why.c_str());
    }
  }
  if (!context) {
    context = softwareDevice(options, &error);
    if (!context) return fail(error);
  }
  gfx::install(context.get());

  setUpDevice(gfx::device(), gfx::kBaseWidth, gfx::kBaseHeight);
  std::string failedFile;
  if (!loadPictures(gfx::device(), "", &failedFile, &error)) {
    return pictureFailed(failedFile.c_str(), error);
  }
  setUpSceneObjects();
  buildTunnel();

  startClock();
  if (!startMusic(&error)) {
    stopMusic();
    return fail(error);
  }

  loopStart = shell::preciseSeconds();
  runMainLoop(presentationFrame);
  if (chosen.verbose && onSoftware) reportScene(shell::preciseSeconds());
  if (framesDrawn > 0) {
    const double seconds = shell::preciseSeconds() - loopStart;
    char line[160];
    int n = std::snprintf(line, sizeof line, "%lld frames in %.1f s (%.1f a second)",
                          static_cast<long long>(framesDrawn), seconds,
                          static_cast<double>(framesDrawn) / seconds);
    // Only the software presenter knows when a frame's work ended.
    if (onSoftware && n > 0 && n < static_cast<int>(sizeof line))
      std::snprintf(line + n, sizeof line - static_cast<size_t>(n), ", %.2f ms of work each",
                    workSeconds * 1000.0 / static_cast<double>(framesDrawn));
    say(line);
  }
  stopMusic();
  gfx::install(nullptr);
  steppable = nullptr;
  context.reset();
  shell::closeWindow();
  SDL_Quit();
  // A stopped run is not a finished one (Escape and the close button are).
  if (const int signal = shell::stopSignal()) return 128 + signal;
  return 0;
}
