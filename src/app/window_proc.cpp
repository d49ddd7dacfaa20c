/*
 * Opens the main window and turns its messages into cursor changes, the appActive flag and quit
 * requests; fullScreen must be set before createMainWindow, which reads it.
 */
#include "app/window_proc.h"

#include "platform/shell/cursor.h"
#include "platform/shell/window.h"

int fullScreen = 0;
int appActive = 1;

bool createMainWindow(int width, int height, bool opengl, std::string* error) {
  // Set before creation, so that a message raised while the window opens already reaches
  // mainWindowProc.
  shell::setWindowProc(mainWindowProc);
  return shell::createWindow(
      {kWindowCaption, kWindowClassName, width, height, fullScreen == 1, opengl}, error);
}

intptr_t mainWindowProc(shell::MessageType message, uint32_t wParam, uint32_t lParam) {
  using shell::MessageType;
  switch (message) {
    case MessageType::Activate:
      if (fullScreen == 1) {
        if (wParam == shell::kActive) shell::showCursor(false);
        if (wParam == shell::kInactive) shell::showCursor(true);
      }
      break;
    case MessageType::ActivateApp:
      appActive = static_cast<int>(wParam);
      break;
    case MessageType::KeyDown:
      // Escape destroys nothing here: runPresentation releases the context, then closes the
      // window, after the loop.
      if (wParam == shell::kKeyEscape) shell::postQuitMessage(0);
      break;
    case MessageType::Destroy:
      shell::postQuitMessage(0);
      break;
    default:
      break;
  }
  return shell::defWindowProc(message, wParam, lParam);
}
