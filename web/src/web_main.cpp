// tozzimar in the browser: the presentation's start-up and frame loop for
// Emscripten, where the browser owns the loop (one frame per animation
// frame) and the page (web/page/page.js) has put the content into the file
// system before main runs. Frames go to the canvas with putImageData; the
// music plays through SDL's Web Audio output, whose callback raises the sync
// counter as on the native program.
//
// main(argv): [1] "software" (the only device of the web build), [2] width,
// [3] height of the frame, the canvas's pixel size, [4] "fixed" when the
// size was asked for, else "page": the frame then steps down while the
// frames cannot keep up, by the native presentation's rule (frame_size.h),
// and the canvas follows; [5] the threads the page may use (the build with
// threads only). It starts what the native start-up starts, in the same
// order (device state, pictures, scene objects, tunnel, clock, music with
// its syncs), then hands the frame routine to the browser. Failures call the
// page's tozzimarFailed(line). The show ends as the native one does (the
// director's quit message after the last sync, the music's end) and on
// tozzimarEnd (Escape); the page is then told by tozzimarEnded().
#include <SDL.h>
#include <emscripten.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "app/frame_size.h"
#include "app/main_loop.h"
#include "app/music.h"
#include "app/resizable_context.h"
#include "director/director.h"
#include "director/sync_counter.h"
#include "effects/tunnel.h"
#include "patch/scene_setup.h"
#include "platform/audio/music_player.h"
#include "platform/gfx/software_device.h"
#include "platform/shell/messages.h"
#include "render/device_state.h"

namespace {

std::unique_ptr<gfx::Context> context;
// The context in front of the software device when its frame may step down
// (the page's own size, not one asked for), as the native presentation
// steps: the same meter and rule, for a display of kRefreshRate.
ResizableContext* steppable = nullptr;
constexpr double kRefreshRate = 60.0;
FrameMeter meter(10, 60, 1.0);
// Threads the rasterizer may use: the page's hardwareConcurrency in the build
// with threads (no more than its pool of workers), else one.
int availableThreads = 1;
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

void endShow() {
  if (!running) return;
  running = false;
  emscripten_cancel_main_loop();
  stopMusic();
  tellPage("tozzimarEnded", std::to_string(framesDrawn));
}

void frame() {
  shell::Message message{};
  while (shell::peekMessage(message, true)) {
    if (message.type == shell::MessageType::Quit) {
      endShow();
      return;
    }
  }
  if (audio::musicEnded()) {
    endShow();
    return;
  }
  if (held) return;
  lastFrameTime = clockFrameTime();
  lastFrameCounter = SyncCounter.load(std::memory_order_relaxed);
  const double start = emscripten_get_now();
  directFrame(lastFrameTime);
  const double work = emscripten_get_now() - start;
  workMilliseconds += work;
  ++framesDrawn;
  if (!steppable || !meter.add(work * 0.001)) return;
  const FrameSize next = chooseFrameSize(steppable->size(), meter.window(), kRefreshRate);
  if (next == steppable->size()) return;
  steppable->resize(next);
  meter.restart();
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

int main(int argc, char** argv) {
  const int width = argc > 3 ? std::atoi(argv[2]) : 640;
  const int height = argc > 3 ? std::atoi(argv[3]) : 480;
  const bool fixedSize = argc > 4 && std::string(argv[4]) == "fixed";
#if defined(__EMSCRIPTEN_PTHREADS__)
  availableThreads = std::clamp(argc > 5 ? std::atoi(argv[5]) : 1, 1, TOZZIMAR_WEB_MAX_THREADS);
#endif
  if (width < 16 || height < 16 || width > 7680 || height > 4320) {
    return fail("frame size " + std::to_string(width) + "x" + std::to_string(height) +
                " is not from 16x16 to 7680x4320");
  }
  tozzimarSdlNeeds();

  auto resizable = std::make_unique<ResizableContext>(
      [](FrameSize size) {
        auto software = std::make_unique<gfx::SoftwareContext>(
            size.width, size.height, threadsForFrame(size, availableThreads));
        software->setPresenter(presentToCanvas);
        return std::unique_ptr<gfx::Context>(std::move(software));
      },
      FrameSize{width, height});
  if (!fixedSize) steppable = resizable.get();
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
