// Linked into every test program: SDL's dummy video and audio drivers unless
// the caller chose others, so that tests never need a display or a sound card.
#include <cstdlib>

namespace {
struct DummyDrivers {
  DummyDrivers() {
    setenv("SDL_VIDEODRIVER", "dummy", 0);
    setenv("SDL_AUDIODRIVER", "dummy", 0);
  }
} dummyDrivers;
}  // namespace
