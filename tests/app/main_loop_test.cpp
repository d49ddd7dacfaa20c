// The window procedure and the main loop, driven by a scripted message source
// and a fake clock.
#include <gtest/gtest.h>

#include <vector>

#include "app/main_loop.h"
#include "app/window_proc.h"
#include "platform/shell/clock.h"
#include "platform/shell/cursor.h"
#include "platform/shell/messages.h"

namespace {

using shell::Message;
using shell::MessageType;

struct ProcCase {
  const char* name;
  MessageType message;
  uint32_t wParam;
  int fullScreenValue;
  int cursorChange;
  int appActiveAfter;  // appActive starts at 1
  bool quitPosted;
};

// An empty message queue, the cursor counter at 0, and the presentation's window
// procedure on a window just created.
void freshWindow() {
  shell::clearMessages();
  shell::resetCursor();
  shell::setWindowProc(mainWindowProc);
  shell::setWindowCloser(nullptr);
  shell::windowCreated();
}

class WindowProcTest : public testing::TestWithParam<ProcCase> {
 protected:
  void SetUp() override {
    freshWindow();
    appActive = 1;
  }
};

TEST_P(WindowProcTest, Handles) {
  const ProcCase& c = GetParam();
  fullScreen = c.fullScreenValue;
  EXPECT_EQ(shell::dispatchMessage({c.message, c.wParam, 0}), 0);
  EXPECT_EQ(shell::cursorCounter(), c.cursorChange);
  EXPECT_EQ(appActive, c.appActiveAfter);
  Message m{};
  bool quit = false;
  while (shell::peekMessage(m, true)) quit |= m.type == MessageType::Quit && m.wParam == 0;
  EXPECT_EQ(quit, c.quitPosted);
}

INSTANTIATE_TEST_SUITE_P(
    Messages, WindowProcTest,
    testing::Values(
        ProcCase{"ActiveHidesCursor", MessageType::Activate, shell::kActive, 1, -1, 1, false},
        ProcCase{"InactiveShowsCursor", MessageType::Activate, shell::kInactive, 1, 1, 1, false},
        ProcCase{"ClickActiveLeavesCursor", MessageType::Activate, shell::kClickActive, 1, 0, 1,
                 false},
        ProcCase{"MinimisedFlagLeavesCursor", MessageType::Activate, 0x10001, 1, 0, 1, false},
        ProcCase{"WindowedLeavesCursor", MessageType::Activate, shell::kActive, 0, 0, 1, false},
        ProcCase{"WindowedInactiveLeavesCursor", MessageType::Activate, shell::kInactive, 0, 0, 1,
                 false},
        ProcCase{"AppLeft", MessageType::ActivateApp, 0, 1, 0, 0, false},
        ProcCase{"AppBack", MessageType::ActivateApp, 1, 1, 0, 1, false},
        ProcCase{"Escape", MessageType::KeyDown, shell::kKeyEscape, 1, 0, 1, true},
        ProcCase{"OtherKey", MessageType::KeyDown, 'A', 1, 0, 1, false},
        ProcCase{"Destroy", MessageType::Destroy, 0, 1, 0, 1, true},
        ProcCase{"CloseDestroysThenQuits", MessageType::Close, 0, 1, 0, 1, true}),
    [](const testing::TestParamInfo<ProcCase>& info) { return info.param.name; });

// --- The loop ---------------------------------------------------------------

uint32_t fakeNow = 0;
uint32_t fakeClock() {
  return fakeNow;
}

// The script: on the n-th call of the event source, post step n's messages
// (and advance the clock). Waits are counted.
struct Step {
  std::vector<Message> messages;
  uint32_t advanceMs;
};
std::vector<Step> script;
size_t scriptPos = 0;
int waits = 0;
std::vector<float> frames;

void scriptedSource(bool wait) {
  if (wait) ++waits;
  if (scriptPos >= script.size()) {
    if (wait) shell::postQuitMessage(7);  // never hang a test
    return;
  }
  const Step& step = script[scriptPos++];
  fakeNow += step.advanceMs;
  for (const Message& m : step.messages) shell::postMessage(m);
}

void recordFrame(float frameTime) {
  frames.push_back(frameTime);
}

class LoopTest : public testing::Test {
 protected:
  void SetUp() override {
    freshWindow();
    shell::setEventSource(scriptedSource);
    shell::setClock(fakeClock);
    fullScreen = 1;
    appActive = 1;
    script.clear();
    scriptPos = 0;
    waits = 0;
    frames.clear();
  }
  void TearDown() override {
    shell::setEventSource(nullptr);
    shell::setClock(nullptr);
    shell::clearMessages();
  }
};

TEST_F(LoopTest, FrameTimesComeFromTheClock) {
  fakeNow = 1234567;
  startClock();
  EXPECT_EQ(startTime, static_cast<float>(1234.567));
  script = {{{}, 16}, {{}, 17}, {{}, 1000}, {{{MessageType::KeyDown, shell::kKeyEscape, 0}}, 0}};
  EXPECT_EQ(runMainLoop(recordFrame), 0);
  // One frame per pass without a message, each at the clock's seconds since
  // startTime (computed in double, rounded to float).
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_FLOAT_EQ(frames[0], static_cast<float>(1234.583 - static_cast<double>(startTime)));
  EXPECT_FLOAT_EQ(frames[1], static_cast<float>(1234.600 - static_cast<double>(startTime)));
  EXPECT_FLOAT_EQ(frames[2], static_cast<float>(1235.600 - static_cast<double>(startTime)));
  EXPECT_EQ(waits, 0);
}

TEST_F(LoopTest, QuitEndsTheLoopAfterItIsDispatched) {
  // Messages after the quit are never taken; the quit's code is returned.
  fakeNow = 0;
  startClock();
  shell::postQuitMessage(3);
  shell::postMessage({MessageType::ActivateApp, 0, 0});
  EXPECT_EQ(runMainLoop(recordFrame), 3);
  EXPECT_TRUE(frames.empty());
  EXPECT_EQ(appActive, 1);
  Message m{};
  ASSERT_TRUE(shell::peekMessage(m, false));
  EXPECT_EQ(m.type, MessageType::ActivateApp);
}

TEST_F(LoopTest, WhileInactiveNoFrameIsDrawnAndTheLoopWaits) {
  fakeNow = 5000;
  startClock();
  script = {
      {{{MessageType::Activate, shell::kInactive, 0}, {MessageType::ActivateApp, 0, 0}}, 10},
      {{}, 100},  // peeked: nothing; inactive, so the loop waits
      {{}, 100},  // the wait: nothing yet (the source is asked again)
      {{{MessageType::ActivateApp, 1, 0}, {MessageType::Activate, shell::kActive, 0}}, 300},
      {{}, 16},
      {{{MessageType::Close, 0, 0}}, 0},
  };
  EXPECT_EQ(runMainLoop(recordFrame), 0);
  EXPECT_EQ(waits, 2);
  // The only frames: after the return, at the clock's time then (the clock
  // kept running while inactive).
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_FLOAT_EQ(frames[0], 0.526f);
  EXPECT_EQ(shell::cursorCounter(), 0);  // shown once, hidden once
}

TEST_F(LoopTest, CloseGoesThroughDestroyToQuit) {
  std::vector<MessageType> seen;
  static std::vector<MessageType>* log;
  log = &seen;
  shell::setWindowProc([](MessageType m, uint32_t w, uint32_t l) -> intptr_t {
    log->push_back(m);
    return mainWindowProc(m, w, l);
  });
  shell::postMessage({MessageType::Close, 0, 0});
  shell::postMessage({MessageType::Close, 0, 0});  // a second close finds no window
  EXPECT_EQ(runMainLoop(recordFrame), 0);
  std::vector<MessageType> expected = {MessageType::Close, MessageType::Destroy,
                                       MessageType::Close};
  EXPECT_EQ(seen, expected);
}

}  // namespace
