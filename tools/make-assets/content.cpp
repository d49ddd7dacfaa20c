/*
 * Builds each content file completely in memory, then writes it to disk under its own name. The
 * name list drives the run, and each name is looked up again to choose between composing the
 * module and making a picture. An empty byte vector means failure throughout; the first failure
 * ends the run and leaves the files already finished in place.
 */
#include "content.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "music.h"
#include "pictures.h"
#include "xm_writer.h"

std::vector<std::string> contentFileNames() {
  std::vector<std::string> names{kModuleFileName};
  for (const PictureEntry& p : kPictures) {
    names.push_back(p.name);
  }
  return names;
}

std::vector<uint8_t> makeContentFile(const std::string& name, bool fast, std::string* error) {
  if (name == kModuleFileName) {
    XmModule module = composeModule(fast);
    // Validation comes before serializing, so an invalid module yields an error and no bytes.
    std::string problem = validateXm(module);
    if (!problem.empty()) {
      if (error) *error = "the composed module is not valid: " + problem;
      return {};
    }
    return writeXm(module);
  }
  for (const PictureEntry& p : kPictures) {
    if (name == p.name) {
      // A local reason lets the file name be put in front of it, and works when the caller passes
      // a null error.
      std::string why;
      std::vector<uint8_t> bytes = makePicture(p, &why);
      if (bytes.empty() && error) *error = name + ": " + why;
      return bytes;
    }
  }
  if (error) *error = "no content file is called " + name;
  return {};
}

namespace {

bool writeFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes,
               std::string* error) {
  std::filesystem::path temporary = path;
  // The temporary file sits beside its target, so the rename stays within one directory.
  temporary += ".part";
  std::FILE* f = std::fopen(temporary.c_str(), "wb");
  if (!f) {
    if (error) *error = "cannot write " + path.string() + ": " + std::strerror(errno);
    return false;
  }
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  int savedErrno = errno;
  // The close runs even after a short write, and its result counts because buffered data may fail
  // only then.
  ok = (std::fclose(f) == 0) && ok;
  if (!ok) {
    if (error) *error = "cannot write " + path.string() + ": " + std::strerror(savedErrno);
    std::remove(temporary.c_str());
    return false;
  }
  std::error_code ec;
  // An existing file of that name is replaced only now, after the new bytes were written and
  // closed.
  std::filesystem::rename(temporary, path, ec);
  if (ec) {
    if (error) *error = "cannot write " + path.string() + ": " + ec.message();
    std::remove(temporary.c_str());
    return false;
  }
  return true;
}

}  // namespace

bool writeContent(const std::string& dir, bool fast,
                  const std::function<void(int, int, const std::string&)>& progress,
                  std::string* error) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  // The return value of create_directories is not tested, since it is false for a directory that
  // already exists.
  if (ec || !std::filesystem::is_directory(dir)) {
    if (error) {
      *error = "cannot create directory " + dir + ": " +
               (ec ? ec.message() : std::string("a file of that name exists"));
    }
    return false;
  }
  std::vector<std::string> names = contentFileNames();
  int count = static_cast<int>(names.size());
  for (int i = 0; i < count; ++i) {
    const std::string& name = names[static_cast<size_t>(i)];
    // The index counts from 0, so the last of 31 files reports (30, 31).
    if (progress) progress(i, count, name);
    std::vector<uint8_t> bytes = makeContentFile(name, fast, error);
    // The error text was already set by makeContentFile.
    if (bytes.empty()) return false;
    if (!writeFile(std::filesystem::path(dir) / name, bytes, error)) return false;
  }
  return true;
}
