// Start-up failures of the real program: each ends it with exit code 1 and
// one line on stderr naming what failed, before the presentation starts,
// whatever stands where a file belongs (a directory, a device, a pipe, a
// file too large, a picture that would decode to too much).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/bmp_builder.h"
#include "support/run_program.h"

namespace {

namespace fs = std::filesystem;

enum class Fault {
  Remove,
  Corrupt,
  Empty,
  Directory,     // a directory where the file belongs
  DevZero,       // a link to an endless device
  Fifo,          // a pipe that no one writes
  Oversized,     // a sparse file of 65 MiB: refused before it is read
  HugePicture,   // a tiny run-length picture that claims 4097 x 4097
  HugePictures,  // every picture a tiny run-length one of 4096 x 4096
  None,
};

// An RLE8 BMP of `side` x `side` whose data is only the end-of-picture code:
// a few dozen bytes that decode to side x side pixels.
std::string runLengthBomb(uint32_t side) {
  const auto n = static_cast<int32_t>(side);
  // RLE8, two palette entries (black and white), data: end of picture.
  const std::vector<uint8_t> b = bmpFile({n, n, 8, 1, {0x000000, 0xFFFFFF}}, {0, 1});
  return std::string(b.begin(), b.end());
}

struct StartupCase {
  const char* name;
  Fault fault;
  const char* file;  // the content file the fault applies to
  const char* videoDriver;
  const char* audioDriver;
  const char* named;              // the stderr line must contain this
  const char* display = nullptr;  // DISPLAY, unset by default
  friend void PrintTo(const StartupCase& c, std::ostream* os) { *os << c.name; }
};

class StartupFailureTest : public testing::TestWithParam<StartupCase> {};

TEST_P(StartupFailureTest, ExitsOneNamingWhatFailed) {
  const StartupCase& c = GetParam();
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
      for (size_t i = 4; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 37 + 11);
      std::ofstream(target, std::ios::binary | std::ios::trunc) << bytes;
      break;
    }
    case Fault::Empty:
      std::ofstream(target, std::ios::trunc).close();
      break;
    case Fault::Directory:
      fs::remove(target);
      fs::create_directory(target);
      break;
    case Fault::DevZero:
      fs::remove(target);
      fs::create_symlink("/dev/zero", target);
      break;
    case Fault::Fifo:
      fs::remove(target);
      ASSERT_EQ(mkfifo(target.c_str(), 0600), 0);
      break;
    case Fault::Oversized:
      fs::resize_file(target, (uint64_t{65} << 20));
      break;
    case Fault::HugePicture:
      std::ofstream(target, std::ios::binary | std::ios::trunc) << runLengthBomb(4097);
      break;
    case Fault::HugePictures:
      for (const auto& entry : fs::directory_iterator(dir)) {
        if (entry.path().extension() == ".bmp") {
          std::ofstream(entry.path(), std::ios::binary | std::ios::trunc) << runLengthBomb(4096);
        }
      }
      break;
    case Fault::None:
      break;
  }

  std::vector<std::pair<std::string, const char*>> env = {{"SDL_VIDEODRIVER", c.videoDriver},
                                                          {"SDL_AUDIODRIVER", c.audioDriver},
                                                          {"DISPLAY", c.display},
                                                          {"WAYLAND_DISPLAY", nullptr}};
  // Trying a named display, SDL opens D-Bus, whose library keeps allocations
  // to the end; in a sanitizer build the leak checker would report them as
  // the program's.
  std::string asan =
      std::string(getenv("ASAN_OPTIONS") ? getenv("ASAN_OPTIONS") : "") + ":detect_leaks=0";
  if (c.display) env.push_back({"ASAN_OPTIONS", asan.c_str()});
  ProgramRun run = runProgram(TOZZIMAR_BIN_DIR "/tozzimar", dir, env, 60);
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.out, "");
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
        StartupCase{"ModuleIsADirectory", Fault::Directory, "qvx-zolf.xm", "dummy", "dummy",
                    "qvx-zolf.xm: a directory, not a regular file"},
        StartupCase{"ModuleIsAnEndlessDevice", Fault::DevZero, "qvx-zolf.xm", "dummy", "dummy",
                    "qvx-zolf.xm: not a regular file"},
        StartupCase{"ModuleIsAPipe", Fault::Fifo, "qvx-zolf.xm", "dummy", "dummy",
                    "qvx-zolf.xm: not a regular file"},
        StartupCase{"ModuleTooLarge", Fault::Oversized, "qvx-zolf.xm", "dummy", "dummy",
                    "qvx-zolf.xm: too large"},
        StartupCase{"PictureIsADirectory", Fault::Directory, "lay2.bmp", "dummy", "dummy",
                    "lay2.bmp cannot be loaded: a directory, not a regular file"},
        StartupCase{"PictureIsAPipe", Fault::Fifo, "sulo.bmp", "dummy", "dummy",
                    "sulo.bmp cannot be loaded: not a regular file"},
        StartupCase{"PictureClaimsMoreThanASideMayHave", Fault::HugePicture, "tusco.bmp", "dummy",
                    "dummy", "tusco.bmp cannot be loaded: bogus BMP dimensions 4097 x 4097"},
        // Six of 4096 x 4096 with their mip chains fit the budget; the seventh
        // (vorpel.bmp, in loading order) does not.
        StartupCase{"PicturesClaimMoreThanTheBudget", Fault::HugePictures, "lay1.bmp", "dummy",
                    "dummy", "vorpel.bmp cannot be loaded: the pictures up to this one take"},
        StartupCase{"NoDisplay", Fault::None, "qvx-zolf.xm", nullptr, "dummy", "display"},
        // A display that is named but silent is named, with SDL's reason.
        StartupCase{"DisplayNamedButSilent", Fault::None, "qvx-zolf.xm", nullptr, "dummy",
                    "no X server answers at DISPLAY=:4711 (SDL: ", ":4711"},
        StartupCase{"UnknownVideoDriver", Fault::None, "qvx-zolf.xm", "no-such-video-driver",
                    "dummy", "display"},
        StartupCase{"NoAudioDevice", Fault::None, "qvx-zolf.xm", "dummy", "no-such-audio-driver",
                    "audio device"}),
    [](const testing::TestParamInfo<StartupCase>& info) { return info.param.name; });

