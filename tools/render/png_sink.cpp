/*
 * Writes chosen frames as PNG files, each through an OutputFile. prepare does the composing and
 * writing; consume then counts and reports the paths that prepare hands on in a PngFrame.
 */
#include "png_sink.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "output_file.h"
#include "progress.h"
#include "stops.h"

namespace {

struct PngFrame : PreparedFrame {
  std::vector<std::string> written;
};

// Any return before commit leaves the temporary file to OutputFile's destructor, which removes it.
bool writeFile(const std::string& path, const gfx::Image& image, std::string* error) {
  OutputFile file;
  if (!file.open(path, error)) return false;
  // fclose closes the descriptor under the stream, while commit still needs the file's own; hence
  // the duplicate.
  const int fd = ::dup(file.fd());
  std::FILE* stream = fd >= 0 ? ::fdopen(fd, "wb") : nullptr;
  if (!stream) {
    if (fd >= 0) ::close(fd);
    if (error) *error = path + ": cannot write: " + std::strerror(errno);
    return false;
  }
  std::string why;
  const bool written = gfx::writePng(stream, path, image, &why);
  const int code = errno;
  // fclose writes out what the stream still buffers, so it must succeed before the commit.
  const bool closed = std::fclose(stream) == 0;
  if (!written || !closed) {
    if (error) *error = written ? path + ": cannot write: " + std::strerror(code) : why;
    return false;
  }
  return file.commit(error);
}

}  // namespace

PngSink::PngSink(const FrameLayout& layout, std::map<int64_t, std::vector<std::string>> files,
                 const Timeline& timeline, bool tell)
    : layout_(layout), files_(std::move(files)), timeline_(timeline), tell_(tell) {}

std::unique_ptr<PreparedFrame> PngSink::prepare(int /*worker*/, int64_t frame,
                                                const gfx::Image& picture, std::string* error) {
  const gfx::Image image = composeFrame(picture, layout_);
  auto out = std::make_unique<PngFrame>();
  // One frame may go to several paths and is composed once for all. A frame missing from the map
  // makes at throw. If one path fails, those before it are already in place.
  for (const std::string& path : files_.at(frame)) {
    if (!writeFile(path, image, error)) return nullptr;
    out->written.push_back(path);
  }
  return out;
}

bool PngSink::consume(int64_t frame, std::unique_ptr<PreparedFrame> prepared, std::string*) {
  for (const std::string& path : static_cast<PngFrame&>(*prepared).written) {
    ++written_;
    if (tell_) {
      say("%s: wrote %s (frame %lld, %s s, counter %d)\n", kProgram, path.c_str(),
          static_cast<long long>(frame), secondsText(timeline_.secondsAt(frame)).c_str(),
          timeline_.counterAt(frame));
    }
  }
  return true;
}
