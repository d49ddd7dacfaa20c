// The window over SDL's dummy video driver: SDL events become the
// presentation's messages, waiting returns on an event, destroying the
// window tells the window procedure, presents without vsync are paced, and a
// frame fills the window's 4:3 area.
#include <SDL.h>
#include <gtest/gtest.h>

#include <vector>

#include "platform/shell/clock.h"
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

// A clock that only the waits move: every present's moment is known exactly.
double fakeNow = 0.0;
std::vector<double> waitsUntil;
double fakeClock() {
  return fakeNow;
}
void fakeWait(double until) {
  waitsUntil.push_back(until);
  if (until > fakeNow) fakeNow = until;
}

// The dummy driver has no GPU: frames go to the window's surface with no
// vsync, so presents are held to 60 a second from the first: eleven presents
// of frames that are ready at once span ten intervals exactly.
TEST_F(WindowTest, PresentsWithoutVsyncArePaced) {
  fakeNow = 100.0;
  waitsUntil.clear();
  shell::setPreciseClock(fakeClock, fakeWait);
  std::string error;
  ASSERT_TRUE(shell::createPresenter(&error)) << error;
  EXPECT_FALSE(shell::vsyncActive());
  EXPECT_EQ(shell::presenterName(), "window surface");
  EXPECT_EQ(shell::presentRate(), 60.0);
  std::vector<uint32_t> frame(640 * 480, 0x336699);
  std::vector<double> ready;
  for (int i = 0; i < 11; ++i) {
    shell::presentFrame(frame.data(), 640, 480);
    ready.push_back(shell::presentReadySeconds());
  }
  shell::setPreciseClock(nullptr, nullptr);
  EXPECT_EQ(ready.front(), 100.0);  // the first present does not wait
  ASSERT_EQ(waitsUntil.size(), 10u);
  for (size_t i = 0; i < waitsUntil.size(); ++i)
    EXPECT_NEAR(waitsUntil[i], 100.0 + (i + 1) / 60.0, 1e-9) << i;
  EXPECT_NEAR(fakeNow, 100.0 + 10 / 60.0, 1e-9);
}

// What a present leaves in the window: the frame in the largest 4:3 area,
// centred, black around it; at the area's size pixel for pixel, smaller
// frames stretched to fill it.
TEST_F(WindowTest, FramesFillTheFourByThreeAreaOfTheWindow) {
  shell::closeWindow();
  std::string error;
  ASSERT_TRUE(shell::createWindow({"Brvn Tozzimar", "BrelvanaTozzimar", 800, 450, false}, &error))
      << error;
  ASSERT_TRUE(shell::createPresenter(&error)) << error;
  SDL_Surface* surface = SDL_GetWindowSurface(shell::sdlWindow());
  ASSERT_NE(surface, nullptr);
  ASSERT_EQ(surface->w, 800);
  ASSERT_EQ(surface->h, 450);
  auto at = [&](int x, int y) {
    return static_cast<const uint32_t*>(surface->pixels)[y * surface->pitch / 4 + x] & 0xFFFFFF;
  };
  // The area is 600 x 450 from x = 100.
  std::vector<uint32_t> full(600 * 450);
  for (int y = 0; y < 450; ++y)
    for (int x = 0; x < 600; ++x) full[y * 600 + x] = static_cast<uint32_t>(x << 12 | y);
  shell::presentFrame(full.data(), 600, 450);
  for (int y = 0; y < 450; y += 7) {
    EXPECT_EQ(at(99, y), 0u) << y;
    EXPECT_EQ(at(700, y), 0u) << y;
    for (int x = 0; x < 600; x += 13) ASSERT_EQ(at(100 + x, y), full[y * 600 + x]) << x << "," << y;
  }
  EXPECT_EQ(at(100, 0), full[0]);
  EXPECT_EQ(at(699, 449), full.back());

  // A quarter-size frame of four flat quadrants covers the same area.
  std::vector<uint32_t> small(150 * 112);
  for (int y = 0; y < 112; ++y)
    for (int x = 0; x < 150; ++x)
      small[y * 150 + x] = (x < 75 ? 0xFF0000 : 0x00FF00) | (y < 56 ? 0 : 0xFF);
  shell::presentFrame(small.data(), 150, 112);
  EXPECT_EQ(at(99, 225), 0u);
  EXPECT_EQ(at(700, 225), 0u);
  EXPECT_EQ(at(110, 10), 0xFF0000u);
  EXPECT_EQ(at(690, 10), 0x00FF00u);
  EXPECT_EQ(at(110, 440), 0xFF00FFu);
  EXPECT_EQ(at(690, 440), 0x00FFFFu);
}

}  // namespace
