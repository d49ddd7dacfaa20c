// content: the 31 files of the default content, and writing them into a
// directory: the module "qvx-zolf.xm" and the 30 pictures of kPictures.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

inline constexpr const char* kModuleFileName = "qvx-zolf.xm";

// All file names in writing order: the module, then the pictures in the
// order the presentation loads them.
std::vector<std::string> contentFileNames();

// The bytes of one content file (`fast` changes only the module: see
// music.h). Empty, with `error` set to one line, on failure.
std::vector<uint8_t> makeContentFile(const std::string& name, bool fast, std::string* error);

// Writes every file into `dir`, creating it (and its parents) if needed.
// `progress`(index, count, name) is called before each file. Each file is
// written under a temporary name and renamed when complete, so a file that
// exists is whole. Returns false with `error` set to one line on the first
// failure.
bool writeContent(const std::string& dir, bool fast,
                  const std::function<void(int, int, const std::string&)>& progress,
                  std::string* error);
