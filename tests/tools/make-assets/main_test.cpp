// make-assets as a program: the same bytes on every run, the 31 files and
// nothing else, progress on stderr, usage and one-line errors; and the
// content the build generated is what the program writes now.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "content.h"
#include "support/run_program.h"

namespace {

// Each test gives runProgram a fresh scratch directory to work in, so the relative output names it
// passes land there and a rerun starts empty. Results are then judged from exit status, captured
// output and the files on disk, which the helpers below compare by name and by bytes.
const std::string kProgram = TOZZIMAR_BIN_DIR "/tools/make-assets";

// A set, because directory_iterator lists entries in no specified order; subdirectories count as
// names too.
std::set<std::string> namesIn(const std::filesystem::path& dir) {
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    names.insert(e.path().filename().string());
  }
  return names;
}

// Counts newline characters, so an unterminated last line is not counted: "a\nb" gives 1.
int lineCount(const std::string& s) {
  int n = 0;
  for (char c : s) n += c == '\n';
  return n;
}

// Every content file of `a` has the same bytes in `b`.
void expectSameContent(const std::filesystem::path& a, const std::filesystem::path& b,
                       bool moduleToo = true) {
  for (const std::string& name : contentFileNames()) {
    if (!moduleToo && name == kModuleFileName) continue;
    std::string x = readWholeFile(a / name);
    // readWholeFile gives an empty string for a file it cannot open, so without this check a file
    // absent from both directories would pass as equal. The ASSERT leaves only this helper; the
    // calling test goes on.
    ASSERT_FALSE(x.empty()) << a / name;
    // Compared inside EXPECT_TRUE so that a failure prints the file name, not the binary contents.
    EXPECT_TRUE(x == readWholeFile(b / name)) << name << " differs between " << a << " and " << b;
  }
}

TEST(MakeAssets, TwoRunsWriteTheSameBytes) {
  std::filesystem::path work = freshDirectory("assets_tool_twice");
  ProgramRun first = runProgram(kProgram, work, {}, 120, "first");
  // Neither "second" nor "nested" exists yet, so this run also needs the program to create parent
  // directories.
  ProgramRun second = runProgram(kProgram, work, {}, 120, "second/nested");
  ASSERT_EQ(first.exitCode, 0) << first.err;
  ASSERT_EQ(second.exitCode, 0) << second.err;
  std::vector<std::string> expected = contentFileNames();
  EXPECT_EQ(expected.size(), 31u);
  EXPECT_EQ(namesIn(work / "first"), std::set<std::string>(expected.begin(), expected.end()));
  expectSameContent(work / "first", work / "second/nested");
  // One progress line per file, on stderr; nothing on stdout.
  EXPECT_EQ(lineCount(first.err), 31);
  EXPECT_NE(first.err.find("qvx-zolf.xm"), std::string::npos);
  EXPECT_EQ(first.out, "");
}

TEST(MakeAssets, FastChangesOnlyTheModule) {
  std::filesystem::path work = freshDirectory("assets_tool_fast");
  ASSERT_EQ(runProgram(kProgram, work, {}, 120, "normal").exitCode, 0);
  // runProgram puts args into the shell command unquoted, so this arrives as two arguments.
  ASSERT_EQ(runProgram(kProgram, work, {}, 120, "--fast quick").exitCode, 0);
  expectSameContent(work / "normal", work / "quick", false);
  EXPECT_NE(readWholeFile(work / "normal" / kModuleFileName),
            readWholeFile(work / "quick" / kModuleFileName));
}

TEST(MakeAssets, TheBuildsContentIsCurrent) {
  std::filesystem::path work = freshDirectory("assets_tool_current");
  ASSERT_EQ(runProgram(kProgram, work, {}, 120, "normal").exitCode, 0);
  ASSERT_EQ(runProgram(kProgram, work, {}, 120, "--fast quick").exitCode, 0);
  expectSameContent(TOZZIMAR_CONTENT_DIR, work / "normal");
  expectSameContent(TOZZIMAR_BIN_DIR "/content-fast", work / "quick");
}

TEST(MakeAssets, HelpAndRefusedArguments) {
  std::filesystem::path work = freshDirectory("assets_tool_usage");
  ProgramRun help = runProgram(kProgram, work, {}, 30, "--help");
  EXPECT_EQ(help.exitCode, 0);
  // rfind from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(help.out.rfind("usage: make-assets [--fast] [--quiet] DIR", 0), 0u) << help.out;
  EXPECT_EQ(help.err, "");

  // Made before the refused runs, so that its emptiness at the end shows they wrote nothing into
  // it.
  std::filesystem::create_directories(work / "d");
  { std::ofstream(work / "a-file") << "x"; }
  struct Case {
    const char* args;
    int exitCode;
    const char* says;
  };
  // Status 2 goes with a bad command line, 1 with a directory that cannot be made because a
  // regular file is in the way.
  const Case cases[] = {
      {"", 2, "no output directory"},
      {"--loud d", 2, "unknown option --loud"},
      {"d e", 2, "more than one directory"},
      {"a-file", 1, "cannot create directory"},
      {"a-file/below", 1, "cannot create directory"},
  };
  for (const Case& c : cases) {
    ProgramRun r = runProgram(kProgram, work, {}, 30, c.args);
    EXPECT_EQ(r.exitCode, c.exitCode) << c.args;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << c.args << ": " << r.err;
    EXPECT_EQ(lineCount(r.err), 1) << c.args << ": " << r.err;
  }
  EXPECT_TRUE(std::filesystem::is_empty(work / "d"));
}

}  // namespace
