// pictures: the 30 pictures of the default content, each made for where the
// presentation draws it.
//
//   lay1..lay4          256 x 256  sheet textures, added onto each other: mostly
//                                  dark to mid-bright, one hue each
//   grid32a, grid32b    256 x 256  half-bright lines on black around 32-pixel cells;
//                                  cool and warm, for the lattice's alternation
//   vorpel, vorpel2     256 x 256  tube surfaces (scales; molten veins), tileable
//   cubo01              256 x 256  a cube face: a framed panel with an emblem
//   02                  256 x 256  the tunnel wall, seamless in u and in v
//   morvik ... sulo     their rectangles' sizes: credit names on black
//   scritta01..03       256 x 256  title, second title, closing caption, placed
//                                  in the part of the picture that is on screen
//   sfondo02, sfondo05  640 x 480  the backgrounds (under the cube; under the
//                                  closing caption)
//   01, scritta04..07,  16 x 16    loaded but never drawn
//   sfondo01/03/04/06
//
// The tube's and the cube's textures are seen under a bluish light and
// magnified: their warm colours are painted for that light, and they are
// supersampled so that their edges show no stairs.
//
// Lettering comes from FreeType with the DejaVu and Play fonts (text.h);
// everything else is computed, with dsp.h's arithmetic, so every run writes
// the same bytes.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

struct PictureEntry {
  const char* name;  // file name
  int width;
  int height;
};

// In the order the presentation loads them: nine engine textures, then the
// 21 overlay pictures.
inline constexpr std::array<PictureEntry, 30> kPictures = {{
    {"lay1.bmp", 256, 256},      {"lay2.bmp", 256, 256},      {"lay3.bmp", 256, 256},
    {"lay4.bmp", 256, 256},      {"grid32a.bmp", 256, 256},   {"grid32b.bmp", 256, 256},
    {"vorpel.bmp", 256, 256},    {"vorpel2.bmp", 256, 256},   {"cubo01.bmp", 256, 256},
    {"01.bmp", 16, 16},          {"02.bmp", 256, 256},        {"scritta01.bmp", 256, 256},
    {"scritta02.bmp", 256, 256}, {"scritta03.bmp", 256, 256}, {"scritta04.bmp", 16, 16},
    {"scritta05.bmp", 16, 16},   {"scritta06.bmp", 16, 16},   {"scritta07.bmp", 16, 16},
    {"morvik.bmp", 368, 107},    {"tusco.bmp", 276, 97},      {"pq.bmp", 124, 99},
    {"lenter.bmp", 267, 97},     {"fabrot.bmp", 319, 97},     {"sulo.bmp", 216, 107},
    {"sfondo01.bmp", 16, 16},    {"sfondo02.bmp", 640, 480},  {"sfondo03.bmp", 16, 16},
    {"sfondo04.bmp", 16, 16},    {"sfondo05.bmp", 640, 480},  {"sfondo06.bmp", 16, 16},
}};

// The BMP file of one picture of kPictures. Empty, with `error` set to one
// line, when its lettering cannot be rendered (a font missing).
std::vector<uint8_t> makePicture(const PictureEntry& entry, std::string* error);
