#include "platform/shell/window.h"

#include <SDL.h>
#include <dlfcn.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/gfx/gl_device.h"
#include "platform/shell/clock.h"
#include "platform/shell/cursor.h"
#include "platform/shell/messages.h"
#include "platform/shell/pacer.h"
#include "platform/shell/quiet_stderr.h"
#include "platform/shell/stretch.h"

namespace shell {

namespace {

// Shows the window surface's frames on a thread of its own, so that the
// display's taking of a frame (on X11 the server's copy of the shared image,
// waited for with a round trip) overlaps the drawing of the next one. The
// surface is the frame's until the show is done: `finish` waits for that,
// and whoever writes the surface or changes the window calls it first. Only
// where Xlib is made thread-safe under SDL (the x11 video driver).
class SurfaceShower {
 public:
  void start(SDL_Window* window) {
    stop();
    window_ = window;
    stopping_ = false;
    thread_ = std::thread([this] { loop(); });
  }
  bool running() const { return thread_.joinable(); }

  // Shows `area` (the whole surface when `whole`) once preciseSeconds has
  // reached `at`; returns at once.
  void show(double at, const SDL_Rect& area, bool whole) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      at_ = at;
      area_ = area;
      whole_ = whole;
      pending_ = true;
    }
    wake_.notify_one();
  }
  void finish() {
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [this] { return !pending_; });
  }
  void stop() {
    if (!thread_.joinable()) return;
    finish();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_one();
    thread_.join();
  }
  // Seconds the last completed show took, after its wait.
  double showSeconds() const { return showSeconds_.load(std::memory_order_relaxed); }

 private:
  void loop() {
    // Named, so that tools tell it from the rasterizer's threads.
    pthread_setname_np(pthread_self(), "present");
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return pending_ || stopping_; });
      if (stopping_) return;
      const double at = at_;
      SDL_Rect area = area_;
      const bool whole = whole_;
      lock.unlock();
      if (at > preciseSeconds()) waitUntil(at);
      const double start = preciseSeconds();
      if (whole) {
        SDL_UpdateWindowSurface(window_);
      } else {
        SDL_UpdateWindowSurfaceRects(window_, &area, 1);
      }
      showSeconds_.store(preciseSeconds() - start, std::memory_order_relaxed);
      lock.lock();
      pending_ = false;
      done_.notify_all();
    }
  }

  SDL_Window* window_ = nullptr;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  bool pending_ = false;
  bool stopping_ = false;
  double at_ = 0.0;
  SDL_Rect area_{};
  bool whole_ = false;
  std::atomic<double> showSeconds_{0.0};
};

struct WindowState {
  bool displayOpen = false;
  SDL_Window* window = nullptr;
  int desktopWidth = 0;
  int desktopHeight = 0;
  double refreshRate = 60.0;
  // The renderer presenter (a hardware GPU), or none: the window surface.
  SDL_Renderer* renderer = nullptr;
  SDL_Texture* texture = nullptr;
  std::string rendererName;
  int textureWidth = 0;
  int textureHeight = 0;
  bool presenting = false;
  // The window surface presenter: the surface whose bars are painted, the
  // stretch onto it, and the source frame wrapped as a surface for SDL's
  // converting stretch (a surface of another format).
  SDL_Surface* paintedSurface = nullptr;
  SDL_Rect paintedArea{};
  SDL_Surface* source = nullptr;
  BilinearStretch stretch;
  PresentPacer pacer;
  double readySeconds = 0.0;
  double copyStart = 0.0;
  double copySeconds = 0.0;
  double showSeconds = 0.0;
  // Never destroyed: when the X server goes away, Xlib's error handler
  // calls exit() on whichever thread noticed, and static destructors run
  // while the shower may be stuck inside Xlib; joining it then would hang the
  // exit. closeWindow stops it on every orderly way out.
  SurfaceShower& shower = *new SurfaceShower;
};

WindowState& state() {
  static WindowState s;
  return s;
}

constexpr double kPacedFrameRate = 60.0;

// The largest 4:3 rectangle of a width x height area, centred.
SDL_Rect fourByThree(int width, int height) {
  int w = std::min(width, height * 4 / 3);
  int h = std::min(height, w * 3 / 4);
  return {(width - w) / 2, (height - h) / 2, w, h};
}

