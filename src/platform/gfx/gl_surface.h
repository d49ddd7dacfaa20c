// Where an OpenGL context of the OpenGL device lives: an OpenGL 3.3 core
// context (OpenGL ES 3.0 in the browser) and the means to make it current
// and to show what it drew. The
// device (gl_device.cpp) draws into framebuffers of its own and only asks a
// surface for these three things, so a headless context and a window's are
// the same to it.
//
//   createEglSurface(why)
//     An offscreen context through EGL (gl_egl_surface.cpp): Mesa's
//     surfaceless platform where it exists, else the default display with a
//     1 x 1 pbuffer. All surfaces of the process share one EGL display,
//     initialised by the first and terminated with the last (so that a new
//     one reads Mesa's environment again); they may be made and destroyed
//     on several threads. `swap` does nothing; the drawable is 0 x 0.
//   createSdlSurface(window, why)
//     A context for an SDL window made with SDL_WINDOW_OPENGL
//     (gl_sdl_surface.cpp), double-buffered, with vsync on (swap interval
//     1). `swap` shows the window's back buffer; the drawable is the
//     window's, read at each call.
//   createWebGlSurface(canvas, why)   (the web build only)
//     A WebGL2 context, OpenGL ES 3.0, for the page's canvas named by the
//     CSS selector `canvas` (gl_webgl_surface.cpp): single-sampled, without
//     alpha, depth or stencil of its own. `swap` does nothing (the browser
//     shows the canvas when the frame routine returns); the drawable is the
//     canvas's pixel size; `lost` says when the browser took the context
//     away (it stays lost: nothing drawn shows any more); `rendererName` is
//     the browser's unmasked renderer where it tells it.
//   All return the context made current, or null with one line in `why`
//   saying what failed (no EGL library or display, no OpenGL 3.3 core
//   context, a null window, ...); nothing is left behind then. Destroying a
//   surface destroys its context; the caller deletes its GL objects first.
#pragma once

#include <memory>
#include <string>

struct SDL_Window;

namespace gfx {

class GlSurface {
 public:
  virtual ~GlSurface() = default;
  // Makes the context current on the calling thread.
  virtual bool makeCurrent() = 0;
  // Shows the default framebuffer's contents.
  virtual void swap() {}
  // The drawable's size in pixels; 0 x 0 when there is none.
  virtual void drawableSize(int& w, int& h) {
    w = 0;
    h = 0;
  }
  // Whether the context was lost (a browser's WebGL); never on desktop.
  virtual bool lost() const { return false; }
  // The renderer, where GL_RENDERER does not name it; else "".
  virtual std::string rendererName() const { return {}; }
};

std::unique_ptr<GlSurface> createEglSurface(std::string* why);
std::unique_ptr<GlSurface> createSdlSurface(SDL_Window* window, std::string* why);
#if defined(__EMSCRIPTEN__)
std::unique_ptr<GlSurface> createWebGlSurface(const char* canvas, std::string* why);
#endif

}  // namespace gfx
