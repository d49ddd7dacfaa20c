// Textures: the box-filtered mip chain and the BMP loader.
//
// The loader opens only regular files, refuses one larger than any picture
// within the bounds can be before reading it, checks the header against the
// file before SDL2 decodes anything (so that a bogus header can neither make
// it allocate a huge surface nor read past the data), then lets SDL2 decode
// the picture and convert it to 32-bit ARGB. The decoded size follows from
// the header alone: run-length data can claim any size in a few bytes, so the
// side limit, not the file size, bounds the memory a picture takes. SDL2's
// surface functions need no SDL_Init and no video driver.
#include <SDL.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>

#include "platform/gfx/device.h"
#include "platform/gfx/device_rules.h"

namespace gfx {

namespace {

// A file larger than any uncompressed picture within the bounds can be is
// refused before it is read.
inline constexpr int64_t kMaxFileBytes =
    int64_t{kMaxPictureSide} * kMaxPictureSide * 4 + (int64_t{1} << 20);
// The most a header (file header, info header, bit fields) can take.
inline constexpr size_t kMaxHeaderBytes = 14 + 4096;

uint32_t averageOf4(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
  uint32_t out = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    const uint32_t sum = ((a >> shift) & 0xFF) + ((b >> shift) & 0xFF) + ((c >> shift) & 0xFF) +
                         ((d >> shift) & 0xFF);
    out |= ((sum + 2) >> 2) << shift;
  }
  return out;
}

// Each texel of the next level is the rounded mean of the 2 x 2 block above
// it; a side of 1 repeats its single row or column, an odd side drops its
// last row or column.
Texture::Level halve(const Texture::Level& src) {
  Texture::Level dst;
  dst.width = src.width > 1 ? src.width / 2 : 1;
  dst.height = src.height > 1 ? src.height / 2 : 1;
  dst.pixels.resize(static_cast<size_t>(dst.width) * static_cast<size_t>(dst.height));
  for (int y = 0; y < dst.height; ++y) {
    const int y0 = std::min(2 * y, src.height - 1);
    const int y1 = std::min(2 * y + 1, src.height - 1);
    const uint32_t* r0 = src.pixels.data() + static_cast<size_t>(y0) * src.width;
    const uint32_t* r1 = src.pixels.data() + static_cast<size_t>(y1) * src.width;
    uint32_t* out = dst.pixels.data() + static_cast<size_t>(y) * dst.width;
    for (int x = 0; x < dst.width; ++x) {
      const int x0 = std::min(2 * x, src.width - 1);
      const int x1 = std::min(2 * x + 1, src.width - 1);
      out[x] = averageOf4(r0[x0], r0[x1], r1[x0], r1[x1]);
    }
  }
  return dst;
}

uint32_t readLe32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
uint32_t readLe16(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8;
}

bool fail(std::string* error, const std::string& why) {
  if (error) *error = why;
  return false;
}

// Checks what the header claims against the file: a known header, sane
// dimensions and depth, a pixel offset inside the file and, for uncompressed
// pictures, enough bytes for every row. `p` holds the first `available`
// bytes of a file of `fileSize` bytes (all of the header when there is one).
bool checkBmpHeader(const uint8_t* p, int64_t available, int64_t fileSize, int* outWidth,
                    int* outHeight, std::string* error) {
  if (available < 18) return fail(error, "truncated BMP header");
  if (p[0] != 'B' || p[1] != 'M') return fail(error, "not a BMP file");
  const int64_t pixelOffset = readLe32(p + 10);
  const int64_t headerSize = readLe32(p + 14);
  if (headerSize != 12 && (headerSize < 40 || headerSize > 4096)) {
    return fail(error, "unknown BMP header size " + std::to_string(headerSize));
  }
  if (14 + headerSize > available) return fail(error, "truncated BMP header");

  int64_t width = 0;
  int64_t height = 0;
  uint32_t bitCount = 0;
  uint32_t compression = 0;
  if (headerSize == 12) {
    width = readLe16(p + 18);
    height = readLe16(p + 20);
    bitCount = readLe16(p + 24);
  } else {
    width = static_cast<int32_t>(readLe32(p + 18));
    height = static_cast<int32_t>(readLe32(p + 22));
    bitCount = readLe16(p + 28);
    compression = readLe32(p + 30);
  }
  if (height < 0) height = -height;
  if (width <= 0 || height <= 0 || width > kMaxPictureSide || height > kMaxPictureSide) {
    return fail(error, "bogus BMP dimensions " + std::to_string(width) + " x " +
                           std::to_string(height) + " (at most " + std::to_string(kMaxPictureSide) +
                           " per side)");
  }
  if (bitCount != 1 && bitCount != 4 && bitCount != 8 && bitCount != 16 && bitCount != 24 &&
      bitCount != 32) {
    return fail(error, "unsupported BMP depth " + std::to_string(bitCount));
  }
  if (pixelOffset < 14 + headerSize || pixelOffset >= fileSize) {
    return fail(error, "bogus BMP pixel offset " + std::to_string(pixelOffset));
  }
  // 0: plain, 3 and 6: bit fields; the run-length encodings (1, 2) are
  // bounded by the dimensions checked above and decoded with bounds checks.
  if (compression == 0 || compression == 3 || compression == 6) {
    const int64_t rowBits = width * bitCount;
    const int64_t stride = (rowBits + 31) / 32 * 4;
    const int64_t needed = pixelOffset + stride * (height - 1) + (rowBits + 7) / 8;
    if (needed > fileSize) {
      return fail(error, "truncated BMP pixel data (" + std::to_string(fileSize) +
                             " bytes, needs " + std::to_string(needed) + ")");
    }
  }
  if (outWidth) *outWidth = static_cast<int>(width);
  if (outHeight) *outHeight = static_cast<int>(height);
  return true;
}

// Opens a regular file for reading: a directory, a device or a pipe is
// refused before anything is read (opening without blocking, so that a pipe
// with no writer cannot hold the caller up). Its size goes to `size`.
int openRegularFile(const std::string& path, int64_t* size, std::string* error) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    fail(error, std::string("cannot open: ") + std::strerror(errno));
    return -1;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    fail(error, S_ISDIR(st.st_mode) ? "a directory, not a regular file" : "not a regular file");
    return -1;
  }
  *size = static_cast<int64_t>(st.st_size);
  return fd;
}

