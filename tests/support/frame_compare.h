// Frames of the software device compared pixel for pixel between its builds:
// the fast builds this processor runs, a build put in force for a scope, and
// a comparison that, when two frames differ, names the first differing
// pixel and writes the expected, actual and difference pictures as PNG files
// to TOZZIMAR_TEST_TMP/failures (kept after the run, unlike the scratch
// files), named after the case.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/gfx/device.h"
#include "platform/gfx/simd_choice.h"

// Every build but the reference that this processor can run, the baseline
// first.
inline std::vector<gfx::SimdBuild> fastBuilds() {
  std::vector<gfx::SimdBuild> out;
  for (const gfx::SimdBuild b :
       {gfx::SimdBuild::kBaseline, gfx::SimdBuild::kAvx2, gfx::SimdBuild::kAvx512}) {
    if (gfx::simdBuildAvailable(b)) out.push_back(b);
  }
  return out;
}

// The build in force for the object's lifetime; the one before it after.
class BuildInForce {
 public:
  explicit BuildInForce(gfx::SimdBuild build) : previous_(gfx::simdBuild()) {
    gfx::chooseSimdBuild(build);
  }
  ~BuildInForce() { gfx::chooseSimdBuild(previous_); }
  BuildInForce(const BuildInForce&) = delete;
  BuildInForce& operator=(const BuildInForce&) = delete;

 private:
  gfx::SimdBuild previous_;
};

// Where the pictures of a failed comparison go.
inline std::filesystem::path failurePictureDir() {
  return std::filesystem::path(TOZZIMAR_TEST_TMP) / "failures";
}

// The difference picture: a pixel that differs in magenta, one that agrees
// as the expected pixel at a quarter of its brightness (for where it is).
inline gfx::Image differencePicture(const gfx::Image& expected, const gfx::Image& actual) {
  gfx::Image out;
  out.width = expected.width;
  out.height = expected.height;
  out.pixels.resize(expected.pixels.size());
  for (size_t i = 0; i < out.pixels.size(); ++i) {
    const uint32_t e = expected.pixels[i] & 0xFFFFFF;
    const bool same = i < actual.pixels.size() && (actual.pixels[i] & 0xFFFFFF) == e;
    out.pixels[i] = same ? (e >> 2) & 0x3F3F3F : 0xFF00FF;
  }
  return out;
}

// Success when the two frames are the same size and the same in every
// pixel; else a message naming the first differing pixel (x, y, both
// values) and how many differ, with the three pictures written.
inline ::testing::AssertionResult sameFrame(const gfx::Image& expected, const gfx::Image& actual,
                                            const std::string& name) {
  if (expected.width != actual.width || expected.height != actual.height) {
    return ::testing::AssertionFailure()
           << name << ": " << actual.width << "x" << actual.height << " where " << expected.width
           << "x" << expected.height << " was expected";
  }
  size_t first = expected.pixels.size();
  size_t differing = 0;
  for (size_t i = 0; i < expected.pixels.size(); ++i) {
    if (expected.pixels[i] == actual.pixels[i]) continue;
    if (differing++ == 0) first = i;
  }
  if (differing == 0) return ::testing::AssertionSuccess();
  std::string file;
  for (const char c : name) file += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  const std::filesystem::path dir = failurePictureDir();
  std::error_code ignored;
  std::filesystem::create_directories(dir, ignored);
  const std::string stem = (dir / file).string();
  gfx::writePng(stem + "-expected.png", expected);
  gfx::writePng(stem + "-actual.png", actual);
  gfx::writePng(stem + "-difference.png", differencePicture(expected, actual));
  char where[160];
  std::snprintf(where, sizeof where,
                "first at (%d, %d): expected 0x%08" PRIx32 ", got 0x%08" PRIx32,
                static_cast<int>(first % static_cast<size_t>(expected.width)),
                static_cast<int>(first / static_cast<size_t>(expected.width)),
                expected.pixels[first], actual.pixels[first]);
  return ::testing::AssertionFailure()
         << name << ": " << differing << " pixels differ, " << where << "; pictures in " << stem
         << "-{expected,actual,difference}.png";
}
