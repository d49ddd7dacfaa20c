#include "platform/shell/clock.h"

#include <SDL.h>

namespace shell {

namespace {
ClockFunction installedClock = nullptr;
}

uint32_t tickCount() {
  if (installedClock) return installedClock();
  return SDL_GetTicks();
}

void setClock(ClockFunction clock) {
  installedClock = clock;
}

}  // namespace shell
