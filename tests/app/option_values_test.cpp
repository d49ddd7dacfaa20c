// The option values both programs read by one rule: sizes, threads, devices,
// as a table; and both programs refusing the same sizes with one line.
#include <gtest/gtest.h>

#include <string>

#include "app/option_values.h"
#include "support/run_program.h"

namespace {

constexpr SizeLimits kLimits = {16, 16, 7680, 4320};

TEST(OptionValues, SizesFollowOneRule) {
  struct Case {
    const char* text;
    int width, height;  // 0 x 0: refused
    const char* reason;
  };
  const Case cases[] = {
      {"640x480", 640, 480, ""},
      {"16x16", 16, 16, ""},
      {"7680x4320", 7680, 4320, ""},
      {"0640x0480", 640, 480, ""},  // digits are digits
      {"640X480", 0, 0, "not a size WxH"},
      {"+640x480", 0, 0, "not a size WxH"},
      {"640x+480", 0, 0, "not a size WxH"},
      {"-640x480", 0, 0, "not a size WxH"},
      {" 640x480", 0, 0, "not a size WxH"},
      {"640x480 ", 0, 0, "not a size WxH"},
      {"640 x480", 0, 0, "not a size WxH"},
      {"640x", 0, 0, "not a size WxH"},
      {"x480", 0, 0, "not a size WxH"},
      {"640", 0, 0, "not a size WxH"},
      {"", 0, 0, "not a size WxH"},
      {"640x480x2", 0, 0, "not a size WxH"},
      {"6.4e2x480", 0, 0, "not a size WxH"},
      {"99999999999999999999x480", 0, 0, "not a size WxH"},
      {"1921x1080", 0, 0, "must be even"},
      {"1920x1081", 0, 0, "must be even"},
      {"14x16", 0, 0, "not from 16x16 to 7680x4320"},
      {"7682x4320", 0, 0, "not from 16x16 to 7680x4320"},
      {"0x0", 0, 0, "not from 16x16"},
  };
  for (const Case& c : cases) {
    SizeValue size{-1, -1};
    const std::string why = parseSize(c.text, kLimits, &size);
    if (c.width > 0) {
      EXPECT_EQ(why, "") << c.text;
      EXPECT_EQ(size.width, c.width) << c.text;
      EXPECT_EQ(size.height, c.height) << c.text;
    } else {
      EXPECT_NE(why.find(c.reason), std::string::npos) << c.text << ": " << why;
      EXPECT_EQ(size.width, -1) << c.text << ": left alone";
    }
  }
}

TEST(OptionValues, ThreadsAndDevices) {
  struct Case {
    const char* text;
    int expected;  // 0: refused
  };
  for (const Case& c : {Case{"1", 1}, Case{"64", 64}, Case{"65", 0}, Case{"0", 0}, Case{"-1", 0},
                        Case{"+4", 0}, Case{"4 ", 0}, Case{"four", 0}, Case{"", 0}}) {
    int n = 0;
    const std::string why = parseThreads(c.text, 64, &n);
    EXPECT_EQ(why.empty(), c.expected > 0) << c.text << ": " << why;
    EXPECT_EQ(n, c.expected) << c.text;
  }
  DeviceName device = DeviceName::Software;
  EXPECT_EQ(parseDevice("gl", &device), "");
  EXPECT_EQ(device, DeviceName::Gl);
  EXPECT_EQ(parseDevice("software", &device), "");
  EXPECT_EQ(device, DeviceName::Software);
  for (const char* bad : {"GL", "soft", "", "gl "})
    EXPECT_EQ(parseDevice(bad, &device), "not software or gl") << bad;
}

// Both programs refuse a size by the same rule, with one line and exit 2,
// before any display or content is looked at.
TEST(OptionValues, BothProgramsRefuseTheSameSizes) {
  std::filesystem::path dir = freshDirectory("option-values");
  for (const char* size : {"640X480", "+640x480", "1921x1080", "'640 x480'"}) {
    for (const char* program : {"/tozzimar", "/tools/tozzimar-render"}) {
      const ProgramRun run =
          runProgram(std::string(TOZZIMAR_BIN_DIR) + program, dir,
                     {{"SDL_VIDEODRIVER", "dummy"}, {"SDL_AUDIODRIVER", "dummy"}}, 20,
                     std::string("--size ") + size);
      EXPECT_EQ(run.exitCode, 2) << program << " " << size << ": " << run.err;
      EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
      EXPECT_NE(run.err.find("--size"), std::string::npos) << run.err;
    }
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
