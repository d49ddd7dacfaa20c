// The BMP loader on raw bytes: the header check, SDL2's decoders behind it and
// the mip chain. What must hold for every input: a picture either loads or
// fails with one line; the header probe agrees with the decoder (the picture
// budget is reckoned from the probe alone, so a decoded size it did not
// foresee would let memory run past the budget); a loaded picture stays within
// the side limit and has a consistent chain.
#include <cstdint>
#include <string>

#include "memory_file.h"
#include "platform/gfx/device.h"

namespace {

void check(bool condition) {
  if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static MemoryFile file;
  const std::string& path = file.write(data, size);

  size_t probed = 0;
  std::string probeError;
  const bool probeOk = gfx::probeTextureBmp(path, 8, &probed, &probeError);
  check(probeOk || (!probeError.empty() && probeError.find('\n') == std::string::npos));

  std::string error;
  const auto texture = gfx::loadTextureBmp(path, 8, &error);
  if (!texture) {
    check(!error.empty() && error.find('\n') == std::string::npos);
    return 0;
  }
  check(probeOk);
  check(texture->width() >= 1 && texture->width() <= gfx::kMaxPictureSide);
  check(texture->height() >= 1 && texture->height() <= gfx::kMaxPictureSide);
  size_t held = 0;
  for (int i = 0; i < texture->levelCount(); ++i) {
    const gfx::Texture::Level& level = texture->level(i);
    check(level.pixels.size() == static_cast<size_t>(level.width) * level.height);
    held += level.pixels.size() * sizeof(uint32_t);
  }
  check(held == probed);
  return 0;
}
