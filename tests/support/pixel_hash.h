// Pictures for texture tests and hashes of what was drawn: a texture whose
// texels all differ, so that a tap read from the wrong place shows, and
// 64-bit FNV-1a over bytes, the hash the golden frames are recorded in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/gfx/device.h"

// w x h opaque texels, no two alike (below 2^24 texels).
inline std::vector<uint32_t> distinctTexels(int w, int h) {
  std::vector<uint32_t> px(static_cast<size_t>(w * h));
  for (int i = 0; i < w * h; ++i) {
    px[static_cast<size_t>(i)] =
        0xFF000000u | ((static_cast<uint32_t>(i) * 0x0B1D3Fu + 0x202020u) & 0xFFFFFF);
  }
  return px;
}

// FNV-1a of `bytes` bytes at data, continuing from h.
inline uint64_t fnv1a(const void* data, size_t bytes, uint64_t h = 14695981039346656037ull) {
  const auto* b = static_cast<const unsigned char*>(data);
  for (size_t i = 0; i < bytes; ++i) h = (h ^ b[i]) * 1099511628211ull;
  return h;
}

// The hash of an image's colour pixels as they lie in memory.
inline uint64_t imageHash(const gfx::Image& image) {
  return fnv1a(image.pixels.data(), image.pixels.size() * sizeof(uint32_t));
}
