/*
 * Keeps a counter whose sign decides cursor visibility; without SDL video it still counts, and
 * only a later call applies it.
 */
#include "platform/shell/cursor.h"

#include <SDL.h>

namespace shell {

namespace {
int counter = 0;

void apply() {
  if (SDL_WasInit(SDL_INIT_VIDEO)) SDL_ShowCursor(counter >= 0 ? SDL_ENABLE : SDL_DISABLE);
}
}  // namespace

int showCursor(bool show) {
  counter += show ? 1 : -1;
  apply();
  return counter;
}

int cursorCounter() {
  return counter;
}

void resetCursor() {
  counter = 0;
  apply();
}

}  // namespace shell
