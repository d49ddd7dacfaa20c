// shell: the message queue the presentation's loop and window procedure read.
//
// Window-system events become a small set of messages; the queue offers peek
// (with removal), wait and post-quit, so that the loop reads as a classic
// message loop.
#pragma once

#include <cstdint>

namespace shell {

enum class MessageType : uint32_t {
  Activate,     // wParam: 0 inactive, 1 active, 2 click-active
  ActivateApp,  // wParam: 1 the application became active, 0 it was left
  KeyDown,      // wParam: key code (27 = Escape)
  Close,
  Destroy,
  Quit,  // wParam: exit code
};

struct Message {
  MessageType type;
  uint32_t wParam;
  uint32_t lParam;
};

inline constexpr uint32_t kKeyEscape = 27;

// Queues a Quit message (once per call; the loop ends when it retrieves one).
void postQuitMessage(int exitCode);

// Takes the next queued message, if any (removing it when `remove`).
bool peekMessage(Message& out, bool remove);

// Posts a message to the queue (the event source and tests use this).
void postMessage(const Message& message);

// Drops every queued message (tests).
void clearMessages();

}  // namespace shell