// Reads up to `count` bytes from the start of the file; fewer only at its end.
bool readPrefix(int fd, size_t count, std::vector<uint8_t>& out, std::string* error) {
  out.resize(count);
  size_t got = 0;
  while (got < count) {
    const ssize_t n = ::read(fd, out.data() + got, count - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(error, std::string("cannot read the file: ") + std::strerror(errno));
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  out.resize(got);
  return true;
}

bool readFile(const std::string& path, std::vector<uint8_t>& out, std::string* error) {
  int64_t size = 0;
  const int fd = openRegularFile(path, &size, error);
  if (fd < 0) return false;
  if (size > kMaxFileBytes) {
    ::close(fd);
    return fail(error, "file too large for a picture (" + std::to_string(size) + " bytes)");
  }
  const bool ok = readPrefix(fd, static_cast<size_t>(size), out, error);
  ::close(fd);
  if (ok && static_cast<int64_t>(out.size()) != size) return fail(error, "cannot read the file");
  return ok;
}

}  // namespace

size_t Texture::byteSize(int width, int height, int maxLevels) {
  if (width <= 0 || height <= 0 || width > kMaxTextureSide || height > kMaxTextureSide) return 0;
  size_t bytes = 0;
  int levels = 0;
  for (;;) {
    bytes += static_cast<size_t>(width) * static_cast<size_t>(height) * sizeof(uint32_t);
    if (++levels >= maxLevels || (width == 1 && height == 1)) break;
    width = width > 1 ? width / 2 : 1;
    height = height > 1 ? height / 2 : 1;
  }
  return bytes;
}

std::unique_ptr<Texture> Texture::fromPixels(int width, int height, std::vector<uint32_t> pixels,
                                             int maxLevels) {
  if (width <= 0 || height <= 0 || width > kMaxTextureSide || height > kMaxTextureSide ||
      pixels.size() != static_cast<size_t>(width) * static_cast<size_t>(height)) {
    return nullptr;
  }
  static std::atomic<uint64_t> nextSerial{1};
  auto texture = std::make_unique<Texture>();
  texture->serial_ = nextSerial.fetch_add(1, std::memory_order_relaxed);
  texture->levels_.push_back(Level{width, height, std::move(pixels)});
  while (static_cast<int>(texture->levels_.size()) < maxLevels) {
    const Level& last = texture->levels_.back();
    if (last.width == 1 && last.height == 1) break;
    Level next = halve(last);
    texture->levels_.push_back(std::move(next));
  }
  return texture;
}

bool probeTextureBmp(const std::string& path, int maxLevels, size_t* decodedBytes,
                     std::string* error) {
  int64_t size = 0;
  const int fd = openRegularFile(path, &size, error);
  if (fd < 0) return false;
  if (size > kMaxFileBytes) {
    ::close(fd);
    return fail(error, "file too large for a picture (" + std::to_string(size) + " bytes)");
  }
  std::vector<uint8_t> header;
  const bool read = readPrefix(fd, kMaxHeaderBytes, header, error);
  ::close(fd);
  if (!read) return false;
  int width = 0;
  int height = 0;
  if (!checkBmpHeader(header.data(), static_cast<int64_t>(header.size()), size, &width, &height,
                      error)) {
    return false;
  }
  if (decodedBytes) *decodedBytes = Texture::byteSize(width, height, std::max(maxLevels, 1));
  return true;
}

std::unique_ptr<Texture> decodeTextureBmp(const uint8_t* data, size_t size, int maxLevels,
                                          std::string* error) {
  if (size > static_cast<size_t>(kMaxFileBytes)) {
    fail(error, "file too large for a picture (" + std::to_string(size) + " bytes)");
    return nullptr;
  }
  const int64_t fileSize = static_cast<int64_t>(size);
  if (!checkBmpHeader(data, fileSize, fileSize, nullptr, nullptr, error)) return nullptr;

  SDL_RWops* rw = SDL_RWFromConstMem(data, static_cast<int>(size));
  if (!rw) {
    fail(error, std::string("cannot decode: ") + SDL_GetError());
    return nullptr;
  }
  SDL_Surface* decoded = SDL_LoadBMP_RW(rw, 1);
  if (!decoded) {
    fail(error, std::string("cannot decode: ") + SDL_GetError());
    return nullptr;
  }
  // Converted straight into the texture's level 0: a copy of the decoded
  // picture through the blitter (no blending), so that the largest picture
  // costs one 32-bit image, not two.
  const int width = decoded->w;
  const int height = decoded->h;
  std::vector<uint32_t> pixels(static_cast<size_t>(width) * static_cast<size_t>(height));
  SDL_Surface* argb = SDL_CreateRGBSurfaceWithFormatFrom(pixels.data(), width, height, 32,
                                                         width * 4, SDL_PIXELFORMAT_ARGB8888);
  const bool converted = argb && SDL_SetSurfaceBlendMode(decoded, SDL_BLENDMODE_NONE) == 0 &&
                         SDL_BlitSurface(decoded, nullptr, argb, nullptr) == 0;
  SDL_FreeSurface(argb);
  SDL_FreeSurface(decoded);
  if (!converted) {
    fail(error, std::string("cannot convert to 32 bits: ") + SDL_GetError());
    return nullptr;
  }
  return Texture::fromPixels(width, height, std::move(pixels), maxLevels < 1 ? 1 : maxLevels);
}

std::unique_ptr<Texture> loadTextureBmp(const std::string& path, int maxLevels,
                                        std::string* error) {
  std::vector<uint8_t> file;
  if (!readFile(path, file, error)) return nullptr;
  return decodeTextureBmp(file.data(), file.size(), maxLevels, error);
}

}  // namespace gfx
