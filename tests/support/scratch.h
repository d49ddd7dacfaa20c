// Scratch files for a test process, in a directory of its own.
//
// CTest runs the cases of one test program as parallel processes; two of
// them writing the same path would read each other's half-written files.
// So every process works under TOZZIMAR_TEST_TMP/pid-<its pid>, made fresh on
// first use and removed when the process exits.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

inline const std::filesystem::path& scratchRoot() {
  static const std::filesystem::path root = [] {
    std::filesystem::path dir =
        std::filesystem::path(TOZZIMAR_TEST_TMP) / ("pid-" + std::to_string(getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
  }();
  // Registered once `root` is complete, so that it runs before `root` is
  // destroyed.
  static const int removal = std::atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(scratchRoot(), ignored);
  });
  (void)removal;
  return root;
}

// A path for a file of this process's scratch directory.
inline std::filesystem::path scratchPath(const std::string& name) {
  return scratchRoot() / name;
}