uint32_t keyCode(SDL_Keycode key) {
  if (key >= SDLK_a && key <= SDLK_z) return static_cast<uint32_t>(key - SDLK_a + 'A');
  if (key >= SDLK_0 && key <= SDLK_9) return static_cast<uint32_t>(key);
  switch (key) {
    case SDLK_ESCAPE:
      return kKeyEscape;
    case SDLK_RETURN:
    case SDLK_KP_ENTER:
      return kKeyReturn;
    case SDLK_SPACE:
      return kKeySpace;
    case SDLK_TAB:
      return kKeyTab;
    case SDLK_BACKSPACE:
      return kKeyBack;
    default:
      return 0;
  }
}

// Posts the messages an SDL event stands for; false when it stands for none.
bool translate(const SDL_Event& e) {
  switch (e.type) {
    case SDL_WINDOWEVENT:
      switch (e.window.event) {
        case SDL_WINDOWEVENT_FOCUS_GAINED:
          // The application is told first, then the window.
          postMessage({MessageType::ActivateApp, 1, 0});
          postMessage({MessageType::Activate, kActive, 0});
          return true;
        case SDL_WINDOWEVENT_FOCUS_LOST:
          postMessage({MessageType::Activate, kInactive, 0});
          postMessage({MessageType::ActivateApp, 0, 0});
          return true;
        case SDL_WINDOWEVENT_CLOSE:
          postMessage({MessageType::Close, 0, 0});
          return true;
        default:
          return false;
      }
    case SDL_QUIT:
      if (!state().window) return false;
      postMessage({MessageType::Close, 0, 0});
      return true;
    case SDL_KEYDOWN: {
      uint32_t code = keyCode(e.key.keysym.sym);
      if (code == 0) return false;
      postMessage({MessageType::KeyDown, code, e.key.repeat ? 1u : 0u});
      return true;
    }
    default:
      return false;
  }
}

void sdlEventSource(bool wait) {
  SDL_Event e;
  bool posted = false;
  while (SDL_PollEvent(&e)) posted |= translate(e);
  while (wait && !posted && SDL_WaitEvent(&e)) {
    posted |= translate(e);
    while (SDL_PollEvent(&e)) posted |= translate(e);
  }
}

void setError(std::string* error, const std::string& text) {
  if (error) *error = text;
}

// Why SDL found no display though one is named: SDL falls back to drawing
// nowhere and keeps its reason to itself, so ask the named back end again.
std::string noDisplayReason() {
  const char* x11 = SDL_getenv("DISPLAY");
  const char* wayland = SDL_getenv("WAYLAND_DISPLAY");
  auto tryDriver = [](const char* driver) {
    std::string why;
    QuietStderr quiet;
    if (SDL_VideoInit(driver) != 0) {
      why = SDL_GetError();
    } else {
      SDL_VideoQuit();
    }
    return why;
  };
  std::string reason;
  if (x11 && *x11) {
    std::string why = tryDriver("x11");
    reason = std::string("no X server answers at DISPLAY=") + x11;
    if (!why.empty()) reason += " (SDL: " + why + ")";
  }
  if (wayland && *wayland) {
    std::string why = tryDriver("wayland");
    if (!reason.empty()) reason += "; ";
    reason += std::string("no Wayland compositor answers at WAYLAND_DISPLAY=") + wayland;
    if (!why.empty()) reason += " (SDL: " + why + ")";
  }
  if (reason.empty()) reason = "no display (DISPLAY and WAYLAND_DISPLAY are unset)";
  return reason;
}

// A lost X connection ends the program at once with one line and exit code
// 1. Xlib's own handler calls exit() on whichever thread noticed (the
// presenting thread, too), and the static destructors would then run under
// the threads still drawing. Xlib comes with SDL's x11 driver; its handler
// is set through the loaded library, so nothing links against it.
int lostDisplay(void*) {
  static const char kLine[] = "tozzimar: the connection to the X server was lost\n";
  ssize_t written = write(STDERR_FILENO, kLine, sizeof kLine - 1);
  (void)written;
  _exit(1);
}

void endOnLostDisplay() {
  using Handler = int (*)(void*);
  using SetHandler = Handler (*)(Handler);
  auto set = reinterpret_cast<SetHandler>(dlsym(RTLD_DEFAULT, "XSetIOErrorHandler"));
  if (set) set(lostDisplay);
}

}  // namespace

