// shell: the message queue the presentation's loop and window procedure read.
//
// Window-system events become a small set of messages; the queue offers peek
// (with removal), translate, dispatch, wait and post-quit, so that the loop
// reads as a classic message loop:
//
//   while (true) {
//     if (shell::peekMessage(m, true)) {
//       shell::translateMessage(m);
//       shell::dispatchMessage(m);
//       if (m.type == shell::MessageType::Quit) break;
//     } else { ... draw, or shell::waitMessage() ... }
//   }
//
// Messages come from the event source: the window (window.h) installs one
// that turns SDL events into messages; tests install a scripted one. The
// source is asked for new messages by every peek that finds the queue empty
// (without waiting) and by `waitMessage` (waiting until it has one).
//
// Dispatch calls the registered window procedure with every message except
// Quit, which belongs to no window. The procedure ends with
// `defWindowProc`, whose default handling of Close destroys the window: the
// procedure then receives Destroy at once, before the destroy returns.
#pragma once

#include <cstdint>

namespace shell {

enum class MessageType : uint32_t {
  Activate,     // wParam: kInactive, kActive or kClickActive
  ActivateApp,  // wParam: 1 the application became active, 0 it was left
  KeyDown,      // wParam: key code (27 = Escape)
  Close,        // the user asks to close the window (the close button, Alt-F4)
  Destroy,      // the window is being destroyed
  Quit,         // wParam: exit code
};

struct Message {
  MessageType type;
  uint32_t wParam;
  uint32_t lParam;
};

inline constexpr uint32_t kInactive = 0;
inline constexpr uint32_t kActive = 1;
inline constexpr uint32_t kClickActive = 2;

// Key codes (the window-system-neutral virtual keys): letters and digits are
// their upper-case ASCII codes.
inline constexpr uint32_t kKeyBack = 8;
inline constexpr uint32_t kKeyTab = 9;
inline constexpr uint32_t kKeyReturn = 13;
inline constexpr uint32_t kKeyEscape = 27;
inline constexpr uint32_t kKeySpace = 32;

// Queues a Quit message (once per call; the loop ends when it retrieves one).
void postQuitMessage(int exitCode);

// Takes the next queued message, if any (removing it when `remove`).
bool peekMessage(Message& out, bool remove);

// Posts a message to the back of the queue (event sources and tests).
void postMessage(const Message& message);

// Drops every queued message (tests).
void clearMessages();

// Turns key messages into character messages where a window system has them;
// here there are none, so it returns false and changes nothing.
bool translateMessage(const Message& message);

// Hands a message to the window procedure (nothing for Quit) and returns its
// result; 0 when no procedure is registered.
intptr_t dispatchMessage(const Message& message);

// Returns once a message is queued, asking the event source to wait for one
// (again and again until it posts one). Returns at once without a source.
void waitMessage();

// The window procedure: handles a message, then returns defWindowProc's
// result for it.
using WindowProc = intptr_t (*)(MessageType message, uint32_t wParam, uint32_t lParam);
void setWindowProc(WindowProc proc);

// Default handling: Close destroys the window (the procedure receives
// Destroy; the window, if one exists, is closed); everything else is
// ignored. Returns 0.
intptr_t defWindowProc(MessageType message, uint32_t wParam, uint32_t lParam);

// Sends Destroy to the window procedure, then closes the window (window.h),
// once: later calls do nothing until a window is created again.
void destroyWindow();

// The event source: called with wait = false to post whatever is pending,
// and with wait = true to block until it has posted at least one message.
// Null restores the default: no events (a wait then returns at once).
using EventSource = void (*)(bool wait);
void setEventSource(EventSource source);

// Called by destroyWindow after the window procedure saw Destroy; the window
// layer installs its closing routine here.
using WindowCloser = void (*)();
void setWindowCloser(WindowCloser closer);
// Re-arms destroyWindow for a new window.
void windowCreated();

}  // namespace shell
