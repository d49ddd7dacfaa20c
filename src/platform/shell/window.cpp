#include "platform/shell/window.h"

#include <SDL.h>

#include <cstdlib>

#include "platform/shell/cursor.h"
#include "platform/shell/messages.h"
#include "platform/shell/quiet_stderr.h"

namespace shell {

namespace {

struct WindowState {
  SDL_Window* window = nullptr;
  SDL_Renderer* renderer = nullptr;
  SDL_Texture* texture = nullptr;
  int textureWidth = 0;
  int textureHeight = 0;
  int desktopWidth = 0;
  int desktopHeight = 0;
  bool vsync = false;
  // Pacing: performance-counter time at which the next present may happen.
  uint64_t nextPresent = 0;
  uint64_t frameTicks = 0;
  // Vsync check: presents counted and when the count began.
  int presentsTimed = 0;
  uint64_t timingStart = 0;
  double refreshRate = 60.0;
};

WindowState& state() {
  static WindowState s;
  return s;
}

constexpr int kVsyncCheckFrames = 30;
constexpr double kPacedFrameRate = 60.0;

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

}  // namespace

bool createWindow(const WindowDesc& desc, std::string* error) {
  WindowState& s = state();
  // SDL takes the X11 window class from the environment when the display
  // opens.
  setenv("SDL_VIDEO_X11_WMCLASS", desc.className, 1);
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
    setError(error, "display cannot be opened: no display (DISPLAY and WAYLAND_DISPLAY are unset)");
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    return false;
  }
  SDL_DisplayMode mode{};
  if (SDL_GetDesktopDisplayMode(0, &mode) == 0) {
    s.desktopWidth = mode.w;
    s.desktopHeight = mode.h;
  } else {
    s.desktopWidth = desc.width;
    s.desktopHeight = desc.height;
  }
  Uint32 flags = SDL_WINDOW_SHOWN;
  int width = desc.width;
  int height = desc.height;
  if (desc.fullScreen) {
    flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
    width = s.desktopWidth;
    height = s.desktopHeight;
  }
  s.window = SDL_CreateWindow(desc.caption, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width,
                              height, flags);
  if (!s.window) {
    setError(error, std::string("window cannot be created: ") + SDL_GetError());
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    return false;
  }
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

int desktopWidth() {
  return state().desktopWidth;
}

int desktopHeight() {
  return state().desktopHeight;
}

bool createPresenter(std::string* error) {
  WindowState& s = state();
  if (!s.window) {
    setError(error, "display cannot be used: no window");
    return false;
  }
  SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "linear");
  s.renderer = SDL_CreateRenderer(s.window, -1, SDL_RENDERER_PRESENTVSYNC);
  if (!s.renderer) s.renderer = SDL_CreateRenderer(s.window, -1, 0);
  if (!s.renderer) {
    setError(error, std::string("display cannot be drawn to: ") + SDL_GetError());
    return false;
  }
  SDL_RendererInfo info{};
  SDL_GetRendererInfo(s.renderer, &info);
  s.vsync = (info.flags & SDL_RENDERER_PRESENTVSYNC) != 0;
  SDL_DisplayMode mode{};
  s.refreshRate = 60.0;
  if (SDL_GetWindowDisplayMode(s.window, &mode) == 0 && mode.refresh_rate > 0)
    s.refreshRate = mode.refresh_rate;
  s.frameTicks =
      static_cast<uint64_t>(static_cast<double>(SDL_GetPerformanceFrequency()) / kPacedFrameRate);
  s.nextPresent = 0;
  s.presentsTimed = 0;
  SDL_SetRenderDrawColor(s.renderer, 0, 0, 0, 255);
  SDL_RenderClear(s.renderer);
  SDL_RenderPresent(s.renderer);
  return true;
}

bool vsyncActive() {
  return state().vsync;
}

void presentFrame(const uint32_t* pixels, int width, int height) {
  WindowState& s = state();
  if (!s.renderer) return;
  if (!s.texture || s.textureWidth != width || s.textureHeight != height) {
    if (s.texture) SDL_DestroyTexture(s.texture);
    s.texture = SDL_CreateTexture(s.renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING,
                                  width, height);
    if (!s.texture) return;
    SDL_SetTextureBlendMode(s.texture, SDL_BLENDMODE_NONE);
    s.textureWidth = width;
    s.textureHeight = height;
    // The frame keeps its shape: SDL scales it to fit and fills the rest black.
    SDL_RenderSetLogicalSize(s.renderer, width, height);
  }
  SDL_UpdateTexture(s.texture, nullptr, pixels, width * static_cast<int>(sizeof(uint32_t)));
  SDL_RenderClear(s.renderer);
  SDL_RenderCopy(s.renderer, s.texture, nullptr, nullptr);

  if (!s.vsync) {
    uint64_t now = SDL_GetPerformanceCounter();
    if (s.nextPresent > now) {
      uint64_t waitMs = (s.nextPresent - now) * 1000 / SDL_GetPerformanceFrequency();
      if (waitMs > 0) SDL_Delay(static_cast<Uint32>(waitMs));
      while (SDL_GetPerformanceCounter() < s.nextPresent) {
      }
      s.nextPresent += s.frameTicks;
    } else {
      // Late (or the first frame): pace from now rather than catch up.
      s.nextPresent = now + s.frameTicks;
    }
  }
  SDL_RenderPresent(s.renderer);

  if (s.vsync && s.presentsTimed <= kVsyncCheckFrames) {
    // A renderer may claim vsync and still return at once (no compositor, a
    // virtual display): if the first presents come clearly faster than the
    // display refreshes, pace them ourselves from then on.
    uint64_t now = SDL_GetPerformanceCounter();
    if (s.presentsTimed == 0) s.timingStart = now;
    if (s.presentsTimed == kVsyncCheckFrames) {
      double seconds = static_cast<double>(now - s.timingStart) /
                       static_cast<double>(SDL_GetPerformanceFrequency());
      if (seconds < kVsyncCheckFrames * 0.75 / s.refreshRate) s.vsync = false;
    }
    ++s.presentsTimed;
  }
}

void closeWindow() {
  WindowState& s = state();
  if (s.texture) SDL_DestroyTexture(s.texture);
  if (s.renderer) SDL_DestroyRenderer(s.renderer);
  if (s.window) SDL_DestroyWindow(s.window);
  bool hadWindow = s.window != nullptr;
  s.texture = nullptr;
  s.renderer = nullptr;
  s.window = nullptr;
  s.textureWidth = s.textureHeight = 0;
  if (hadWindow) {
    setEventSource(nullptr);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
  }
}

}  // namespace shell
