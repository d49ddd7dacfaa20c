// writePng: 8-bit RGB through libpng. libpng reports errors by longjmp, so
// everything that needs cleaning up is plain data set up before setjmp.
#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include "platform/gfx/device.h"

namespace gfx {

namespace {

// Lives on writePng's stack and reaches the error handler through libpng's error pointer, carrying
// the message across the jump.
struct PngFailure {
  char message[256];
};

// libpng requires that an error handler not return, so this jumps to writePng's setjmp; the
// message is copied first, cut to 255 characters.
void onPngError(png_structp png, png_const_charp message) {
  auto* failure = static_cast<PngFailure*>(png_get_error_ptr(png));
  std::snprintf(failure->message, sizeof failure->message, "%s", message);
  png_longjmp(png, 1);
}

// Replaces libpng's default handler, which would print warnings to stderr.
void onPngWarning(png_structp, png_const_charp) {}

// The row loop in writePng reads width * height pixels unchecked, so the count must match exactly;
// widening before multiplying avoids int overflow.
bool validImage(const Image& image, const std::string& path, std::string* error) {
  if (image.width > 0 && image.height > 0 &&
      image.pixels.size() == static_cast<size_t>(image.width) * static_cast<size_t>(image.height)) {
    return true;
  }
  if (error) *error = path + ": not a valid image";
  return false;
}

}  // namespace

bool writePng(const std::string& path, const Image& image, std::string* error) {
  if (!validImage(image, path, error)) return false;
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) {
    if (error) *error = path + ": " + std::strerror(errno);
    return false;
  }
  const bool written = writePng(file, path, image, error);
  // Closes the file even after a failed write. Closing can itself fail, but an earlier error keeps
  // its own message.
  const bool closed = std::fclose(file) == 0;
  if (written && !closed) {
    if (error) *error = path + ": " + std::strerror(errno);
    return false;
  }
  return written;
}

// The caller keeps ownership of the file, which stays open on success and failure alike; the path
// only labels error messages.
bool writePng(std::FILE* file, const std::string& path, const Image& image, std::string* error) {
  if (!validImage(image, path, error)) return false;
  std::vector<png_byte> row(static_cast<size_t>(image.width) * 3);
  PngFailure failure{};
  png_structp png =
      png_create_write_struct(PNG_LIBPNG_VER_STRING, &failure, onPngError, onPngWarning);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  // Destroying accepts a null png, so one branch covers either allocation failing.
  if (!png || !info) {
    png_destroy_write_struct(&png, nullptr);
    if (error) *error = path + ": out of memory";
    return false;
  }
  // Returns 0 when first called and nonzero when onPngError jumps back; png and info are not
  // modified in between, so their values still hold here.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    if (error) *error = path + ": " + failure.message;
    return false;
  }
  png_init_io(png, file);
  png_set_IHDR(png, info, static_cast<png_uint_32>(image.width),
               static_cast<png_uint_32>(image.height), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  // Fast settings: zlib level 2 and the UP filter alone encode frames of the
  // presentation two to three times as fast as level 3 with libpng's adaptive
  // choice among all filters, for files 1 to 6 % larger.
  png_set_compression_level(png, 2);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_UP);
  png_write_info(png, info);
  for (int y = 0; y < image.height; ++y) {
    const uint32_t* src = image.pixels.data() + static_cast<size_t>(y) * image.width;
    for (int x = 0; x < image.width; ++x) {
      // Drops alpha and stores red first: 0x80FF4020 becomes FF, 40, 20.
      row[3 * x + 0] = static_cast<png_byte>(src[x] >> 16);
      row[3 * x + 1] = static_cast<png_byte>(src[x] >> 8);
      row[3 * x + 2] = static_cast<png_byte>(src[x]);
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  // Rows may still sit in stdio's buffer, so flushing brings out late write errors such as a full
  // disk before success is reported.
  if (std::fflush(file) != 0 || std::ferror(file)) {
    if (error) *error = path + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace gfx
