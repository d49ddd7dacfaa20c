#include "platform/shell/messages.h"

#include <deque>

namespace shell {

namespace {
std::deque<Message>& queue() {
  static std::deque<Message> messages;
  return messages;
}
}  // namespace

void postQuitMessage(int exitCode) {
  queue().push_back({MessageType::Quit, static_cast<uint32_t>(exitCode), 0});
}

bool peekMessage(Message& out, bool remove) {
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

}  // namespace shell
