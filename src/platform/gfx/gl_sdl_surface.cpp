// The OpenGL device's window surface: an OpenGL 3.3 core context for an SDL
// window (gl_surface.h says what it offers).
#include <SDL.h>

#include "platform/gfx/gl_surface.h"

namespace gfx {

namespace {

// Owns the context but not the window, which must outlive it: the destructor still uses the window
// to unbind.
class SdlSurface : public GlSurface {
 public:
  explicit SdlSurface(SDL_Window* window) : window_(window) {}
  ~SdlSurface() override {
    if (context_) {
      SDL_GL_MakeCurrent(window_, nullptr);
      SDL_GL_DeleteContext(context_);
    }
  }

  bool create(std::string* why) {
    if (!window_) {
      *why = "no window for the OpenGL context";
      return false;
    }
    // SDL reads these attributes when it creates the context, so they must be set before that
    // call.
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    context_ = SDL_GL_CreateContext(window_);
    if (!context_) {
      *why = std::string("no OpenGL 3.3 core context: ") + SDL_GetError();
      return false;
    }
    if (!makeCurrent()) {
      *why = std::string("cannot make the OpenGL context current: ") + SDL_GetError();
      return false;
    }
    // Asks for swaps in step with the display's refresh. The interval belongs to the current
    // context, hence its place after makeCurrent; the result is ignored, so a refusal does not
    // fail create.
    SDL_GL_SetSwapInterval(1);
    return true;
  }

  bool makeCurrent() override { return SDL_GL_MakeCurrent(window_, context_) == 0; }
  void swap() override { SDL_GL_SwapWindow(window_); }
  // The size is in pixels, which on a high-DPI display can exceed the window's size in screen
  // units.
  void drawableSize(int& w, int& h) override { SDL_GL_GetDrawableSize(window_, &w, &h); }

 private:
  SDL_Window* window_;
  SDL_GLContext context_ = nullptr;
};

}  // namespace

// A failed create returns null with the reason in `why`, and the destructor deletes any context
// already made.
std::unique_ptr<GlSurface> createSdlSurface(SDL_Window* window, std::string* why) {
  auto surface = std::make_unique<SdlSurface>(window);
  if (!surface->create(why)) return nullptr;
  return surface;
}

}  // namespace gfx
