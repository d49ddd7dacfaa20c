// One point light and an ambient colour, applied per vertex on the CPU
// before clipping, so that the clipper interpolates finished colours.
#pragma once

#include "render/render_list.h"

struct Light {
  Vec3 position;  // in the render list's space (camera space)
  Color3 color;
};

inline constexpr float kSpecularExponent = 10.0f;

// 0x00RRGGBB to channels in 0..1; the top byte is ignored.
inline Color3 ambientColor(uint32_t ambient) {
  return {static_cast<float>(ambient & 0xFF) / 255.0f,
          static_cast<float>((ambient >> 8) & 0xFF) / 255.0f,
          static_cast<float>((ambient >> 16) & 0xFF) / 255.0f};
}
