// shell: the presentation's one window, over SDL2, and the presenter that
// shows finished frames in it.
//
// `openDisplay` opens the display (createWindow does it too when it has not
// been done) so that the desktop's size is known before the window is made;
// the class name is the X11 window class of the windows it will show.
// A DISPLAY or WAYLAND_DISPLAY that names no answering server fails, naming
// the display and SDL's reason; with neither set it fails saying so.
//
// `createWindow` creates the window with the given caption and class name
// (the X11 window class, where the window system has such a name). Full
// screen, it covers the desktop at the desktop's size; otherwise it is a
// resizable window of the given size, shrunk to fit the desktop with its
// shape kept. It installs the event source of the message queue
// (messages.h): focus changes become ActivateApp and Activate, key presses
// KeyDown (key codes as in messages.h), the close button, Alt-F4 and SDL's
// quit request Close.
//
// `presentFrame` shows a frame of 0x00RRGGBB pixels in the largest 4:3 area
// of the window, centred, black around it: the frame's pixels stand for a 4:3
// picture whatever their count. The presenter is picked once, by
// `createPresenter`: where SDL's renderer runs on a hardware GPU, a streaming
// texture of the frame's own format that the GPU scales, presented with
// vsync; elsewhere (no GPU, a software OpenGL such as llvmpipe, the dummy
// driver) the window's own surface, the frame copied into it row by row (at
// the area's size) or stretched bilinearly on the CPU, no OpenGL in the way.
// Where vsync is not available it waits (shell::waitUntil) so as to hold 60
// frames a second (pacer.h).
//
// Failures return false and one line in `error`. Nothing is printed.
#pragma once

#include <cstdint>
#include <string>

struct SDL_Window;

namespace shell {

struct WindowDesc {
  const char* caption;
  const char* className;
  int width;  // the window's own size when not full screen
  int height;
  bool fullScreen;
  // The window may carry an OpenGL context: the OpenGL device's, or that of
  // SDL's renderer, which would otherwise make the window anew.
  bool opengl = false;
};

bool openDisplay(const char* className, std::string* error = nullptr);
bool createWindow(const WindowDesc& desc, std::string* error = nullptr);
bool windowOpen();
// The SDL window, for a device that draws into it itself (OpenGL); null
// without a window.
SDL_Window* sdlWindow();

// The desktop's size (valid after openDisplay or createWindow).
int desktopWidth();
int desktopHeight();
// The display's refresh rate in Hz; 60 where it is not known.
double refreshRate();
// The window's size in pixels (valid after createWindow).
void windowPixelSize(int* width, int* height);

// The presenter that shows frames; created after the window.
bool createPresenter(std::string* error = nullptr);
void presentFrame(const uint32_t* pixels, int width, int height);
// True while presents are paced by the display's vertical sync.
bool vsyncActive();
// Frames a second the presents are held to: the refresh rate with vsync,
// else the pace kept by waiting (60).
double presentRate();
// shell::preciseSeconds when the last frame had been handed over, before any
// wait for the display: the end of that frame's work.
double presentReadySeconds();
// Of the last present: the seconds spent putting the frame where the display
// takes it from (the copy or stretch into the window surface, the texture
// upload and draw), and the seconds the display took to take it (after any
// wait for the pace).
double presentCopySeconds();
double presentShowSeconds();
// What presents: "SDL renderer <name> (<GL renderer>)" or "window surface".
std::string presenterName();

// Closes the presenter and the window and shuts the display down. Also run by
// destroyWindow (messages.h).
void closeWindow();

}  // namespace shell