bool openDisplay(const char* className, std::string* error) {
  WindowState& s = state();
  if (s.displayOpen) return true;
  // SDL takes the X11 window class from the environment when the display
  // opens.
  setenv("SDL_VIDEO_X11_WMCLASS", className, 1);
  {
    QuietStderr quiet;
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
      setError(error, std::string("display cannot be opened: ") + SDL_GetError());
      return false;
    }
  }
  // Without a display SDL falls back to drawing nowhere; that is only wanted
  // when asked for by name (tests name the dummy driver).
  const char* driver = SDL_GetCurrentVideoDriver();
  const char* asked = SDL_getenv("SDL_VIDEODRIVER");
  if (driver && (!asked || !*asked) &&
      (SDL_strcmp(driver, "offscreen") == 0 || SDL_strcmp(driver, "dummy") == 0)) {
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    setError(error, "display cannot be opened: " + noDisplayReason());
    return false;
  }
  SDL_DisplayMode mode{};
  if (SDL_GetDesktopDisplayMode(0, &mode) == 0) {
    s.desktopWidth = mode.w;
    s.desktopHeight = mode.h;
    s.refreshRate = mode.refresh_rate > 0 ? mode.refresh_rate : 60.0;
  } else {
    s.desktopWidth = 640;
    s.desktopHeight = 480;
    s.refreshRate = 60.0;
  }
  if (driver && SDL_strcmp(driver, "x11") == 0) endOnLostDisplay();
  s.displayOpen = true;
  return true;
}

bool createWindow(const WindowDesc& desc, std::string* error) {
  WindowState& s = state();
  if (!openDisplay(desc.className, error)) return false;
  Uint32 flags = SDL_WINDOW_SHOWN;
  if (desc.opengl) flags |= SDL_WINDOW_OPENGL;
  int width = desc.width;
  int height = desc.height;
  if (desc.fullScreen) {
    flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
    width = s.desktopWidth;
    height = s.desktopHeight;
  } else {
    flags |= SDL_WINDOW_RESIZABLE;
    // A window larger than the desktop would be cut off: shrink it, shape kept.
    double fit = std::min({1.0, 0.9 * s.desktopWidth / std::max(width, 1),
                           0.9 * s.desktopHeight / std::max(height, 1)});
    width = std::max(1, static_cast<int>(width * fit));
    height = std::max(1, static_cast<int>(height * fit));
  }
  s.window = SDL_CreateWindow(desc.caption, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width,
                              height, flags);
  if (!s.window) {
    setError(error, std::string("window cannot be created: ") + SDL_GetError());
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    s.displayOpen = false;
    return false;
  }
  SDL_DisplayMode mode{};
  if (SDL_GetWindowDisplayMode(s.window, &mode) == 0 && mode.refresh_rate > 0)
    s.refreshRate = mode.refresh_rate;
  setEventSource(sdlEventSource);
  setWindowCloser(closeWindow);
  windowCreated();
  // The cursor follows the display counter from now on.
  SDL_ShowCursor(cursorCounter() >= 0 ? SDL_ENABLE : SDL_DISABLE);
  return true;
}

bool windowOpen() {
  return state().window != nullptr;
}

SDL_Window* sdlWindow() {
  return state().window;
}

int desktopWidth() {
  return state().desktopWidth;
}

int desktopHeight() {
  return state().desktopHeight;
}

double refreshRate() {
  return state().refreshRate;
}

void windowPixelSize(int* width, int* height) {
  *width = *height = 0;
  if (state().window) SDL_GetWindowSizeInPixels(state().window, width, height);
}

namespace {

// SDL's renderer where it draws on a GPU, with the GL renderer string; null
// (and nothing left behind) where it would draw on the CPU.
SDL_Renderer* hardwareRenderer(SDL_Window* window, std::string* name) {
  SDL_Renderer* renderer;
  {
    // SDL's OpenGL renderer recreates the window (a new X window, under the
    // window system's feet) when the window was made without OpenGL or other
    // context attributes are set (an OpenGL device tried before): callers
    // make the window for OpenGL, and the attributes go back to SDL's own.
    SDL_GL_ResetAttributes();
    QuietStderr quiet;
    renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_ACCELERATED | SDL_RENDERER_PRESENTVSYNC);
  }
  if (!renderer) return nullptr;
  SDL_RendererInfo info{};
  SDL_GetRendererInfo(renderer, &info);
  const char* glRenderer = nullptr;
  if (info.name && std::strncmp(info.name, "opengl", 6) == 0) {
    // The renderer's context is current once it is created.
    using GetString = const unsigned char* (*)(unsigned int);
    auto getString = reinterpret_cast<GetString>(SDL_GL_GetProcAddress("glGetString"));
    constexpr unsigned int kGlRenderer = 0x1F01;
    if (getString) glRenderer = reinterpret_cast<const char*>(getString(kGlRenderer));
  }
  if ((info.flags & SDL_RENDERER_ACCELERATED) == 0 || !glRenderer ||
      !gfx::glRendererIsHardware(glRenderer)) {
    SDL_DestroyRenderer(renderer);
    return nullptr;
  }
  *name = std::string(info.name) + " (" + glRenderer + ")";
  return renderer;
}

}  // namespace

