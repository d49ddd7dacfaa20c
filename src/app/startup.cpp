#include "app/startup.h"

#include <SDL.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "app/main_loop.h"
#include "app/music.h"
#include "app/resizable_context.h"
#include "app/scene_meter.h"
#include "app/window_proc.h"
#include "director/director.h"
#include "director/sync_counter.h"
#include "effects/tunnel.h"
#include "patch/scene_setup.h"
#include "platform/audio/music_player.h"
#include "platform/gfx/gl_device.h"
#include "platform/gfx/software_device.h"
#include "platform/shell/clock.h"
#include "platform/shell/frame_policy.h"
#include "platform/shell/messages.h"
#include "platform/shell/pacer.h"
#include "platform/shell/stop_signals.h"
#include "platform/shell/window.h"
#include "render/device_state.h"

namespace {

// The context lives from start-up to shut-down.
std::unique_ptr<gfx::Context> context;
// The context of either device behind it, whose frame size, threads or
// samples may change. The policy that changes them, when something may
// change.
ResizableContext* steppable = nullptr;
std::optional<shell::FramePolicy> policy;
Options chosen;
// For --verbose: frames drawn and their work, since the loop started.
int64_t framesDrawn = 0;
double workSeconds = 0.0;
double loopStart = 0.0;
bool onSoftware = false;
bool onGl = false;
// Why the last OpenGL context for a new choice could not be made.
std::string glFailure;

// The OpenGL device's presents, timed by the context's call before each
// swap: when its frame was finished, and when the swap began (after any wait
// for the pace where the display does not pace swaps, as on Xvfb).
struct GlPresents {
  shell::PresentPacer pacer;
  double ready = 0.0;
  double blit = 0.0;
  double swapStart = 0.0;
};
GlPresents glPresents;

void glFrameFinished(double blitSeconds) {
  GlPresents& p = glPresents;
  p.ready = shell::preciseSeconds();
  p.blit = blitSeconds;
  const double at = p.pacer.presentAt(p.ready);
  if (at > p.ready) shell::waitUntil(at);
  p.swapStart = std::max(at, p.ready);
}

// Frames a second the presents are held to.
double frameRate() {
  if (!onGl) return shell::presentRate();
  return glPresents.pacer.vsync() ? shell::refreshRate() : 60.0;
}

void say(const std::string& line) {
  if (chosen.verbose) std::fprintf(stderr, "tozzimar: %s\n", line.c_str());
}

SceneMeter sceneMeter(say);

int fail(const std::string& what) {
  std::fprintf(stderr, "tozzimar: %s\n", what.c_str());
  return 1;
}

std::string workingDirectory() {
  std::error_code ignored;
  return std::filesystem::current_path(ignored).string();
}

int pictureFailed(const char* fileName, const std::string& why) {
  return fail(std::string("picture ") + fileName + " cannot be loaded: " + why + " (in " +
              workingDirectory() + ")");
}

void presentToWindow(const gfx::Image& image) {
  shell::presentFrame(image.pixels.data(), image.width, image.height);
}

// The threads a frame starts with: the user's, else chosen for its size.
int threadsFor(shell::FrameSize size) {
  return chosen.threads > 0
             ? chosen.threads
             : shell::threadsForFrame(size, shell::mostThreads(shell::usableCores()));
}

std::unique_ptr<gfx::Context> softwareContext(shell::FrameChoice choice) {
  auto software =
      std::make_unique<gfx::SoftwareContext>(choice.size.width, choice.size.height, choice.threads);
  software->setPresenter(presentToWindow);
  return software;
}

std::string sizeText(shell::FrameSize size) {
  return std::to_string(size.width) + "x" + std::to_string(size.height);
}

std::string choiceText(shell::FrameChoice choice) {
  if (onGl)
    return sizeText(choice.size) + ", " + std::to_string(choice.samples) +
           (choice.samples == 1 ? " sample per pixel" : " samples per pixel");
  return sizeText(choice.size) + ", " + std::to_string(choice.threads) + " threads";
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
// moment the frame was handed to the display; between frames, the threads
// and size the policy gives for the next one.
void presentationFrame(float frameTime) {
  const double start = shell::preciseSeconds();
  const bool metered = chosen.verbose && steppable;
  if (metered)
    sceneMeter.frameBegins(SyncCounter.load(std::memory_order_relaxed),
                           choiceText(steppable->choice()), start, frameRate());
  directFrame(frameTime);
  endWithTheMusic();
  double work = shell::presentReadySeconds() - start;
  // The present's copy onto the window, as large whatever the frame's size.
  double copy = shell::presentCopySeconds();
  if (onGl) {
    // The blit into the window, and without vsync the swap, which is the
    // copy onto the window (with vsync mostly the wait for the display,
    // which is no work).
    const double end = shell::preciseSeconds();
    glPresents.pacer.presented(end);
    const double swap = glPresents.pacer.vsync() ? 0.0 : std::max(0.0, end - glPresents.swapStart);
    copy = glPresents.blit + swap;
    work = glPresents.ready - start + swap;
  }
  ++framesDrawn;
  workSeconds += work;
  if (metered) sceneMeter.frameEnds(work, copy, onGl ? 0.0 : shell::presentShowSeconds());
  if (!policy) return;
  const shell::FrameChoice next = policy->add(work, copy);
  if (next == steppable->choice()) return;
  const shell::FramePolicy::Window w = policy->lastWindow();
  char line[200];
  std::snprintf(line, sizeof line,
                "%d of %d frames late, work median %.1f ms of %.1f; drawing %s from now on", w.late,
                w.frames, w.median * 1000.0, 1000.0 / frameRate(), choiceText(next).c_str());
  say(line);
  if (!steppable->reconfigure(next)) {
    // The frame in use stays, and with it every later frame.
    std::fprintf(stderr, "tozzimar: %s cannot be drawn (%s); keeping %s\n",
                 choiceText(next).c_str(), glFailure.c_str(),
                 choiceText(steppable->choice()).c_str());
    policy.reset();
  }
}

// The frame size asked for, or the 4:3 area of what the window shows.
shell::FrameSize frameSizeFor(const Options& options) {
  if (options.width > 0) return {options.width, options.height};
  int width = 0, height = 0;
  shell::windowPixelSize(&width, &height);
  return shell::nativeFrameSize(width, height);
}

// The window's size when it is not full screen: the frame's, or two thirds of
// the desktop's 4:3 area.
shell::FrameSize windowSizeFor(const Options& options) {
  if (options.width > 0) return {options.width, options.height};
  shell::FrameSize native = shell::nativeFrameSize(shell::desktopWidth(), shell::desktopHeight());
  return {std::max(640, native.width * 2 / 3), std::max(480, native.height * 2 / 3)};
}

// The window's close button ends the run by closing the window before the
// loop ends: the context goes first, as an OpenGL context must go before its
// window.
void closeMainWindow() {
  gfx::install(nullptr);
  steppable = nullptr;
  policy.reset();
  context.reset();
  shell::closeWindow();
}

// An OpenGL context for the window drawing `choice`; null with the reason in
// `failed` when it cannot be made.
std::unique_ptr<gfx::Context> glWindowContext(shell::FrameChoice choice, std::string* failed) {
  return gfx::createGlWindowContext(shell::sdlWindow(), choice.size.width, choice.size.height,
                                    choice.samples, failed, gfx::GlLevels::Exact, glFrameFinished);
}

// The OpenGL device at the window's 4:3 area, when it is to be used: forced,
// or chosen because SDL's OpenGL runs on a GPU. Null otherwise; `failed` then
// says why when OpenGL was there to try and did not work. Behind a context
// whose size and samples the policy changes between frames (a new OpenGL
// context on the window each time) unless the user chose both.
std::unique_ptr<gfx::Context> glDevice(const Options& options, std::string* failed) {
  const shell::FrameSize size = frameSizeFor(options);
  const shell::FrameChoice start = {size, 1, std::max(1, options.msaa)};
  std::unique_ptr<gfx::Context> gl = glWindowContext(start, failed);
  if (!gl) return nullptr;
  // A software OpenGL (llvmpipe) is no reason to leave the software device.
  if (options.device != DeviceChoice::Gl && !gfx::glContextIsHardware(*gl)) return nullptr;
  onGl = true;
  say("OpenGL device (" + gfx::glRendererName(*gl) + "), " + choiceText(start));
  // Where swaps wait for the display the swap interval took (the pacer
  // still checks that they do); elsewhere presents wait to hold 60 a second.
  glPresents.pacer = shell::PresentPacer(SDL_GL_GetSwapInterval() != 0, shell::refreshRate(), 60.0);
  auto resizable = std::make_unique<ResizableContext>(
      [](shell::FrameChoice choice) { return glWindowContext(choice, &glFailure); }, start,
      std::move(gl));
  steppable = resizable.get();
  shell::FrameLimits limits;
  limits.largest = size;
  limits.cores = shell::usableCores();
  limits.refreshRate = frameRate();
  limits.sizeFixed = options.width > 0 || options.nativeFixed;
  // Mesa's threads are its own, fixed once the display is open.
  limits.threadsFixed = true;
  limits.samples = start.samples;
  limits.samplesFixed = options.msaaChosen;
  if (!limits.sizeFixed || (!limits.samplesFixed && limits.samples > 1))
    policy.emplace(limits, start);
  return resizable;
}

// The software device at the frame size of the options, behind a context
// whose size and threads the policy changes between frames unless the user
// chose both.
std::unique_ptr<gfx::Context> softwareDevice(const Options& options, std::string* error) {
  if (!shell::createPresenter(error)) return nullptr;
  const shell::FrameSize size = frameSizeFor(options);
  const shell::FrameChoice start = {size, threadsFor(size)};
  auto resizable = std::make_unique<ResizableContext>(softwareContext, start);
  onSoftware = true;
  steppable = resizable.get();
  shell::FrameLimits limits;
  limits.largest = size;
  limits.cores = shell::usableCores();
  limits.refreshRate = shell::presentRate();
  limits.sizeFixed = options.width > 0 || options.nativeFixed;
  limits.threadsFixed = options.threads > 0;
  if (!limits.sizeFixed || !limits.threadsFixed) policy.emplace(limits, start);
  say("software device, " + choiceText(start) + ", presented by " + shell::presenterName());
  return resizable;
}

}  // namespace

// Whether the working directory holds content at all: the music or the
// first picture. Without either, the folder is named rather than one file.
bool contentHere() {
  std::error_code ignored;
  return std::filesystem::exists(kMusicFile, ignored) ||
         std::filesystem::exists("lay1.bmp", ignored);
}

int runPresentation(const Options& options) {
  chosen = options;
  if (!contentHere())
    return fail("no content in " + workingDirectory() + " (" + kMusicFile +
                " and its pictures): run it in a content folder, or give one to scripts/run");
  fullScreen = options.window ? 0 : 1;
  std::string error;
  if (!shell::openDisplay(kWindowClassName, &error)) return fail(error);
  shell::watchStopSignals();
  const shell::FrameSize windowSize = windowSizeFor(options);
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
    context = glDevice(options, &why);
    if (!context && options.device == DeviceChoice::Gl) {
      return fail("OpenGL device cannot be used: " + why);
    } else if (!context && !why.empty()) {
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
  sceneMeter.flush(shell::preciseSeconds(), frameRate());
  if (framesDrawn > 0) {
    const double seconds = shell::preciseSeconds() - loopStart;
    char line[160];
    int n = std::snprintf(line, sizeof line, "%lld frames in %.1f s (%.1f a second)",
                          static_cast<long long>(framesDrawn), seconds,
                          static_cast<double>(framesDrawn) / seconds);
    if (n > 0 && n < static_cast<int>(sizeof line))
      std::snprintf(line + n, sizeof line - static_cast<size_t>(n), ", %.2f ms of work each",
                    workSeconds * 1000.0 / static_cast<double>(framesDrawn));
    say(line);
  }
  stopMusic();
  gfx::install(nullptr);
  steppable = nullptr;
  policy.reset();
  context.reset();
  shell::closeWindow();
  SDL_Quit();
  // A stopped run is not a finished one (Escape and the close button are).
  if (const int signal = shell::stopSignal()) return 128 + signal;
  return 0;
}
