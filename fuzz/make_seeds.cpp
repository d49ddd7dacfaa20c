// Writes the seed corpora: small valid BMP files in every variant SDL2 reads
// (palettized at 1, 4 and 8 bits, RLE8 and RLE4 with runs, literal runs and
// position jumps, 16-bit 5-5-5 and 5-6-5, 24 and 32 bits, bit fields with
// alpha, top-down rows, the 12-byte and the larger info headers) and small
// XM modules that exercise what the player tracks (tempo and speed changes,
// pattern breaks, jumps back, loops, a row that repeats itself).
//
//   make-fuzz-seeds DIR   writes DIR/bmp_loader/* and DIR/module_player/*
//
// The device target's seeds are written by hand (a few byte strings).
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "support/bmp_builder.h"
#include "support/xm_builder.h"

namespace {

using Bytes = std::vector<uint8_t>;

uint32_t colour(int x, int y) {
  return static_cast<uint32_t>((40 * x + 10) << 16 | (70 * y + 5) << 8 | (17 * (x + y) + 1)) &
         0xFFFFFF;
}

const std::vector<uint32_t> kPalette16 = {
    0x000000, 0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00, 0x00FFFF, 0xFF00FF, 0xFFFFFF,
    0x808080, 0x800000, 0x008000, 0x000080, 0x808000, 0x008080, 0x800080, 0xC0C0C0};

void write(const std::filesystem::path& path, const Bytes& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!f) {
    std::fprintf(stderr, "make-fuzz-seeds: cannot write %s\n", path.c_str());
    std::exit(1);
  }
}

void writeBmps(const std::filesystem::path& dir) {
  const int w = 7, h = 5;
  auto index16 = [](int x, int y) { return static_cast<uint32_t>((x + 3 * y) % 16); };
  const std::vector<uint32_t> pal2 = {0x102030, 0xF0E0D0};
  write(dir / "pal1.bmp", bmpFile({w, h, 1, 0, pal2}, bmpRows(w, h, 1, false, [](int x, int y) {
                                    return static_cast<uint32_t>((x + y) % 2);
                                  })));
  write(dir / "pal4.bmp", bmpFile({w, h, 4, 0, kPalette16}, bmpRows(w, h, 4, false, index16)));
  write(dir / "pal8.bmp", bmpFile({w, h, 8, 0, kPalette16}, bmpRows(w, h, 8, false, index16)));
  write(dir / "pal8_top_down.bmp",
        bmpFile({w, -h, 8, 0, kPalette16}, bmpRows(w, h, 8, true, index16)));
  write(dir / "os2_pal8.bmp",
        bmpFile({w, h, 8, 0, kPalette16, {}, 12}, bmpRows(w, h, 8, false, index16)));
  write(dir / "os2_rgb24.bmp",
        bmpFile({w, h, 24, 0, {}, {}, 12}, bmpRows(w, h, 24, false, colour)));
  write(dir / "rgb24.bmp", bmpFile({w, h, 24}, bmpRows(w, h, 24, false, colour)));
  write(dir / "rgb24_top_down.bmp", bmpFile({w, -h, 24}, bmpRows(w, h, 24, true, colour)));
  write(dir / "rgb32.bmp", bmpFile({w, h, 32}, bmpRows(w, h, 32, false, colour)));
  auto c555 = [](int x, int y) {
    const uint32_t c = colour(x, y);
    return (c >> 19 & 31) << 10 | (c >> 11 & 31) << 5 | (c >> 3 & 31);
  };
  auto c565 = [](int x, int y) {
    const uint32_t c = colour(x, y);
    return (c >> 19 & 31) << 11 | (c >> 10 & 63) << 5 | (c >> 3 & 31);
  };
  write(dir / "rgb555.bmp", bmpFile({w, h, 16}, bmpRows(w, h, 16, false, c555)));
  write(dir / "rgb565_bitfields.bmp",
        bmpFile({w, h, 16, 3, {}, {0xF800, 0x07E0, 0x001F}}, bmpRows(w, h, 16, false, c565)));
  auto argb = [](int x, int y) { return colour(x, y) | static_cast<uint32_t>(x * 36) << 24; };
  write(dir / "argb32_v4.bmp",
        bmpFile({w, h, 32, 3, {}, {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000}, 108},
                bmpRows(w, h, 32, false, argb)));
  write(dir / "argb32_v5_top_down.bmp",
        bmpFile({w, -h, 32, 3, {}, {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000}, 124},
                bmpRows(w, h, 32, true, argb)));

  // RLE8, bottom-up rows: an encoded run, a literal run (padded to a word),
  // a jump right and up, ends of line and the end of the picture.
  const Bytes rle8 = {
      3, 1, 0, 3, 2, 3, 4, 0, 1, 5, 0, 0,  // row 0: run of 3, literal 3 (+pad), run of 1
      0, 2, 2, 1,                          // jump 2 right, 1 up
      2, 7, 0, 0,                          // a run of 2 in row 1, end of line
      7, 9, 0, 0,                          // row 2: a run of 7
      0, 1,                                // end of picture: rows 3 and 4 stay blank
  };
  write(dir / "rle8.bmp", bmpFile({w, h, 8, 1, kPalette16}, rle8));
  // RLE4: runs alternate two indices per byte; literal nibbles padded to a
  // word.
  const Bytes rle4 = {
      4, 0x12, 0, 3, 0x45, 0x60, 0, 0,  // row 0: run of 4 (1 2 1 2), literal 4 5 6
      0, 2,    1, 1,                    // jump 1 right, 1 up
      5, 0xAB, 0, 0,                    // row 1
      7, 0xF0, 0, 0,                    // row 2
      0, 1,
  };
  write(dir / "rle4.bmp", bmpFile({w, h, 4, 2, kPalette16}, rle4));
}

