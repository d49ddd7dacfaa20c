/*
 * Builds a whole BMP file in memory, headers first and then pixels, by appending to one byte
 * vector. The fields have no names in the output, so the order of the put16 and put32 calls is the
 * file layout.
 */
#include "bmp_writer.h"

#include <cstddef>

namespace {

// Low byte first, as BMP requires, whatever the byte order of the machine.
void put16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v & 0xFF));
  out.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
}

void put32(std::vector<uint8_t>& out, uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}

}  // namespace

std::vector<uint8_t> encodeBmp24(int width, int height, const std::vector<uint8_t>& rgb) {
  // Rounds up to a multiple of four: width 2 gives 6 + 3 = 9, masked to 8.
  const uint32_t rowBytes = (static_cast<uint32_t>(width) * 3 + 3) & ~3u;
  const uint32_t imageBytes = rowBytes * static_cast<uint32_t>(height);
  const uint32_t offset = 14 + 40;
  std::vector<uint8_t> out;
  out.reserve(offset + imageBytes);
  out.push_back('B');
  out.push_back('M');
  put32(out, offset + imageBytes);
  put32(out, 0);  // reserved
  put32(out, offset);
  put32(out, 40);
  put32(out, static_cast<uint32_t>(width));
  put32(out, static_cast<uint32_t>(height));  // positive: rows stored bottom-up
  put16(out, 1);                              // planes
  put16(out, 24);                             // bits per pixel
  put32(out, 0);                              // BI_RGB
  put32(out, imageBytes);
  put32(out, 2835);  // 72 dpi in pixels per metre
  put32(out, 2835);
  put32(out, 0);  // palette colours
  put32(out, 0);  // important colours
  for (int y = height - 1; y >= 0; --y) {
    const uint8_t* row = rgb.data() + static_cast<size_t>(y) * static_cast<size_t>(width) * 3;
    for (int x = 0; x < width; ++x) {
      out.push_back(row[x * 3 + 2]);  // blue, green, red
      out.push_back(row[x * 3 + 1]);
      out.push_back(row[x * 3 + 0]);
    }
    // Width 2 has 6 pixel bytes in a row of 8, so two zeros follow.
    for (uint32_t pad = static_cast<uint32_t>(width) * 3; pad < rowBytes; ++pad) {
      out.push_back(0);
    }
  }
  return out;
}
