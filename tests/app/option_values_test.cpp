// The option values both programs read by one rule: sizes, threads, devices,
// as a table; the rows both programs' tables take; and both programs
// refusing the same values with the same line.
#include <gtest/gtest.h>

#include <string>

#include "app/option_values.h"
#include "support/run_program.h"

namespace {

// Checks the rule for sizes, thread counts and device names by calling the parsers directly,
// through the shared option rows, and by starting both programs with bad arguments. A parser
// returns an empty text when it takes a value and the reason when it refuses one. Size and thread
// variables hold a marker before the call, which also shows that a refusal writes nothing. The
// program runs look at the exit code and stderr.
constexpr SizeLimits kLimits = {16, 16, 7680, 4320};

TEST(OptionValues, SizesFollowOneRule) {
  struct Case {
    const char* text;
    int width, height;  // 0 x 0: refused
    const char* reason;
  };
  // The odd sizes lie within the limits and the sizes out of range are even, so parity and range
  // are never both at fault in one row: 7682 is two past 7680, 1921 is well inside.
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
    // No accepted text can give -1, since signs are refused, so a width still at -1 proves that
    // nothing was written.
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
    // Starts at 0, the table's mark for a refusal, so the one comparison of n below covers both a
    // value taken and a value left alone.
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

// The shared rows: the range a row's help names is the one it refuses by,
// and a refused value leaves the program's setting alone.
TEST(OptionValues, SharedRowsNameTheRangeTheyCheck) {
  int threads = 0;
  // The row keeps the address of threads and writes there when applied, so the variable must
  // outlive the row. The 8 goes into both the help and the refusal.
  const OptionRow threadRow = threadsRow(8, "one per core", &threads);
  EXPECT_EQ(threadRow.name, "--threads");
  EXPECT_EQ(threadRow.help, "rasterizing threads, 1 to 8 (default: one per core)");
  EXPECT_EQ(threadRow.apply("9"), "not a whole number from 1 to 8");
  EXPECT_EQ(threads, 0);
  EXPECT_EQ(threadRow.apply("8"), "");
  EXPECT_EQ(threads, 8);

  SizeValue taken{-1, -1};
  // The help is the two texts with the limits put between them. An accepted size goes to the
  // callback, not through a pointer, and 1026 is even, so only the range can refuse it.
  const OptionRow size =
      sizeRow({64, 48, 1024, 768}, "the size (", ")", [&](SizeValue s) { taken = s; });
  EXPECT_EQ(size.argument, "WxH");
  EXPECT_EQ(size.help, "the size (even, 64x48 to 1024x768)");
  EXPECT_EQ(size.apply("1026x768"), "not from 64x48 to 1024x768");
  EXPECT_EQ(taken.width, -1);
  EXPECT_EQ(size.apply("1024x768"), "");
  EXPECT_EQ(taken.width, 1024);

  bool verbose = false;
  const OptionRow verboseFlag = verboseRow("say more", &verbose);
  EXPECT_TRUE(verboseFlag.onOff);
  EXPECT_TRUE(verboseFlag.argument.empty());
  EXPECT_EQ(helpRow().name, "--help");
}

// Both programs refuse a shared option's value by the same rule, with the
// same line and exit 2, before any display or content is looked at.
TEST(OptionValues, BothProgramsRefuseTheSameValues) {
  std::filesystem::path dir = freshDirectory("option-values");
  // Each line is compared with the start of stderr. Those ending in a newline fix the whole line;
  // the others stop early, as the --threads one does before the upper limit.
  const struct {
    const char* args;
    const char* line;  // after "PROGRAM: "
  } cases[] = {
      {"--size 640X480", "--size '640X480': not a size WxH, such as 1920x1080"},
      {"--size +640x480", "--size '+640x480': not a size WxH"},
      {"--size 1921x1080", "--size '1921x1080': width and height must be even"},
      {"--size '640 x480'", "--size '640 x480': not a size WxH"},
      {"--threads 0", "--threads '0': not a whole number from 1 to "},
      {"--device=vulkan", "--device 'vulkan': not software or gl (see --help)\n"},
      {"--verbose=2", "--verbose '2': not 0 or 1 (see --help)\n"},
      {"--device", "--device needs a value (see --help)\n"},
      {"--bogus", "unknown option '--bogus' (see --help)\n"},
  };
  for (const auto& c : cases) {
    for (const char* program : {"tozzimar", "tools/tozzimar-render"}) {
      SCOPED_TRACE(std::string(program) + " " + c.args);
      const ProgramRun run =
          runProgram(std::string(TOZZIMAR_BIN_DIR) + "/" + program, dir,
                     {{"SDL_VIDEODRIVER", "dummy"}, {"SDL_AUDIODRIVER", "dummy"}}, 20, c.args);
      EXPECT_EQ(run.exitCode, 2) << run.err;
      // The first newline must be the last character, which allows one line only. With empty
      // stderr both sides would be npos and agree, so the comparison of the start below is what
      // catches silence.
      EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
      // Messages carry the file name without its folder: tools/tozzimar-render reports as
      // tozzimar-render.
      const std::string name = std::filesystem::path(program).filename().string();
      EXPECT_EQ(run.err.find(name + ": " + c.line), 0u) << run.err;
    }
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
