// Start-up failures of the real program: each ends it with exit code 1 and
// one line on stderr naming what failed, before the presentation starts.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/run_program.h"

namespace {

namespace fs = std::filesystem;

// Each case runs the real program on its own copy of the content and checks the exit code and both
// output streams. The table at the end feeds the fixture's parameter: its fault decides how one
// copied file is spoiled, and its driver names go into the program's environment. The copy is made
// before the damage, so the shared content stays intact for the other cases.
enum class Fault { Remove, Corrupt, Empty, None };

struct StartupCase {
  const char* name;
  Fault fault;
  const char* file;  // the content file the fault applies to
  const char* videoDriver;
  const char* audioDriver;
  const char* named;  // the stderr line must contain this
  // GoogleTest finds this by argument-dependent lookup and prints the case's name instead of its
  // raw bytes.
  friend void PrintTo(const StartupCase& c, std::ostream* os) { *os << c.name; }
};

class StartupFailureTest : public testing::TestWithParam<StartupCase> {};

TEST_P(StartupFailureTest, ExitsOneNamingWhatFailed) {
  const StartupCase& c = GetParam();
  // Checked first, since with no content at all a missing-file case could pass without its removal
  // mattering.
  ASSERT_TRUE(fs::exists(fs::path(TOZZIMAR_CONTENT_DIR) / "qvx-zolf.xm"))
      << "the default content is missing from " << TOZZIMAR_CONTENT_DIR;
  fs::path dir = freshDirectory(std::string("startup-") + c.name);
  copyFiles(TOZZIMAR_CONTENT_DIR, dir);
  fs::path target = dir / c.file;
  switch (c.fault) {
    case Fault::Remove:
      fs::remove(target);
      break;
    case Fault::Corrupt: {
      // The right size and first bytes are kept; the rest is noise.
      std::string bytes = readWholeFile(target);
      // The cast keeps the low eight bits: byte 4 becomes 159, while byte 7 works out as 270 and
      // wraps to 14.
      for (size_t i = 4; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 37 + 11);
      // The temporary stream closes at the end of this statement, so the bytes are written out
      // before the program starts.
      std::ofstream(target, std::ios::binary | std::ios::trunc) << bytes;
      break;
    }
    case Fault::Empty:
      std::ofstream(target, std::ios::trunc).close();
      break;
    case Fault::None:
      break;
  }

  ProgramRun run = runProgram(TOZZIMAR_BIN_DIR "/tozzimar", dir,
                              {{"SDL_VIDEODRIVER", c.videoDriver},
                               {"SDL_AUDIODRIVER", c.audioDriver},
                               {"DISPLAY", nullptr},
                               {"WAYLAND_DISPLAY", nullptr}},
                              60);
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.out, "");
  // This has to stop the test: on an empty string find gives npos and size() - 1 wraps to the same
  // value, so the one-line check below would pass.
  ASSERT_FALSE(run.err.empty());
  EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << "more than one line:\n" << run.err;
  EXPECT_NE(run.err.find(c.named), std::string::npos) << run.err;
  fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(
    Failures, StartupFailureTest,
    testing::Values(
        StartupCase{"FirstPictureMissing", Fault::Remove, "lay1.bmp", "dummy", "dummy", "lay1.bmp"},
        StartupCase{"EnginePictureCorrupt", Fault::Corrupt, "vorpel.bmp", "dummy", "dummy",
                    "vorpel.bmp"},
        StartupCase{"OverlayMissing", Fault::Remove, "scritta03.bmp", "dummy", "dummy",
                    "scritta03.bmp"},
        StartupCase{"LastPictureMissing", Fault::Remove, "sfondo06.bmp", "dummy", "dummy",
                    "sfondo06.bmp"},
        StartupCase{"ModuleMissing", Fault::Remove, "qvx-zolf.xm", "dummy", "dummy", "qvx-zolf.xm"},
        StartupCase{"ModuleCorrupt", Fault::Corrupt, "qvx-zolf.xm", "dummy", "dummy",
                    "qvx-zolf.xm"},
        StartupCase{"ModuleEmpty", Fault::Empty, "qvx-zolf.xm", "dummy", "dummy", "qvx-zolf.xm"},
        StartupCase{"NoDisplay", Fault::None, "qvx-zolf.xm", nullptr, "dummy", "display"},
        StartupCase{"UnknownVideoDriver", Fault::None, "qvx-zolf.xm", "no-such-video-driver",
                    "dummy", "display"},
        StartupCase{"NoAudioDevice", Fault::None, "qvx-zolf.xm", "dummy", "no-such-audio-driver",
                    "audio device"}),
    [](const testing::TestParamInfo<StartupCase>& info) { return info.param.name; });

}  // namespace
