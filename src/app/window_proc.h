// The main window: its creation and its window procedure, the one place where
// user input is handled.
//
// mainWindowProc, for each message, before the default handling:
//   Activate      while fullScreen is 1: kActive hides the cursor one step
//                 (showCursor(false)), kInactive shows it one step; any other
//                 value (click-active) changes nothing
//   ActivateApp   appActive = wParam
//   KeyDown       Escape (27): postQuitMessage(0)
//   Destroy       postQuitMessage(0)
// then returns shell::defWindowProc's result. Closing the window therefore
// ends the program through the default handling: Close destroys the window,
// Destroy posts the quit message.
#pragma once

#include <cstdint>
#include <string>

#include "platform/shell/messages.h"

// 1 from the first action of start-up on; the cursor is hidden only while 1.
extern int fullScreen;
// The last ActivateApp wParam; frames are drawn only while non-zero. Starts 1.
extern int appActive;

inline constexpr const char* kWindowClassName = "BrelvanaTozzimar";
inline constexpr const char* kWindowCaption = "Brvn Tozzimar";

// Registers mainWindowProc and creates the window: full screen at the
// desktop's size while fullScreen is 1, else a resizable window of width x
// height; `opengl` when an OpenGL context will draw into it. False, with one
// line in `error`, when the display or the window cannot be opened.
bool createMainWindow(int width, int height, bool opengl, std::string* error = nullptr);

intptr_t mainWindowProc(shell::MessageType message, uint32_t wParam, uint32_t lParam);
