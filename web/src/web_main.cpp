// tozzimar in the browser: the presentation's start-up and frame loop for
// Emscripten, where the browser owns the loop (one frame per animation
// frame) and the page (web/page/page.js) has put the content into the file
// system before main runs. The OpenGL device draws into the canvas through
// WebGL2; the software device's frames go to it with putImageData. The
// music plays through SDL's Web Audio output, whose callback raises the sync
// counter as on the native program.
//
// main(argv): [1] the device: "gl" (WebGL2, else a failure), "software", or
// "auto" (WebGL2 where the browser has it on a GPU, as the live program
// takes OpenGL only on one; else the software device), [2] width,
// [3] height of the frame, the canvas's pixel size, [4] "fixed" when the
// size was asked for, else "page", [5] the browser's logical cores
// (navigator.hardwareConcurrency), [6] the rasterizer's threads when asked
// for, else 0, [7] "verbose" for the live program's --verbose lines (each
// scene's figures, the policy's changes) on the console, [8] the OpenGL
// device's samples per pixel (4 unless asked). The software frame's
// threads and size follow the live program's frame policy
// (shell/frame_policy.h): threads first (the build with threads only, up
// to its pool of workers), then a smaller frame while the frames cannot
// keep up, back up when they can; a size or thread count asked for stays.
// The canvas follows the frame. When the browser takes WebGL2 away, the
// show goes on with the software device on a fresh canvas (a canvas that had
// WebGL has no 2D context), and the page shows one line,
// tozzimarNotice(line). It starts what the native start-up starts,
// in the same order (device state, pictures, scene objects, tunnel, clock,
// music with its syncs), then hands the frame routine to the browser.
// Failures call the page's tozzimarFailed(line). The show ends as the native
// one does (the director's quit message at the last scene change, the
// music's end before it) and on tozzimarEnd (Escape); the page is then told
// by tozzimarEnded().
#include <SDL.h>
#include <emscripten.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/main_loop.h"
#include "app/music.h"
#include "app/resizable_context.h"
#include "app/scene_meter.h"
#include "director/director.h"
#include "director/sync_counter.h"
#include "effects/tunnel.h"
#include "patch/scene_setup.h"
#include "platform/audio/music_player.h"
#include "platform/gfx/gl_device.h"
#include "platform/gfx/software_device.h"
#include "platform/shell/frame_policy.h"
#include "platform/shell/messages.h"
#include "render/device_state.h"

