// The OpenGL device's headless surface: an OpenGL 3.3 core context through
// EGL with no window (gl_surface.h says what it offers).
#include <dlfcn.h>
#include <epoxy/egl.h>

#include <cstdio>
#include <mutex>

#include "platform/gfx/gl_surface.h"

namespace gfx {

namespace {

// Turns the failure just met into one line of text. eglGetError returns the calling thread's last
// error and resets it, so this must run directly after the failing call. A call that succeeds but
// finds nothing reads as success: eglChooseConfig with no match gives "(EGL error 0x3000)".
std::string eglErrorText(const char* what) {
  char buffer[96];
  std::snprintf(buffer, sizeof buffer, "%s (EGL error 0x%04X)", what,
                static_cast<unsigned>(eglGetError()));
  return buffer;
}

// One EGL display for all headless contexts of the process, terminated when
// the last one goes (so that a new one reads Mesa's environment again).
// Contexts may be made and destroyed on several threads.
struct EglDisplayRef {
  EGLDisplay display = EGL_NO_DISPLAY;
  // True when the display came from Mesa's surfaceless platform. It decides later whether the
  // config must support pbuffers and whether a context may go without one.
  bool surfaceless = false;
  int users = 0;
};
EglDisplayRef eglDisplayRef;
// Guards every field of eglDisplayRef, and is held through initialising and terminating, so no
// thread sees a half-opened display.
std::mutex eglDisplayMutex;

// Counts the caller in only on success; a false return leaves the count at 0 and needs no release.
// Each true must be paired with one releaseEglDisplay.
bool acquireEglDisplay(std::string* why) {
  std::lock_guard<std::mutex> lock(eglDisplayMutex);
  if (eglDisplayRef.users > 0) {
    ++eglDisplayRef.users;
    return true;
  }
  // libepoxy ends the process when it cannot load libEGL: look first.
  void* library = dlopen("libEGL.so.1", RTLD_LAZY | RTLD_LOCAL);
  if (!library) {
    *why = "EGL is not installed (libEGL.so.1 cannot be loaded)";
    return false;
  }
  // The handle was only a probe; libepoxy opens the library itself.
  dlclose(library);
  EGLDisplay display = EGL_NO_DISPLAY;
  bool surfaceless = false;
  // Client extensions are asked for with EGL_NO_DISPLAY because no display exists yet. Both are
  // needed: one defines the surfaceless platform, the other supplies eglGetPlatformDisplayEXT.
  if (epoxy_has_egl_extension(EGL_NO_DISPLAY, "EGL_MESA_platform_surfaceless") &&
      epoxy_has_egl_extension(EGL_NO_DISPLAY, "EGL_EXT_platform_base")) {
    display = eglGetPlatformDisplayEXT(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    surfaceless = display != EGL_NO_DISPLAY;
  }
  EGLint major = 0, minor = 0;
  // A surfaceless display that will not initialise is no error yet: clearing both values sends
  // control on to the default display below.
  if (display != EGL_NO_DISPLAY && !eglInitialize(display, &major, &minor)) {
    display = EGL_NO_DISPLAY;
    surfaceless = false;
  }
  if (display == EGL_NO_DISPLAY) {
    display = eglGetDisplay(EGL_DEFAULT_DISPLAY);
    if (display == EGL_NO_DISPLAY || !eglInitialize(display, &major, &minor)) {
      *why = eglErrorText("no EGL display");
      return false;
    }
  }
  eglDisplayRef = {display, surfaceless, 1};
  return true;
}

// The display is terminated when the count falls from 1 to 0. With two contexts alive, the first
// release only brings it to 1.
void releaseEglDisplay() {
  std::lock_guard<std::mutex> lock(eglDisplayMutex);
  if (eglDisplayRef.users == 0) return;
  if (--eglDisplayRef.users == 0) {
    eglTerminate(eglDisplayRef.display);
    eglReleaseThread();
    eglDisplayRef.display = EGL_NO_DISPLAY;
  }
}

class EglSurface : public GlSurface {
 public:
  // Also cleans up after a create that stopped halfway, hence the test of each member. The context
  // is unbound first, since EGL puts off destroying one that is still current. The display goes
  // last because the other calls need it initialised.
  ~EglSurface() override {
    if (context_ != EGL_NO_CONTEXT) {
      eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
      eglDestroyContext(display_, context_);
    }
    if (pbuffer_ != EGL_NO_SURFACE) eglDestroySurface(display_, pbuffer_);
    if (acquired_) releaseEglDisplay();
  }

  bool create(std::string* why) {
    if (!acquireEglDisplay(why)) return false;
    // Set before anything else can fail, so that the destructor gives the reference back on every
    // later error.
    acquired_ = true;
    bool surfaceless = false;
    {
      // The copies stay valid after the lock is dropped: this surface's own reference keeps the
      // display from being terminated.
      std::lock_guard<std::mutex> lock(eglDisplayMutex);
      display_ = eglDisplayRef.display;
      surfaceless = eglDisplayRef.surfaceless;
    }
    // The bound API is per thread and starts as OpenGL ES, so this must come before
    // eglCreateContext.
    if (!eglBindAPI(EGL_OPENGL_API)) {
      *why = eglErrorText("EGL offers no desktop OpenGL");
      return false;
    }
    // A surface type of 0 asks for no kind of surface, so it rules out no config. The colour sizes
    // are minimums, not exact values.
    const EGLint configAttributes[] = {EGL_SURFACE_TYPE,
                                       surfaceless ? 0 : EGL_PBUFFER_BIT,
                                       EGL_RENDERABLE_TYPE,
                                       EGL_OPENGL_BIT,
                                       EGL_RED_SIZE,
                                       8,
                                       EGL_GREEN_SIZE,
                                       8,
                                       EGL_BLUE_SIZE,
                                       8,
                                       EGL_NONE};
    EGLConfig config = nullptr;
    EGLint configs = 0;
    if (!eglChooseConfig(display_, configAttributes, &config, 1, &configs) || configs < 1) {
      *why = eglErrorText("no EGL configuration for OpenGL");
      return false;
    }
    const EGLint contextAttributes[] = {EGL_CONTEXT_MAJOR_VERSION,
                                        3,
                                        EGL_CONTEXT_MINOR_VERSION,
                                        3,
                                        EGL_CONTEXT_OPENGL_PROFILE_MASK,
                                        EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
                                        EGL_NONE};
    context_ = eglCreateContext(display_, config, EGL_NO_CONTEXT, contextAttributes);
    if (context_ == EGL_NO_CONTEXT) {
      *why = eglErrorText("no OpenGL 3.3 core context");
      return false;
    }
    // Without the surfaceless context extension, eglMakeCurrent refuses a context that has no
    // surface. One pixel is enough, as frames are drawn into framebuffer objects.
    if (!surfaceless || !epoxy_has_egl_extension(display_, "EGL_KHR_surfaceless_context")) {
      const EGLint pbufferAttributes[] = {EGL_WIDTH, 1, EGL_HEIGHT, 1, EGL_NONE};
      pbuffer_ = eglCreatePbufferSurface(display_, config, pbufferAttributes);
      if (pbuffer_ == EGL_NO_SURFACE) {
        *why = eglErrorText("no EGL pbuffer");
        return false;
      }
    }
    if (!makeCurrent()) {
      *why = eglErrorText("cannot make the OpenGL context current");
      return false;
    }
    return true;
  }

  // With no pbuffer made, pbuffer_ is EGL_NO_SURFACE and the context is bound without a surface.
  bool makeCurrent() override {
    return eglMakeCurrent(display_, pbuffer_, pbuffer_, context_) == EGL_TRUE;
  }

 private:
  bool acquired_ = false;
  EGLDisplay display_ = EGL_NO_DISPLAY;
  EGLContext context_ = EGL_NO_CONTEXT;
  EGLSurface pbuffer_ = EGL_NO_SURFACE;
};

}  // namespace

// On failure the unique_ptr destroys the partly made surface, which undoes what create had done.
// On success the context is current on the calling thread.
std::unique_ptr<GlSurface> createEglSurface(std::string* why) {
  auto surface = std::make_unique<EglSurface>();
  if (!surface->create(why)) return nullptr;
  return surface;
}

}  // namespace gfx
