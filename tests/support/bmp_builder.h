// BMP files written byte by byte, for tests and seed corpora: every header
// variant the loader reads (12-byte OS/2, 40-byte info with bit fields after
// it, 108- and 124-byte headers with the masks inside) and the pixel rows of
// every bit depth.
#pragma once

#include <cstdint>
#include <vector>

struct BmpLayout {
  int32_t width;
  int32_t height;  // negative: top-down
  uint16_t bpp;
  uint32_t compression = 0;
  std::vector<uint32_t> palette = {};  // 0x00RRGGBB
  // r, g, b (, a): after a 40-byte header, or inside a larger one.
  std::vector<uint32_t> masks = {};
  uint32_t headerSize = 40;  // 12, 40, 108 or 124
};

// The whole file: header, masks, palette, then `pixels` as they are.
inline std::vector<uint8_t> bmpFile(const BmpLayout& m, const std::vector<uint8_t>& pixels) {
  std::vector<uint8_t> b = {'B', 'M'};
  const auto put16 = [&b](uint32_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
  };
  const auto put32 = [&b](uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  const bool os2 = m.headerSize == 12;
  const size_t paletteBytes = m.palette.size() * (os2 ? 3 : 4);
  const size_t maskBytes = m.headerSize == 40 ? 4 * m.masks.size() : 0;
  const size_t offset = 14 + m.headerSize + maskBytes + paletteBytes;
  put32(static_cast<uint32_t>(offset + pixels.size()));
  put32(0);
  put32(static_cast<uint32_t>(offset));
  put32(m.headerSize);
  if (os2) {
    put16(static_cast<uint32_t>(m.width));
    put16(static_cast<uint32_t>(m.height));
    put16(1);
    put16(m.bpp);
  } else {
    put32(static_cast<uint32_t>(m.width));
    put32(static_cast<uint32_t>(m.height));
    put16(1);
    put16(m.bpp);
    put32(m.compression);
    put32(static_cast<uint32_t>(pixels.size()));
    put32(2835);
    put32(2835);
    put32(static_cast<uint32_t>(m.palette.size()));
    put32(0);
    if (m.headerSize > 40) {
      for (size_t i = 0; i < 4; ++i) put32(i < m.masks.size() ? m.masks[i] : 0);
      put32(0x73524742);  // 'sRGB'
      while (b.size() < 14 + m.headerSize) b.push_back(0);
    } else {
      for (uint32_t mask : m.masks) put32(mask);
    }
  }
  for (uint32_t c : m.palette) {
    b.push_back(static_cast<uint8_t>(c));
    b.push_back(static_cast<uint8_t>(c >> 8));
    b.push_back(static_cast<uint8_t>(c >> 16));
    if (!os2) b.push_back(0);
  }
  b.insert(b.end(), pixels.begin(), pixels.end());
  return b;
}

// Rows of `bpp`-bit values, each padded to 4 bytes, in file order (bottom-up
// unless top-down); value(x, y) gives the bits of pixel (x, y), y from the top.
template <typename Value>
std::vector<uint8_t> bmpRows(int w, int h, int bpp, bool topDown, Value value) {
  const size_t stride = static_cast<size_t>((w * bpp + 31) / 32 * 4);
  std::vector<uint8_t> out(stride * static_cast<size_t>(h));
  for (int r = 0; r < h; ++r) {
    const int y = topDown ? r : h - 1 - r;
    uint8_t* row = out.data() + stride * static_cast<size_t>(r);
    for (int x = 0; x < w; ++x) {
      const uint32_t v = value(x, y);
      if (bpp >= 8) {
        for (int i = 0; i < bpp / 8; ++i) row[x * bpp / 8 + i] = static_cast<uint8_t>(v >> (8 * i));
      } else {
        const int bit = x * bpp;
        row[bit / 8] |= static_cast<uint8_t>(v << (8 - bpp - bit % 8));
      }
    }
  }
  return out;
}
