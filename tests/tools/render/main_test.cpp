// tozzimar-render as a user runs it: usage, refused arguments, a missing
// picture, and frames written as PNG.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/png_picture.h"
#include "support/run_program.h"

namespace {

namespace fs = std::filesystem;

const std::string kTool = TOZZIMAR_BIN_DIR "/tools/tozzimar-render";

ProgramRun render(const fs::path& dir, const std::string& args) {
  return runProgram(kTool, dir, {}, 300, args);
}

int lineCount(const std::string& text) {
  int lines = 0;
  for (char c : text) lines += c == '\n';
  return lines;
}

fs::path contentCopy(const std::string& name) {
  const fs::path dir = freshDirectory(name);
  copyFiles(TOZZIMAR_CONTENT_DIR, dir);
  return dir;
}

TEST(RenderTool, HelpGoesToStdout) {
  const ProgramRun run = render(freshDirectory("render-help"), "--help");
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.out.rfind("Usage: tozzimar-render", 0), 0u) << run.out;
  EXPECT_NE(run.out.find("--schedule FILE"), std::string::npos);
  EXPECT_EQ(run.err, "");
}

TEST(RenderTool, BadArgumentsEndWithOneLineAndStatusTwo) {
  struct Case {
    const char* args;
    const char* message;
  };
  const Case cases[] = {
      {"", "nothing to draw"},
      {"--bogus --at 1", "unknown option '--bogus'"},
      {"--at", "--at needs a value"},
      {"--at 1,x", "--at '1,x': 'x' is not a time from 0 to 86400 seconds"},
      {"--scale 9 --at 1", "--scale '9': not a whole number from 1 to 4"},
      {"--fps -3 --at 1", "--fps '-3': not a frame rate"},
      {"--from 2 --to 1", "--from is after --to"},
      {"--scene 70", "--scene '70': not a scene from 0 to 61"},
      {"--at 500", "--at 500: the presentation ends at "},
      {"--schedule missing.txt --at 1", "missing.txt: cannot open the schedule"},
      // Every number is range-checked: nothing overflows, nothing loops.
      {"--at 1e18", "--at '1e18': not a time from 0 to 86400 seconds"},
      {"--at nan", "--at 'nan': not a time from 0 to 86400 seconds"},
      {"--from 0 --to 86401", "--to '86401': not a time from 0 to 86400 seconds"},
      {"--schedule . --at 1", ".: the schedule is not a regular file"},
      {"--fps 1234567890123456789012345678901234567890123",
       "--fps '1234567890123456789012345678901234567890...': not a frame rate"},
  };
  const fs::path dir = freshDirectory("render-bad");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const ProgramRun run =
        render(dir, std::string("--content ") + shellQuote(TOZZIMAR_CONTENT_DIR) + " " + c.args);
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(lineCount(run.err), 1) << run.err;
    EXPECT_EQ(run.err.rfind("tozzimar-render: ", 0), 0u) << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
  }
}

TEST(RenderTool, MissingPictureIsNamed) {
  for (const char* file : {"lay1.bmp", "scritta03.bmp", "sfondo06.bmp"}) {
    SCOPED_TRACE(file);
    const fs::path dir = contentCopy("render-missing");
    fs::remove(dir / file);
    const ProgramRun run = render(dir, "--content . --at 0 --out out");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(lineCount(run.err), 1) << run.err;
    EXPECT_NE(run.err.find(file), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(dir / "out" / "frame-000000.png"));
  }
}

TEST(RenderTool, WritesChosenFrames) {
  const fs::path dir = freshDirectory("render-frames");
  const std::string content = std::string("--content ") + shellQuote(TOZZIMAR_CONTENT_DIR);
  ProgramRun run = render(dir, content + " --at 0.5,1 --out shots");
  ASSERT_EQ(run.exitCode, 0) << run.err;
  for (const char* name : {"shots/frame-000030.png", "shots/frame-000060.png"}) {
    Picture picture;
    ASSERT_TRUE(readPng(dir / name, picture)) << name;
    EXPECT_EQ(picture.width, 640);
    EXPECT_EQ(picture.height, 480);
    EXPECT_GT(picture.litPixels(), 640 * 480 / 10) << name;  // the sheets and the credit
  }

  run = render(dir, content + " --at 0 --scale 2 --out big/f##.png");
  ASSERT_EQ(run.exitCode, 0) << run.err;
  Picture big;
  ASSERT_TRUE(readPng(dir / "big/f00.png", big));
  EXPECT_EQ(big.width, 1280);
  EXPECT_EQ(big.height, 960);
}

// A schedule time far past a day ends at once with one line naming it (it
// once overflowed a frame count and looped); a line of garbage is quoted
// short.
TEST(RenderTool, AbsurdSchedulesEndAtOnce) {
  const fs::path dir = freshDirectory("render-absurd");
  {
    std::ofstream(dir / "far.txt") << "1e308\n";
    std::ofstream(dir / "garbage.txt") << "1\n" << std::string(1000000, 'x') << "\n";
  }
  const std::string content = std::string("--content ") + shellQuote(TOZZIMAR_CONTENT_DIR);
  struct Case {
    const char* args;
    const char* message;
  };
  const Case cases[] = {
      {" --schedule far.txt --scene all", "far.txt:1: time 1e308 is past 24 hours"},
      {" --schedule garbage.txt --at 1", "garbage.txt:2: not a time in seconds: 'xxx"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const ProgramRun run = runProgram(kTool, dir, {}, 20, content + c.args);
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(lineCount(run.err), 1) << run.err.substr(0, 200);
    EXPECT_LT(run.err.size(), 200u);
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err.substr(0, 200);
  }
}

// A quick schedule: the counter rises every 0.1 s, so scene 31 (the tunnel)
// starts at 3.1 s and the presentation ends at 6.1 s.
TEST(RenderTool, FollowsASchedule) {
  const fs::path dir = freshDirectory("render-schedule");
  {
    std::ofstream schedule(dir / "quick.txt");
    schedule << "# every 0.1 s\n";
    for (int k = 1; k <= 61; ++k) schedule << k * 0.1 << "\n";
  }
  const std::string content = std::string("--content ") + shellQuote(TOZZIMAR_CONTENT_DIR);
  ProgramRun run = render(dir, content + " --schedule quick.txt --fps 30 --scene 31 --out s");
  ASSERT_EQ(run.exitCode, 0) << run.err;
  Picture tunnel;
  ASSERT_TRUE(readPng(dir / "s/scene-31-start.png", tunnel));
  EXPECT_GT(tunnel.litPixels(), 640 * 480 / 2);
  // The scene lasts 0.1 s: its "1 s" frame is its last, 3 frames in.
  EXPECT_NE(run.err.find("scene-31-1s.png (frame 95,"), std::string::npos) << run.err;

  run = render(dir, content + " --schedule quick.txt --at 7");
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_NE(run.err.find("the presentation ends at 6.100 s"), std::string::npos) << run.err;
}

}  // namespace
