// The mip level rule by its definition: level round(log2(rho)) from
// lambda = log2(rho) > 0.5 on, at most the last level, 0 for a rho^2 that is
// not a number; the exponent arithmetic it is computed by (a register's
// pixels use the same rule) must give that for every float.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "platform/gfx/raster/sampling.h"

namespace {

// round(log2(rho)) with rho = sqrt(rho2), as floor(log2(2 rho^2) / 2), in
// double precision (2 rho^2 cannot overflow there).
int levelByDefinition(float rho2, int levelCount) {
  if (!(rho2 > 2.0f)) return 0;
  if (std::isinf(rho2)) return levelCount - 1;
  const int exponent = std::ilogb(2.0 * static_cast<double>(rho2));
  return std::min(exponent / 2, levelCount - 1);
}

TEST(MipLevelRule, EdgesOfEachLevel) {
  constexpr float kInf = std::numeric_limits<float>::infinity();
  struct Case {
    float rho2;
    int levels;
    int level;
  };
  const Case cases[] = {
      {2.0f, 16, 0},  // lambda = 0.5: still level 0
      {std::nextafter(2.0f, 3.0f), 16, 1},
      {7.999999f, 16, 1},
      {8.0f, 16, 2},  // lambda = 1.5 rounds up
      {32.0f, 16, 3},
      {32.0f, 3, 2},  // clamped to the last level
      {1.0f, 16, 0},
      {0.0f, 16, 0},
      {-0.0f, 16, 0},
      {-100.0f, 16, 0},
      {std::numeric_limits<float>::max(), 16, 15},
      {kInf, 16, 15},
      {-kInf, 16, 0},
      {std::numeric_limits<float>::quiet_NaN(), 16, 0},
      {1e20f, 1, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(gfx::pointLevel(c.rho2, c.levels), c.level) << c.rho2 << " with " << c.levels;
  }
}

TEST(MipLevelRule, EveryFloatAsDefined) {
  // Every 4099th bit pattern (a prime stride: every exponent, many
  // mantissas, both signs, not-a-number and the infinities' neighbours).
  for (const int levels : {1, 4, 16}) {
    int wrong = 0;
    for (uint64_t bits = 0; bits <= 0xFFFFFFFFu; bits += 4099) {
      const float rho2 = std::bit_cast<float>(static_cast<uint32_t>(bits));
      if (gfx::pointLevel(rho2, levels) != levelByDefinition(rho2, levels) && ++wrong <= 5) {
        ADD_FAILURE() << "rho^2 " << rho2 << " (bits " << std::hex << bits << std::dec << "), "
                      << levels << " levels: " << gfx::pointLevel(rho2, levels) << ", not "
                      << levelByDefinition(rho2, levels);
      }
    }
  }
}

}  // namespace