namespace {

std::unique_ptr<gfx::Context> context;
// The context in front of the device, so that the show can leave WebGL2 for
// the software device, whose size and threads the policy changes between
// frames (unless both were asked for), for a display of kRefreshRate (the
// browser's animation frames).
ResizableContext* steppable = nullptr;
shell::FrameLimits limits;
std::optional<shell::FramePolicy> policy;
// The OpenGL context, made before the resizable one and handed to it by its
// factory; then the one drawing, while it is.
std::unique_ptr<gfx::Context> firstGl;
const gfx::Context* drawingGl = nullptr;
constexpr double kRefreshRate = 60.0;
bool verbose = false;

void say(const std::string& line) {
  if (verbose) std::printf("tozzimar: %s\n", line.c_str());
}

SceneMeter sceneMeter(say);

std::string choiceText(shell::FrameChoice choice) {
  return std::to_string(choice.size.width) + "x" + std::to_string(choice.size.height) + ", " +
         std::to_string(choice.threads) + " threads";
}

bool running = false;
// What the page reads for its status line and the browser test.
int64_t framesDrawn = 0;
// The milliseconds the frames took from the director's start to the canvas.
double workMilliseconds = 0.0;
float lastFrameTime = 0.0f;
int32_t lastFrameCounter = 0;
// Set by tozzimarHold: the frame routine draws no more frames, so that the
// last one stays on the canvas for a screenshot.
bool held = false;

// clang-format off
EM_JS(void, callPage, (const char* name, const char* line), {
  const f = window[UTF8ToString(name)];
  if (typeof f === 'function') f(UTF8ToString(line));
});
// clang-format on

void tellPage(const char* function, const std::string& line) {
  callPage(function, line.c_str());
}

int fail(const std::string& line) {
  tellPage("tozzimarFailed", line);
  return 1;
}

// The frame's 0x00RRGGBB words are B, G, R, 0 bytes; the canvas takes R, G,
// B, A. Rewritten into `rgba` here, the canvas gets it without a copy in
// JavaScript.
std::vector<uint32_t> rgba;

// A canvas takes no view of shared memory (the build with threads): the frame
// is copied out of it then.
// clang-format off
EM_JS(void, putFrame, (const void* pixels, int width, int height), {
  const canvas = Module.canvas;
  if (canvas.width !== width || canvas.height !== height) {
    canvas.width = width;
    canvas.height = height;
  }
  if (!Module.tozzimarCanvas2d) Module.tozzimarCanvas2d = canvas.getContext('2d', { alpha: false });
  let bytes = new Uint8ClampedArray(HEAPU8.buffer, pixels, width * height * 4);
  if (typeof SharedArrayBuffer !== 'undefined' && HEAPU8.buffer instanceof SharedArrayBuffer) {
    bytes = new Uint8ClampedArray(bytes);
  }
  Module.tozzimarCanvas2d.putImageData(new ImageData(bytes, width, height), 0, 0);
});
// clang-format on

// A canvas that had WebGL gives no 2D context: the page puts a fresh one in
// its place.
// clang-format off
EM_JS(void, freshCanvas, (), {
  if (typeof window.tozzimarFreshCanvas === 'function') window.tozzimarFreshCanvas();
  Module.tozzimarCanvas2d = null;
});
// clang-format on

void presentToCanvas(const gfx::Image& image) {
  const size_t count = image.pixels.size();
  rgba.resize(count);
  const uint32_t* in = image.pixels.data();
  for (size_t i = 0; i < count; ++i) {
    const uint32_t p = in[i];
    rgba[i] = 0xFF000000u | ((p & 0xFFu) << 16) | (p & 0xFF00u) | ((p >> 16) & 0xFFu);
  }
  putFrame(rgba.data(), image.width, image.height);
}

std::unique_ptr<gfx::Context> softwareContext(shell::FrameChoice choice) {
  auto software =
      std::make_unique<gfx::SoftwareContext>(choice.size.width, choice.size.height, choice.threads);
  software->setPresenter(presentToCanvas);
  return software;
}

// The resizable context's factory: the OpenGL context once, if there is one,
// else the software device.
std::unique_ptr<gfx::Context> makeContext(shell::FrameChoice choice) {
  if (firstGl) {
    drawingGl = firstGl.get();
    return std::move(firstGl);
  }
  drawingGl = nullptr;
  return softwareContext(choice);
}

void startPolicy() {
  if (!limits.sizeFixed || !limits.threadsFixed) policy.emplace(limits, steppable->choice());
  say("software device, " + choiceText(steppable->choice()));
}

// WebGL2 was lost: the software device from the next frame on, on a fresh
// canvas, with everything the presentation set up carried over.
void leaveGl() {
  tellPage("tozzimarNotice", "WebGL2 was lost: drawing with the software device");
  freshCanvas();
  steppable->remake();
  startPolicy();
}

void endShow() {
  if (!running) return;
  running = false;
  emscripten_cancel_main_loop();
  sceneMeter.flush(emscripten_get_now() * 0.001, kRefreshRate);
  stopMusic();
  tellPage("tozzimarEnded", std::to_string(framesDrawn));
}

// The show ends with its music, as the live program's does: a module that
// ends before the last scene change would leave a silent last scene on the
// canvas for ever otherwise.
void endWithTheMusic() {
  if (SyncCounter.load(std::memory_order_relaxed) >= kSyncCount || !audio::musicEnded()) return;
  std::printf("tozzimar: the music ended before the last scene change (at scene %d of %d)\n",
              SyncCounter.load(std::memory_order_relaxed), kSyncCount);
  shell::postQuitMessage(0);
}

void frame() {
  shell::Message message{};
  while (shell::peekMessage(message, true)) {
    if (message.type == shell::MessageType::Quit) {
      endShow();
      return;
    }
  }
  if (held) return;
  if (drawingGl && gfx::glContextLost(*drawingGl)) leaveGl();
  lastFrameTime = clockFrameTime();
  lastFrameCounter = SyncCounter.load(std::memory_order_relaxed);
  const double start = emscripten_get_now() * 0.001;
  if (verbose && !drawingGl)
    sceneMeter.frameBegins(lastFrameCounter, choiceText(steppable->choice()), start, kRefreshRate);
  directFrame(lastFrameTime);
  endWithTheMusic();
  // The frame's work, director to canvas: putImageData has the frame.
  const double work = emscripten_get_now() * 0.001 - start;
  workMilliseconds += work * 1000.0;
  ++framesDrawn;
  if (verbose && !drawingGl) sceneMeter.frameEnds(work, 0.0, 0.0);
  if (!policy) return;
  // The canvas is the frame's size: no part of the work is fixed.
  const shell::FrameChoice next = policy->add(work);
  if (next == steppable->choice()) return;
  const shell::FramePolicy::Window w = policy->lastWindow();
  char line[200];
  std::snprintf(line, sizeof line,
                "%d of %d frames late, work median %.1f ms of %.1f; drawing %s from now on", w.late,
                w.frames, w.median * 1000.0, 1000.0 / kRefreshRate, choiceText(next).c_str());
  say(line);
  steppable->reconfigure(next);
}

}  // namespace