void writeModules(const std::filesystem::path& dir) {
  auto save = [&](const char* name, const XmBuilder& xm) {
    if (!xm.writeFile((dir / name).string())) {
      std::fprintf(stderr, "make-fuzz-seeds: cannot write %s\n", name);
      std::exit(1);
    }
  };
  auto notes = [](XmBuilder& xm, int p, int rows, int every) {
    for (int r = 0; r < rows; r += every) {
      xm.cell(p, r).note = static_cast<uint8_t>(49 + r % 12);
      xm.cell(p, r).instrument = 1;
    }
  };
  {
    // Plain: two orders of one pattern.
    XmBuilder xm;
    xm.withInstrument = true;
    const int p = xm.addPattern(16);
    notes(xm, p, 16, 4);
    xm.orders = {p, p};
    save("plain.xm", xm);
  }
  {
    // Speed and tempo change within a pattern, down to the extremes.
    XmBuilder xm;
    xm.withInstrument = true;
    xm.speed = 3;
    xm.bpm = 97;
    const int p = xm.addPattern(32);
    notes(xm, p, 32, 2);
    xm.setEffect(p, 4, 0, 0x0F, 0x01);   // speed 1
    xm.setEffect(p, 8, 0, 0x0F, 0xFF);   // tempo 255
    xm.setEffect(p, 12, 0, 0x0F, 0x20);  // tempo 32
    xm.setEffect(p, 20, 0, 0x0F, 0x1F);  // speed 31
    xm.orders = {p, p, p};
    save("tempo.xm", xm);
  }
  {
    // Pattern break and a jump back to order 1: rows play again.
    XmBuilder xm;
    xm.channels = 2;
    xm.withInstrument = true;
    const int a = xm.addPattern(64);
    const int b = xm.addPattern(16);
    notes(xm, a, 64, 8);
    xm.setEffect(a, 40, 1, 0x0D, 0x08);  // break to row 8 of the next order
    xm.setEffect(b, 15, 0, 0x0B, 0x01);  // jump to order 1
    xm.orders = {a, a, b};
    save("jumps.xm", xm);
  }
  {
    // A pattern loop and a pattern delay.
    XmBuilder xm;
    xm.withInstrument = true;
    xm.speed = 2;
    const int p = xm.addPattern(16);
    notes(xm, p, 16, 1);
    xm.setEffect(p, 2, 0, 0x0E, 0x60);  // loop start
    xm.setEffect(p, 5, 0, 0x0E, 0x62);  // loop twice
    xm.setEffect(p, 9, 0, 0x0E, 0xE3);  // row delay
    xm.orders = {p, p};
    save("loops.xm", xm);
  }
  {
    // A one-row pattern that jumps to itself: the same row over and over.
    XmBuilder xm;
    const int p = xm.addPattern(1);
    xm.setEffect(p, 0, 0, 0x0B, 0x00);
    xm.orders = {p};
    save("one_row.xm", xm);
  }
  {
    // Four channels, four orders of 64 rows, a restart position.
    XmBuilder xm;
    xm.channels = 4;
    xm.withInstrument = true;
    xm.restart = 1;
    const int p = xm.addPattern(64);
    const int q = xm.addPattern(64);
    for (int c = 0; c < 4; ++c) {
      for (int r = c; r < 64; r += 4) {
        xm.cell(p, r, c).note = static_cast<uint8_t>(37 + 12 * c);
        xm.cell(p, r, c).instrument = 1;
        xm.cell(q, r, c).note = 97;  // key off
      }
    }
    xm.orders = {p, q, p, q};
    save("channels.xm", xm);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 || std::string(argv[1]) == "--help") {
    std::fprintf(argc == 2 ? stdout : stderr,
                 "usage: make-fuzz-seeds DIR\n"
                 "writes the seed BMP files to DIR/bmp_loader and the seed modules to "
                 "DIR/module_player\n");
    return argc == 2 ? 0 : 1;
  }
  const std::filesystem::path dir = argv[1];
  std::error_code ec;
  std::filesystem::create_directories(dir / "bmp_loader", ec);
  std::filesystem::create_directories(dir / "module_player", ec);
  writeBmps(dir / "bmp_loader");
  writeModules(dir / "module_player");
  return 0;
}