// A folder without content is named, with where content comes from, before
// any display is opened.
TEST(Startup, AFolderWithoutContentIsNamed) {
  fs::path dir = freshDirectory("startup-no-content");
  ProgramRun run = runProgram(TOZZIMAR_BIN_DIR "/tozzimar", dir,
                              {{"SDL_VIDEODRIVER", "dummy"}, {"SDL_AUDIODRIVER", "dummy"}}, 20);
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.err, "tozzimar: no content in " + fs::canonical(dir).string() +
                         " (qvx-zolf.xm and its pictures): run it in a content folder, or give "
                         "one to scripts/run\n");
  fs::remove_all(dir);
}

// The command line: --help prints the options and exits 0; a bad argument
// gets one line naming it and exit 2, before anything is opened.
TEST(CommandLine, HelpListsTheOptions) {
  fs::path dir = freshDirectory("command-line-help");
  ProgramRun run = runProgram(TOZZIMAR_BIN_DIR "/tozzimar", dir, {}, 20, "--help");
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.err, "");
  for (const char* option : {"--window", "--size", "--threads", "--device", "--msaa"})
    EXPECT_NE(run.out.find(option), std::string::npos) << option << " missing from\n" << run.out;
}

TEST(CommandLine, BadArgumentsExitTwoWithOneLine) {
  fs::path dir = freshDirectory("command-line-bad");
  for (const char* args :
       {"--size 0x0", "--threads lots", "--device metal", "--msaa 5", "extra", "--size"}) {
    ProgramRun run =
        runProgram(TOZZIMAR_BIN_DIR "/tozzimar", dir,
                   {{"SDL_VIDEODRIVER", "dummy"}, {"SDL_AUDIODRIVER", "dummy"}}, 20, args);
    EXPECT_EQ(run.exitCode, 2) << args;
    EXPECT_EQ(run.out, "") << args;
    ASSERT_FALSE(run.err.empty()) << args;
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
    EXPECT_EQ(run.err.rfind("tozzimar: ", 0), 0u) << run.err;
  }
}

// SDL's dummy driver has no OpenGL: chosen by the machine, the software
// device draws without a word (the end-to-end runs show that); forced, the
// OpenGL device fails with one line and exit 1.
TEST(CommandLine, ForcedOpenGlWithoutOpenGlExitsOne) {
  fs::path dir = freshDirectory("command-line-gl");
  copyFiles(TOZZIMAR_CONTENT_DIR, dir);
  ProgramRun run =
      runProgram(TOZZIMAR_BIN_DIR "/tozzimar", dir,
                 {{"SDL_VIDEODRIVER", "dummy"}, {"SDL_AUDIODRIVER", "dummy"}}, 20, "--device gl");
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err.rfind("tozzimar: OpenGL device cannot be used: ", 0), 0u) << run.err;
  EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
  fs::remove_all(dir);
}

}  // namespace