bool createPresenter(std::string* error) {
  WindowState& s = state();
  if (!s.window) {
    setError(error, "display cannot be used: no window");
    return false;
  }
  s.presenting = false;
  SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "linear");
  s.renderer = hardwareRenderer(s.window, &s.rendererName);
  if (s.renderer) {
    SDL_RendererInfo info{};
    SDL_GetRendererInfo(s.renderer, &info);
    s.pacer =
        PresentPacer((info.flags & SDL_RENDERER_PRESENTVSYNC) != 0, s.refreshRate, kPacedFrameRate);
    SDL_SetRenderDrawColor(s.renderer, 0, 0, 0, 255);
    SDL_RenderClear(s.renderer);
    SDL_RenderPresent(s.renderer);
  } else {
    // The window's own surface, shown without OpenGL (SDL would otherwise put
    // a renderer behind it, which on a CPU-only OpenGL costs more than the
    // copy it saves).
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    SDL_Surface* surface = SDL_GetWindowSurface(s.window);
    if (!surface) {
      setError(error, std::string("display cannot be drawn to: ") + SDL_GetError());
      return false;
    }
    SDL_FillRect(surface, nullptr, 0);
    SDL_UpdateWindowSurface(s.window);
    s.paintedSurface = nullptr;
    s.pacer = PresentPacer(false, s.refreshRate, kPacedFrameRate);
    const char* driver = SDL_GetCurrentVideoDriver();
    if (driver && std::strcmp(driver, "x11") == 0) s.shower.start(s.window);
  }
  s.presenting = true;
  return true;
}

bool vsyncActive() {
  return state().pacer.vsync();
}

double presentRate() {
  return vsyncActive() ? state().refreshRate : kPacedFrameRate;
}

double presentReadySeconds() {
  return state().readySeconds;
}

double presentCopySeconds() {
  return state().copySeconds;
}

double presentShowSeconds() {
  const WindowState& s = state();
  return s.shower.running() ? s.shower.showSeconds() : s.showSeconds;
}

std::string presenterName() {
  const WindowState& s = state();
  if (s.renderer) return "SDL renderer " + s.rendererName;
  return "window surface";
}

