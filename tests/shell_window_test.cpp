// The window over SDL's dummy video driver: SDL events become the
// presentation's messages, waiting returns on an event, destroying the
// window tells the window procedure, and presents without vsync are paced.
#include <SDL.h>
#include <gtest/gtest.h>

#include <vector>

#include "platform/shell/messages.h"
#include "platform/shell/window.h"

namespace {

using shell::Message;
using shell::MessageType;

std::vector<MessageType> procSeen;
intptr_t recordingProc(MessageType message, uint32_t wParam, uint32_t lParam) {
  procSeen.push_back(message);
  return shell::defWindowProc(message, wParam, lParam);
}

class WindowTest : public testing::Test {
 protected:
  void SetUp() override {
    shell::clearMessages();
    procSeen.clear();
    shell::setWindowProc(recordingProc);
    std::string error;
    ASSERT_TRUE(shell::createWindow({"Brvn Tozzimar", "BrelvanaTozzimar", 640, 480, true}, &error))
        << error;
    // Drop what creating the window queued (shown, focus, size events).
    Message m{};
    while (shell::peekMessage(m, true)) {
    }
  }
  void TearDown() override {
    shell::closeWindow();
    shell::clearMessages();
    shell::setWindowProc(nullptr);
  }

  static std::vector<Message> drain() {
    std::vector<Message> out;
    Message m{};
    while (shell::peekMessage(m, true)) out.push_back(m);
    return out;
  }
};

void pushWindowEvent(SDL_WindowEventID id) {
  SDL_Event e{};
  e.type = SDL_WINDOWEVENT;
  e.window.event = static_cast<Uint8>(id);
  SDL_PushEvent(&e);
}

void pushKey(SDL_Keycode key) {
  SDL_Event e{};
  e.type = SDL_KEYDOWN;
  e.key.keysym.sym = key;
  SDL_PushEvent(&e);
}

TEST_F(WindowTest, FullScreenAtTheDesktopSize) {
  EXPECT_TRUE(shell::windowOpen());
  EXPECT_GT(shell::desktopWidth(), 0);
  EXPECT_GT(shell::desktopHeight(), 0);
}

TEST_F(WindowTest, EventsBecomeMessages) {
  struct Case {
    const char* name;
    void (*push)();
    std::vector<std::pair<MessageType, uint32_t>> expected;
  };
  const Case cases[] = {
      {"escape", [] { pushKey(SDLK_ESCAPE); }, {{MessageType::KeyDown, 27}}},
      {"letter", [] { pushKey(SDLK_q); }, {{MessageType::KeyDown, 'Q'}}},
      {"digit", [] { pushKey(SDLK_7); }, {{MessageType::KeyDown, '7'}}},
      {"unmapped key", [] { pushKey(SDLK_F13); }, {}},
      {"focus gained",
       [] { pushWindowEvent(SDL_WINDOWEVENT_FOCUS_GAINED); },
       {{MessageType::ActivateApp, 1}, {MessageType::Activate, shell::kActive}}},
      {"focus lost",
       [] { pushWindowEvent(SDL_WINDOWEVENT_FOCUS_LOST); },
       {{MessageType::Activate, shell::kInactive}, {MessageType::ActivateApp, 0}}},
      {"close button or Alt-F4",
       [] { pushWindowEvent(SDL_WINDOWEVENT_CLOSE); },
       {{MessageType::Close, 0}}},
      {"quit request",
       [] {
         SDL_Event e{};
         e.type = SDL_QUIT;
         SDL_PushEvent(&e);
       },
       {{MessageType::Close, 0}}},
  };
  for (const Case& c : cases) {
    c.push();
    std::vector<Message> got = drain();
    ASSERT_EQ(got.size(), c.expected.size()) << c.name;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].type, c.expected[i].first) << c.name;
      EXPECT_EQ(got[i].wParam, c.expected[i].second) << c.name;
    }
  }
}

TEST_F(WindowTest, WaitReturnsOnceAnEventBecameAMessage) {
  pushWindowEvent(SDL_WINDOWEVENT_MOVED);  // stands for no message
  pushKey(SDLK_ESCAPE);
  shell::waitMessage();
  Message m{};
  ASSERT_TRUE(shell::peekMessage(m, true));
  EXPECT_EQ(m.type, MessageType::KeyDown);
}

TEST_F(WindowTest, CloseDestroysTheWindowAndTellsTheProcedure) {
  pushWindowEvent(SDL_WINDOWEVENT_CLOSE);
  Message m{};
  ASSERT_TRUE(shell::peekMessage(m, true));
  shell::dispatchMessage(m);
  EXPECT_FALSE(shell::windowOpen());
  std::vector<MessageType> expected = {MessageType::Close, MessageType::Destroy};
  EXPECT_EQ(procSeen, expected);
}

// The dummy driver's renderer claims vsync but presents at once: once that
// shows, presents are held to 60 a second, so ten of them cannot take less
// than nine frame intervals.
TEST_F(WindowTest, PresentsWithoutVsyncArePaced) {
  std::string error;
  ASSERT_TRUE(shell::createPresenter(&error)) << error;
  std::vector<uint32_t> frame(640 * 480, 0x336699);
  for (int i = 0; i < 31; ++i) shell::presentFrame(frame.data(), 640, 480);
  // A build whose software presents are themselves slower than a display
  // frame (the sanitizer build) cannot tell its renderer from a vsynced one.
  if (shell::vsyncActive()) GTEST_SKIP() << "presents too slow to show the missing vsync";
  uint64_t start = SDL_GetPerformanceCounter();
  for (int i = 0; i < 10; ++i) shell::presentFrame(frame.data(), 640, 480);
  double seconds = static_cast<double>(SDL_GetPerformanceCounter() - start) /
                   static_cast<double>(SDL_GetPerformanceFrequency());
  EXPECT_GE(seconds, 9.0 / 60.0 - 0.002);
}

}  // namespace
