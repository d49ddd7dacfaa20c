// The capture's output files (output_file.h): created only where nothing
// was, never through a link, under names that fit and cannot be guessed;
// renamed onto the target last; kept and named when that fails; stale ones
// of dead runs removed, other users' never.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "output_file.h"
#include "support/run_program.h"

namespace {

namespace fs = std::filesystem;

std::vector<std::string> namesIn(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// A process id that no process has now: a child that has ended.
pid_t deadPid() {
  const pid_t child = fork();
  if (child == 0) _exit(0);
  waitpid(child, nullptr, 0);
  return child;
}

class OutputFileTest : public testing::TestWithParam<bool> {};

// Named or unnamed while written: the bytes arrive at the target, with the
// mode a new file gets, and nothing else is left in the folder.
TEST_P(OutputFileTest, CommitPutsTheBytesAtTheTarget) {
  const fs::path dir = freshDirectory(GetParam() ? "output-unnamed" : "output-named");
  const mode_t mask = umask(027);
  OutputFile file;
  std::string error;
  ASSERT_TRUE(file.open((dir / "out.bin").string(), &error, GetParam())) << error;
  umask(mask);
  EXPECT_EQ(file.temporaryPath().empty(), GetParam());
  EXPECT_EQ(namesIn(dir).size(), GetParam() ? 0u : 1u);
  ASSERT_TRUE(file.write("headXXXXtail", 12, &error)) << error;
  ASSERT_TRUE(file.writeAt("body", 4, 4, &error)) << error;
  ASSERT_TRUE(file.commit(&error)) << error;
  EXPECT_EQ(namesIn(dir), std::vector<std::string>{"out.bin"});
  EXPECT_EQ(readWholeFile(dir / "out.bin"), "headbodytail");
  struct stat st {};
  ASSERT_EQ(lstat((dir / "out.bin").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

// A file not committed leaves nothing behind.
TEST_P(OutputFileTest, DiscardLeavesNothing) {
  const fs::path dir = freshDirectory(GetParam() ? "discard-unnamed" : "discard-named");
  std::ofstream(dir / "out.bin") << "old";
  {
    OutputFile file;
    std::string error;
    ASSERT_TRUE(file.open((dir / "out.bin").string(), &error, GetParam())) << error;
    ASSERT_TRUE(file.write("new", 3, &error));
  }
  EXPECT_EQ(namesIn(dir), std::vector<std::string>{"out.bin"});
  EXPECT_EQ(readWholeFile(dir / "out.bin"), "old");
}

INSTANTIATE_TEST_SUITE_P(Kinds, OutputFileTest, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "Unnamed" : "Named");
                         });

// Temporary names: in the folder, hidden, with the process id and eight
// random characters, different every time, and never longer than the
// folder allows however long the target's name is.
TEST(OutputFile, TemporaryNamesAreUnpredictableAndFit) {
  const fs::path dir = freshDirectory("output-names");
  std::set<std::string> seen;
  for (int i = 0; i < 20; ++i) {
    OutputFile file;
    std::string error;
    ASSERT_TRUE(file.open((dir / "o.mp4").string(), &error, false)) << error;
    const std::string name = fs::path(file.temporaryPath()).filename();
    EXPECT_EQ(name.rfind(".o.mp4." + std::to_string(getpid()) + ".", 0), 0u) << name;
    EXPECT_TRUE(name.ends_with(".part")) << name;
    seen.insert(name);
  }
  EXPECT_EQ(seen.size(), 20u);

  const std::string longest(255, 'n');
  for (size_t length : {1, 100, 230, 254, 255}) {
    const std::string name = longest.substr(0, length);
    EXPECT_LE(temporaryNameFor(name, 4194304, "abcdefgh", 255).size(), 255u) << length;
    OutputFile file;
    std::string error;
    ASSERT_TRUE(file.open((dir / name).string(), &error, false)) << length << ": " << error;
    ASSERT_TRUE(file.write("x", 1, &error)) << error;
    EXPECT_TRUE(file.commit(&error)) << length << ": " << error;
    EXPECT_TRUE(fs::is_regular_file(dir / name));
  }
}

// The last step fails: the finished file stays, under the name the error
// gives. A target that has become a directory or a link is not replaced.
TEST(OutputFile, AFailedRenameKeepsTheFinishedFile) {
  for (const char* what : {"directory", "link"}) {
    SCOPED_TRACE(what);
    const fs::path dir = freshDirectory(std::string("output-kept-") + what);
    std::ofstream(dir / "elsewhere") << "theirs";
    OutputFile file;
    std::string error;
    ASSERT_TRUE(file.open((dir / "out.wav").string(), &error)) << error;
    ASSERT_TRUE(file.write("finished", 8, &error));
    if (std::string(what) == "directory") {
      fs::create_directories(dir / "out.wav" / "inside");
    } else {
      fs::create_symlink(dir / "elsewhere", dir / "out.wav");
    }
    EXPECT_FALSE(file.commit(&error));
    const size_t at = error.find("the finished file is kept as ");
    ASSERT_NE(at, std::string::npos) << error;
    const std::string kept = error.substr(at + 29);
    EXPECT_EQ(readWholeFile(kept), "finished") << error;
    EXPECT_EQ(readWholeFile(dir / "elsewhere"), "theirs");
    EXPECT_EQ(error.find('\n'), std::string::npos);
  }
}

// Stale temporary files of the same target from runs that died are removed
// when the next run opens it; a live run's, another target's and another
// user's are left.
TEST(OutputFile, StaleFilesOfDeadRunsAreRemovedOthersKept) {
  const fs::path dir = freshDirectory("output-stale");
  const std::string dead = temporaryNameFor("o.mp4", deadPid(), "deadbeef", 255);
  const std::string live = temporaryNameFor("o.mp4", getppid(), "livelive", 255);
  const std::string other = temporaryNameFor("p.mp4", deadPid(), "otherone", 255);
  const std::string theirs = temporaryNameFor("o.mp4", deadPid(), "theirs00", 255);
  for (const std::string& name : {dead, live, other, theirs}) std::ofstream(dir / name) << "x";
  const bool root = geteuid() == 0;
  if (root) {
    ASSERT_EQ(chown((dir / theirs).c_str(), 54321, 54321), 0);
  }
  OutputFile file;
  std::string error;
  ASSERT_TRUE(file.open((dir / "o.mp4").string(), &error)) << error;
  EXPECT_FALSE(fs::exists(dir / dead));
  EXPECT_TRUE(fs::exists(dir / live));
  EXPECT_TRUE(fs::exists(dir / other));
  EXPECT_EQ(fs::exists(dir / theirs), root) << "a file of this user, when not run as root";
}

// What is refused before any work, each with one line naming the target.
TEST(OutputFile, TargetsThatCannotBeReplacedAreRefused) {
  const fs::path dir = freshDirectory("output-targets");
  fs::create_directories(dir / "taken");
  std::ofstream(dir / "file") << "x";
  fs::create_symlink(dir / "file", dir / "link");
  struct Case {
    fs::path target;
    const char* message;  // empty: accepted
  };
  const Case cases[] = {
      {dir / "new.mp4", ""},
      {dir / "file", ""},
      {dir / "taken", "not a regular file"},
      {dir / "link", "a symbolic link"},
      {dir / "missing" / "o.mp4", "no such directory"},
      {dir / "file" / "o.mp4", "no such directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    const std::optional<std::string> why = checkOutputTarget(c.target.string());
    if (std::string(c.message).empty()) {
      EXPECT_FALSE(why) << *why;
      continue;
    }
    ASSERT_TRUE(why);
    EXPECT_NE(why->find(c.message), std::string::npos) << *why;
    EXPECT_EQ(why->rfind(c.target.string(), 0), 0u) << *why;
  }
}

// Another user's file in a sticky folder (as /tmp is): refused before any
// work by a process that may not replace it, accepted for its owner. The
// other user is made by dropping root's privileges in a child.
TEST(OutputFile, AnotherUsersFileInAStickyFolderIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to own files as other users";
  const fs::path dir = freshDirectory("output-sticky");
  fs::create_directories(dir / "shared");
  ASSERT_EQ(chmod((dir / "shared").c_str(), 01777), 0);
  std::ofstream(dir / "shared" / "out.mp4") << "theirs";
  ASSERT_EQ(chown((dir / "shared" / "out.mp4").c_str(), 54321, 54321), 0);
  // 0: refused with the sticky folder named; 1: accepted; 2: something else.
  const auto checkAs = [&](uid_t uid) {
    const pid_t child = fork();
    if (child == 0) {
      if (setgid(uid) != 0 || setuid(uid) != 0) _exit(3);
      const std::optional<std::string> why = checkOutputTarget((dir / "shared/out.mp4").string());
      _exit(!why ? 1 : why->find("sticky folder") != std::string::npos ? 0 : 2);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  EXPECT_EQ(checkAs(54322), 0);
  EXPECT_EQ(checkAs(54321), 1);
  EXPECT_FALSE(checkOutputTarget((dir / "shared/out.mp4").string())) << "root may";
}

}  // namespace