namespace {

// Waits as the pacer says, then shows the frame with `show`.
template <typename Show>
void pacedPresent(WindowState& s, Show show) {
  s.readySeconds = preciseSeconds();
  s.copySeconds = s.readySeconds - s.copyStart;
  double at = s.pacer.presentAt(s.readySeconds);
  double shown = s.readySeconds;
  if (at > shown) {
    waitUntil(at);
    shown = preciseSeconds();
  }
  show();
  const double done = preciseSeconds();
  s.showSeconds = done - shown;
  s.pacer.presented(done);
}

void presentWithRenderer(WindowState& s, const uint32_t* pixels, int width, int height) {
  if (!s.texture || s.textureWidth != width || s.textureHeight != height) {
    if (s.texture) SDL_DestroyTexture(s.texture);
    // 0x00RRGGBB is SDL's RGB888: uploaded as it is, no conversion.
    s.texture = SDL_CreateTexture(s.renderer, SDL_PIXELFORMAT_RGB888, SDL_TEXTUREACCESS_STREAMING,
                                  width, height);
    if (!s.texture) return;
    SDL_SetTextureBlendMode(s.texture, SDL_BLENDMODE_NONE);
    s.textureWidth = width;
    s.textureHeight = height;
  }
  SDL_UpdateTexture(s.texture, nullptr, pixels, width * static_cast<int>(sizeof(uint32_t)));
  int outputWidth = 0, outputHeight = 0;
  SDL_GetRendererOutputSize(s.renderer, &outputWidth, &outputHeight);
  SDL_Rect area = fourByThree(outputWidth, outputHeight);
  SDL_RenderClear(s.renderer);
  SDL_RenderCopy(s.renderer, s.texture, nullptr, &area);
  pacedPresent(s, [&] { SDL_RenderPresent(s.renderer); });
}

void presentToSurface(WindowState& s, const uint32_t* pixels, int width, int height) {
  // The last frame's show must be done before the surface is touched.
  s.shower.finish();
  SDL_Surface* surface = SDL_GetWindowSurface(s.window);
  if (!surface) return;
  SDL_Rect area = fourByThree(surface->w, surface->h);
  // The bars are painted once per surface (a resized window has a new one).
  bool repaint = surface != s.paintedSurface || area.w != s.paintedArea.w ||
                 area.h != s.paintedArea.h || area.x != s.paintedArea.x;
  if (repaint) {
    SDL_FillRect(surface, nullptr, 0);
    s.paintedSurface = surface;
    s.paintedArea = area;
  }
  const Uint32 format = surface->format->format;
  const bool sameFormat = format == SDL_PIXELFORMAT_RGB888 || format == SDL_PIXELFORMAT_ARGB8888;
  if (sameFormat && width == area.w && height == area.h) {
    // The frame at the area's own size: one copy, row by row.
    for (int y = 0; y < height; ++y) {
      std::memcpy(
          static_cast<uint8_t*>(surface->pixels) + (area.y + y) * surface->pitch + area.x * 4,
          pixels + static_cast<size_t>(y) * width, static_cast<size_t>(width) * 4);
    }
  } else if (sameFormat) {
    s.stretch.run(pixels, width, height,
                  static_cast<uint32_t*>(surface->pixels) + area.y * (surface->pitch / 4) + area.x,
                  surface->pitch / 4, area.w, area.h);
  } else {
    // A window surface of another pixel format: SDL converts as it scales.
    if (!s.source || s.source->pixels != pixels || s.source->w != width || s.source->h != height) {
      if (s.source) SDL_FreeSurface(s.source);
      s.source = SDL_CreateRGBSurfaceWithFormatFrom(const_cast<uint32_t*>(pixels), width, height,
                                                    32, width * 4, SDL_PIXELFORMAT_RGB888);
      if (!s.source) return;
    }
    SDL_Rect target = area;
    SDL_BlitScaled(s.source, nullptr, surface, &target);
  }
  if (s.shower.running()) {
    // The show goes to the shower at the frame's time; this thread keeps the
    // same pace (the next frame begins when this one is due on the display,
    // as it would after a show here) without waiting for the display.
    s.readySeconds = preciseSeconds();
    s.copySeconds = s.readySeconds - s.copyStart;
    const double at = s.pacer.presentAt(s.readySeconds);
    s.shower.show(at, area, repaint);
    if (at > s.readySeconds) waitUntil(at);
    return;
  }
  pacedPresent(s, [&] {
    if (repaint) {
      SDL_UpdateWindowSurface(s.window);
    } else {
      SDL_UpdateWindowSurfaceRects(s.window, &area, 1);
    }
  });
}

}  // namespace

void presentFrame(const uint32_t* pixels, int width, int height) {
  WindowState& s = state();
  if (!s.window || !s.presenting) return;
  s.copyStart = preciseSeconds();
  if (s.renderer) {
    presentWithRenderer(s, pixels, width, height);
  } else {
    presentToSurface(s, pixels, width, height);
  }
}

void closeWindow() {
  WindowState& s = state();
  s.shower.stop();
  if (s.source) SDL_FreeSurface(s.source);
  if (s.texture) SDL_DestroyTexture(s.texture);
  if (s.renderer) SDL_DestroyRenderer(s.renderer);
  if (s.window) SDL_DestroyWindow(s.window);
  bool hadWindow = s.window != nullptr;
  s.source = nullptr;
  s.texture = nullptr;
  s.renderer = nullptr;
  s.window = nullptr;
  s.paintedSurface = nullptr;
  s.presenting = false;
  s.textureWidth = s.textureHeight = 0;
  if (hadWindow) setEventSource(nullptr);
  if (s.displayOpen) {
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    s.displayOpen = false;
  }
}

}  // namespace shell
