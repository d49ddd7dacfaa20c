// Linked into every test program: SDL's dummy video and audio drivers unless
// the caller chose others, so that tests never need a display or a sound card;
// and, for the sanitizer build, the leak checker told to ignore what the
// OpenGL driver's own libraries leak (gl_driver.h keeps them mapped so that
// their leaks are named).
#include <cstdlib>

namespace {
struct DummyDrivers {
  DummyDrivers() {
    setenv("SDL_VIDEODRIVER", "dummy", 0);
    setenv("SDL_AUDIODRIVER", "dummy", 0);
  }
} dummyDrivers;
}  // namespace

extern "C" const char* __lsan_default_suppressions() {
  return "leak:_dri.so\n"
         "leak:libLLVM\n"
         "leak:libEGL_mesa\n"
         "leak:libgallium\n"
         "leak:libglapi\n";
}
