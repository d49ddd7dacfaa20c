/*
 * Holds one process-wide queue and the installed callbacks. Peeking or waiting on an empty queue
 * calls the event source, which adds messages with `postMessage`; dispatching hands them to the
 * window procedure, whose default Close handling leads to `destroyWindow`.
 */
#include "platform/shell/messages.h"

#include <deque>

namespace shell {

namespace {

std::deque<Message>& queue() {
  // Built on first use, so posting works even during static initialization.
  static std::deque<Message> messages;
  return messages;
}

WindowProc windowProc = nullptr;
EventSource eventSource = nullptr;
WindowCloser windowCloser = nullptr;
bool windowAlive = true;

}  // namespace

void postQuitMessage(int exitCode) {
  queue().push_back({MessageType::Quit, static_cast<uint32_t>(exitCode), 0});
}

bool peekMessage(Message& out, bool remove) {
  if (queue().empty() && eventSource) eventSource(false);
  // Checked again because the source may have posted nothing.
  if (queue().empty()) return false;
  out = queue().front();
  if (remove) queue().pop_front();
  return true;
}

void postMessage(const Message& message) {
  queue().push_back(message);
}

void clearMessages() {
  queue().clear();
}

bool translateMessage(const Message& /*message*/) {
  return false;
}

intptr_t dispatchMessage(const Message& message) {
  if (message.type == MessageType::Quit || !windowProc) return 0;
  return windowProc(message.type, message.wParam, message.lParam);
}

void waitMessage() {
  while (queue().empty() && eventSource) eventSource(true);
}

void setWindowProc(WindowProc proc) {
  windowProc = proc;
}

intptr_t defWindowProc(MessageType message, uint32_t /*wParam*/, uint32_t /*lParam*/) {
  if (message == MessageType::Close) destroyWindow();
  return 0;
}

void destroyWindow() {
  if (!windowAlive) return;
  // Cleared before the callbacks, so a nested call from the Destroy handler or the closer returns
  // at once.
  windowAlive = false;
  if (windowProc) windowProc(MessageType::Destroy, 0, 0);
  if (windowCloser) windowCloser();
}

void setEventSource(EventSource source) {
  eventSource = source;
}

void setWindowCloser(WindowCloser closer) {
  windowCloser = closer;
}

void windowCreated() {
  windowAlive = true;
}

}  // namespace shell
