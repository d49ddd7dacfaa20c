/*
 * Keeps the presentation clock and alternates between messages and drawing. Each waiting message
 * is handled before the next frame is drawn, and startClock sets the zero point that
 * clockFrameTime subtracts.
 */
#include "app/main_loop.h"

#include "app/window_proc.h"
#include "platform/shell/clock.h"
#include "platform/shell/messages.h"

float startTime = 0.0f;

void startClock() {
  startTime = static_cast<float>(static_cast<double>(shell::tickCount()) * 0.001);
}

float clockFrameTime() {
  return static_cast<float>(static_cast<double>(shell::tickCount()) * 0.001 -
                            static_cast<double>(startTime));
}

int runMainLoop(void (*drawFrame)(float frameTime)) {
  shell::Message message{};
  while (true) {
    if (shell::peekMessage(message, true)) {
      shell::translateMessage(message);
      shell::dispatchMessage(message);
      if (message.type == shell::MessageType::Quit) break;
    } else if (appActive != 0) {
      drawFrame(clockFrameTime());
    } else {
      // Blocks until a message arrives, so an inactive program does not spin.
      shell::waitMessage();
    }
  }
  return static_cast<int>(message.wParam);
}
