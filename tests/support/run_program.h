// Runs a program for a test: in a directory, with environment changes, with a
// time limit, capturing stdout and stderr.
//
//   ProgramRun r = runProgram(TOZZIMAR_BIN_DIR "/tozzimar", dir,
//                             {{"SDL_VIDEODRIVER", "dummy"}}, 60);
//   EXPECT_EQ(r.exitCode, 1);
//
// An environment value of nullptr removes the variable. exitCode is the
// program's exit status, 124 when the time limit ended it, -1 when it could
// not be run.
#pragma once

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "scratch.h"

struct ProgramRun {
  int exitCode = -1;
  std::string out;
  std::string err;
};

inline std::string shellQuote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

inline std::string readWholeFile(const std::filesystem::path& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

inline ProgramRun runProgram(const std::string& program, const std::filesystem::path& dir,
                             const std::vector<std::pair<std::string, const char*>>& env,
                             int timeoutSeconds, const std::string& args = "") {
  std::filesystem::path outFile = dir / ".run-stdout";
  std::filesystem::path errFile = dir / ".run-stderr";
  // env takes its removals before its assignments.
  std::string command = "cd " + shellQuote(dir.string()) + " && env";
  for (const auto& [name, value] : env)
    if (!value) command += " -u " + shellQuote(name);
  for (const auto& [name, value] : env)
    if (value) command += " " + shellQuote(name + "=" + value);
  command += " timeout -k 5 " + std::to_string(timeoutSeconds) + " " + shellQuote(program) + " " +
             args + " >" + shellQuote(outFile.string()) + " 2>" + shellQuote(errFile.string()) +
             " </dev/null";
  ProgramRun run;
  int status = std::system(command.c_str());
  if (status != -1 && WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
  run.out = readWholeFile(outFile);
  run.err = readWholeFile(errFile);
  std::filesystem::remove(outFile);
  std::filesystem::remove(errFile);
  return run;
}

// A fresh empty directory in this process's scratch directory.
inline std::filesystem::path freshDirectory(const std::string& name) {
  std::filesystem::path dir = scratchPath(name);
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

// Copies every file of `from` into `to`.
inline void copyFiles(const std::filesystem::path& from, const std::filesystem::path& to) {
  for (const auto& entry : std::filesystem::directory_iterator(from))
    if (entry.is_regular_file())
      std::filesystem::copy_file(entry.path(), to / entry.path().filename(),
                                 std::filesystem::copy_options::overwrite_existing);
}