extern "C" {

// sdl_needs.js: keeps what SDL's JavaScript calls.
void tozzimarSdlNeeds();

EMSCRIPTEN_KEEPALIVE void tozzimarEnd() {
  shell::postQuitMessage(0);
}

EMSCRIPTEN_KEEPALIVE void tozzimarHold(int hold) {
  held = hold != 0;
}

// Frames drawn, their work in all, the frame time and the sync counter of the
// last frame drawn, and the music's frames handed to the output, for the page
// and its tests.
EMSCRIPTEN_KEEPALIVE double tozzimarWorkMilliseconds() {
  return workMilliseconds;
}
EMSCRIPTEN_KEEPALIVE double tozzimarFrames() {
  return static_cast<double>(framesDrawn);
}
EMSCRIPTEN_KEEPALIVE double tozzimarFrameTime() {
  return lastFrameTime;
}
EMSCRIPTEN_KEEPALIVE int tozzimarFrameCounter() {
  return lastFrameCounter;
}
EMSCRIPTEN_KEEPALIVE double tozzimarMusicFrames() {
  return static_cast<double>(audio::framesOutput());
}
}

namespace {

// The OpenGL context for the canvas when it is to be used (null otherwise),
// as the live program decides: asked for, or on a GPU; a WebGL2 on a
// software renderer (SwiftShader) is no reason to leave the software device.
// False when it was asked for and cannot be made, with the reason in `why`.
bool chooseGl(const std::string& device, int width, int height, int msaa, std::string* why) {
  if (device != "gl" && device != "auto") return true;
  firstGl = gfx::createGlCanvasContext("#canvas", width, height, msaa, why);
  if (!firstGl) {
    if (device == "gl") return false;
    std::printf("tozzimar: OpenGL device cannot be used (%s); drawing with the software device\n",
                why->c_str());
    freshCanvas();
    return true;
  }
  const std::string renderer = gfx::glRendererName(*firstGl);
  if (device == "auto" && !gfx::glContextIsHardware(*firstGl)) {
    say("OpenGL (" + renderer + ") is a software renderer: drawing with the software device");
    firstGl.reset();
    freshCanvas();
    return true;
  }
  say("OpenGL device (" + renderer + "), " + std::to_string(width) + "x" + std::to_string(height) +
      ", " + std::to_string(msaa) + " samples per pixel");
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string device = argc > 1 ? argv[1] : "auto";
  const int width = argc > 3 ? std::atoi(argv[2]) : 640;
  const int height = argc > 3 ? std::atoi(argv[3]) : 480;
  const bool fixedSize = argc > 4 && std::string(argv[4]) == "fixed";
  // Threads the rasterizer may use: in the build with threads, the page's
  // cores up to its pool of workers (a thread beyond the pool would wait for
  // a worker the browser starts only after this call returns); else one.
  limits.largest = {width, height};
  limits.refreshRate = kRefreshRate;
  limits.sizeFixed = fixedSize;
  int asked = 1;
#if defined(__EMSCRIPTEN_PTHREADS__)
  limits.cores = std::clamp(argc > 5 ? std::atoi(argv[5]) : 1, 1, TOZZIMAR_WEB_MAX_THREADS + 1);
  asked = std::clamp(argc > 6 ? std::atoi(argv[6]) : 0, 0, TOZZIMAR_WEB_MAX_THREADS);
  limits.threadsFixed = asked > 0;
#else
  limits.threadsFixed = true;
#endif
  verbose = argc > 7 && std::string(argv[7]) == "verbose";
  const int msaa = std::clamp(argc > 8 && argv[8][0] ? std::atoi(argv[8]) : 4, 0, 16);
  if (width < 16 || height < 16 || width > 7680 || height > 4320) {
    return fail("frame size " + std::to_string(width) + "x" + std::to_string(height) +
                " is not from 16x16 to 7680x4320");
  }
  if (device != "gl" && device != "software" && device != "auto") {
    return fail("device '" + device + "' is not gl, software or auto");
  }
  tozzimarSdlNeeds();

  std::string why;
  if (!chooseGl(device, width, height, msaa, &why)) {
    return fail("OpenGL device cannot be used: " + why);
  }
  const shell::FrameSize size = {width, height};
  // One sample per pixel: the policy steps samples only for the window's
  // OpenGL device; the page's takes its own from ?msaa.
  const shell::FrameChoice start = {
      size, asked > 0 ? asked : shell::threadsForFrame(size, shell::mostThreads(limits.cores)), 1};
  auto resizable = std::make_unique<ResizableContext>(makeContext, start);
  steppable = resizable.get();
  if (!drawingGl) startPolicy();
  context = std::move(resizable);
  gfx::install(context.get());

  setUpDevice(gfx::device(), gfx::kBaseWidth, gfx::kBaseHeight);
  std::string failedFile, error;
  if (!loadPictures(gfx::device(), "", &failedFile, &error)) {
    return fail("picture " + failedFile + " cannot be loaded: " + error);
  }
  setUpSceneObjects();
  buildTunnel();

  startClock();
  if (!startMusic(&error)) {
    stopMusic();
    return fail(error);
  }
  running = true;
  emscripten_set_main_loop(frame, 0, false);
  return 0;
}
