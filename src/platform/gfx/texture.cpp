// Textures: the box-filtered mip chain and the BMP loader.
//
// The loader reads the whole file, checks the header against the file before
// SDL2 decodes anything (so that a bogus header can neither make it allocate
// a huge surface nor read past the data), then lets SDL2 decode the picture
// and convert it to 32-bit ARGB. SDL2's surface functions need no SDL_Init
// and no video driver.
#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>

#include "platform/gfx/device.h"

namespace gfx {

namespace {

// Bounds on what a picture may claim, checked before anything is allocated.
inline constexpr int64_t kMaxSide = 16384;
inline constexpr int64_t kMaxPixels = int64_t{1} << 24;  // 64 MB at 32 bits
// A file larger than any uncompressed picture within the bounds can be is
// refused before it is read.
inline constexpr int64_t kMaxFileBytes = kMaxPixels * 4 + (int64_t{1} << 20);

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
// pictures, enough bytes for every row.
bool checkBmpHeader(const std::vector<uint8_t>& file, std::string* error) {
  const int64_t size = static_cast<int64_t>(file.size());
  const uint8_t* p = file.data();
  if (size < 18) return fail(error, "truncated BMP header");
  if (p[0] != 'B' || p[1] != 'M') return fail(error, "not a BMP file");
  const int64_t pixelOffset = readLe32(p + 10);
  const int64_t headerSize = readLe32(p + 14);
  if (headerSize != 12 && (headerSize < 40 || headerSize > 4096)) {
    return fail(error, "unknown BMP header size " + std::to_string(headerSize));
  }
  if (14 + headerSize > size) return fail(error, "truncated BMP header");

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
  if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide ||
      width * height > kMaxPixels) {
    return fail(error,
                "bogus BMP dimensions " + std::to_string(width) + " x " + std::to_string(height));
  }
  if (bitCount != 1 && bitCount != 4 && bitCount != 8 && bitCount != 16 && bitCount != 24 &&
      bitCount != 32) {
    return fail(error, "unsupported BMP depth " + std::to_string(bitCount));
  }
  if (pixelOffset < 14 + headerSize || pixelOffset >= size) {
    return fail(error, "bogus BMP pixel offset " + std::to_string(pixelOffset));
  }
  // 0: plain, 3 and 6: bit fields; the run-length encodings (1, 2) are
  // bounded by the dimensions checked above and decoded with bounds checks.
  if (compression == 0 || compression == 3 || compression == 6) {
    const int64_t rowBits = width * bitCount;
    const int64_t stride = (rowBits + 31) / 32 * 4;
    const int64_t needed = pixelOffset + stride * (height - 1) + (rowBits + 7) / 8;
    if (needed > size) {
      return fail(error, "truncated BMP pixel data (" + std::to_string(size) + " bytes, needs " +
                             std::to_string(needed) + ")");
    }
  }
  return true;
}

bool readFile(const std::string& path, std::vector<uint8_t>& out, std::string* error) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return fail(error, std::string("cannot open: ") + std::strerror(errno));
  bool ok = std::fseek(f, 0, SEEK_END) == 0;
  const long size = ok ? std::ftell(f) : -1;
  ok = ok && size >= 0 && std::fseek(f, 0, SEEK_SET) == 0;
  if (!ok) {
    std::fclose(f);
    return fail(error, "cannot read the file");
  }
  if (size > kMaxFileBytes) {
    std::fclose(f);
    return fail(error, "file too large for a picture (" + std::to_string(size) + " bytes)");
  }
  out.resize(static_cast<size_t>(size));
  const size_t got = size > 0 ? std::fread(out.data(), 1, out.size(), f) : 0;
  std::fclose(f);
  if (got != out.size()) return fail(error, "cannot read the file");
  return true;
}

}  // namespace

std::unique_ptr<Texture> Texture::fromPixels(int width, int height, std::vector<uint32_t> pixels,
                                             int maxLevels) {
  if (width <= 0 || height <= 0 ||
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

std::unique_ptr<Texture> loadTextureBmp(const std::string& path, int maxLevels,
                                        std::string* error) {
  std::vector<uint8_t> file;
  if (!readFile(path, file, error)) return nullptr;
  if (!checkBmpHeader(file, error)) return nullptr;

  SDL_RWops* rw = SDL_RWFromConstMem(file.data(), static_cast<int>(file.size()));
  if (!rw) {
    fail(error, std::string("cannot decode: ") + SDL_GetError());
    return nullptr;
  }
  SDL_Surface* decoded = SDL_LoadBMP_RW(rw, 1);
  if (!decoded) {
    fail(error, std::string("cannot decode: ") + SDL_GetError());
    return nullptr;
  }
  SDL_Surface* argb = SDL_ConvertSurfaceFormat(decoded, SDL_PIXELFORMAT_ARGB8888, 0);
  SDL_FreeSurface(decoded);
  if (!argb) {
    fail(error, std::string("cannot convert to 32 bits: ") + SDL_GetError());
    return nullptr;
  }
  const int width = argb->w;
  const int height = argb->h;
  std::vector<uint32_t> pixels(static_cast<size_t>(width) * static_cast<size_t>(height));
  const bool mustLock = SDL_MUSTLOCK(argb);
  if (mustLock) SDL_LockSurface(argb);
  for (int y = 0; y < height; ++y) {
    std::memcpy(pixels.data() + static_cast<size_t>(y) * width,
                static_cast<const uint8_t*>(argb->pixels) + static_cast<size_t>(y) * argb->pitch,
                static_cast<size_t>(width) * 4);
  }
  if (mustLock) SDL_UnlockSurface(argb);
  SDL_FreeSurface(argb);
  return Texture::fromPixels(width, height, std::move(pixels), maxLevels < 1 ? 1 : maxLevels);
}

}  // namespace gfx
