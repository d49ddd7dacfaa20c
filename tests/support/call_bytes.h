// A recorded frame as bytes (kinds, arguments, vertices, indices), so that two
// frames compare as equal only when they draw exactly the same.
#pragma once

#include <vector>

#include "platform/gfx/recording_device.h"

inline std::vector<unsigned char> frameBytes(const std::vector<gfx::Call>& calls) {
  std::vector<unsigned char> bytes;
  auto append = [&bytes](const void* data, size_t size) {
    const auto* p = static_cast<const unsigned char*>(data);
    bytes.insert(bytes.end(), p, p + size);
  };
  for (const gfx::Call& call : calls) {
    append(&call.kind, sizeof call.kind);
    const uint32_t arguments[] = {call.a, call.b, call.c, call.d, call.e};
    append(arguments, sizeof arguments);
    append(call.vertices.data(), call.vertices.size() * sizeof(gfx::TLVertex));
    append(call.indices.data(), call.indices.size() * sizeof(uint16_t));
  }
  return bytes;
}
