// shell: the presentation's one window, over SDL2, and the presenter that
// shows finished frames in it.
//
// `createWindow` opens the display and creates the window with the given
// caption and class name (the X11 window class, where the window system has
// such a name). Full screen, it covers the desktop at the desktop's size;
// otherwise it is a window of the frame's size. It installs the event source
// of the message queue (messages.h): focus changes become ActivateApp and
// Activate, key presses KeyDown (key codes as in messages.h), the close
// button, Alt-F4 and SDL's quit request Close.
//
// `presentFrame` shows a frame of 0x00RRGGBB pixels scaled to fit the window
// with its shape kept (black bars), with vsync. Where vsync is not available
// it waits so as to hold 60 frames a second: when the renderer has none, from
// the first frame; when it claims vsync but its first 30 presents come a
// third faster than the display refreshes, from then on.
//
// Failures return false and one line in `error`. Nothing is printed.
#pragma once

#include <cstdint>
#include <string>

namespace shell {

struct WindowDesc {
  const char* caption;
  const char* className;
  int width;  // the frame's size: the window's own size when not full screen
  int height;
  bool fullScreen;
};

bool createWindow(const WindowDesc& desc, std::string* error = nullptr);
bool windowOpen();

// The desktop's size (valid after createWindow).
int desktopWidth();
int desktopHeight();

// The renderer that presents frames; created after the window.
bool createPresenter(std::string* error = nullptr);
void presentFrame(const uint32_t* pixels, int width, int height);
// True while presents are paced by the display's vertical sync.
bool vsyncActive();

// Closes the presenter and the window and shuts the display down. Also run by
// destroyWindow (messages.h).
void closeWindow();

}  // namespace shell
