// shell: the mouse cursor's display counter.
//
// `showCursor(true)` adds one to the counter, `showCursor(false)` takes one
// away; the cursor is visible while the counter is 0 or more. The counter
// starts at 0 (visible) and is returned after each change. While a window
// exists the cursor over it follows the counter.
#pragma once

namespace shell {

int showCursor(bool show);
int cursorCounter();
// Back to 0 (tests).
void resetCursor();

}  // namespace shell
