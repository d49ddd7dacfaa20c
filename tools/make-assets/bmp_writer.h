// bmp_writer: 24-bit uncompressed BMP files.
//
// `encodeBmp24` writes a BITMAPFILEHEADER, a 40-byte BITMAPINFOHEADER
// (BI_RGB, 72 dpi) and the pixel rows bottom-up, each padded to a multiple of
// four bytes, which is the variant every BMP reader accepts.
#pragma once

#include <cstdint>
#include <vector>

// `rgb` holds width x height pixels, row by row from the top, three bytes
// each (red, green, blue). Width and height must be positive.
std::vector<uint8_t> encodeBmp24(int width, int height, const std::vector<uint8_t>& rgb);
