/*
 * Turns a line of text into a coverage map by way of a list of glyph bitmaps. A first loop asks
 * FreeType for the bitmaps and moves a fractional pen along. Once the FreeType objects are
 * released, a second loop finds the ink bounds, and a third adds the bitmaps into a map of that
 * size. Heights stay relative to the baseline until the bounds are known.
 */
#include "text.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <algorithm>
#include <climits>
#include <cmath>

namespace {

struct Glyph {
  int left;  // pen-relative placement of the bitmap
  int top;
  int width;
  int rows;
  std::vector<unsigned char> pixels;
  double penX;  // where the pen stood
};

}  // namespace

std::string fontPath(Font font) {
  // Stands for a value outside the enumeration, which no case catches.
  const char* file = "dejavu/DejaVuSans-Bold.ttf";
  switch (font) {
    case Font::Sans:
      file = "dejavu/DejaVuSans.ttf";
      break;
    case Font::SansBold:
      file = "dejavu/DejaVuSans-Bold.ttf";
      break;
    case Font::Serif:
      file = "dejavu/DejaVuSerif.ttf";
      break;
    case Font::SerifBold:
      file = "dejavu/DejaVuSerif-Bold.ttf";
      break;
    case Font::Display:
      file = "play/Play-Bold.ttf";
      break;
  }
  return std::string(TOZZIMAR_FONT_DIR) + "/" + file;
}

Coverage renderText(const std::string& text, const TextStyle& style, std::string* error) {
  FT_Library library = nullptr;
  if (FT_Init_FreeType(&library) != 0) {
    if (error) *error = "cannot initialise FreeType";
    return {};
  }
  std::string path = fontPath(style.font);
  FT_Face face = nullptr;
  if (FT_New_Face(library, path.c_str(), 0, &face) != 0) {
    if (error) *error = "cannot open font " + path;
    FT_Done_FreeType(library);
    return {};
  }
  FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(style.pixelSize));

  std::vector<Glyph> glyphs;
  double pen = 0.0;
  FT_UInt previous = 0;
  for (unsigned char ch : text) {
    FT_UInt index = FT_Get_Char_Index(face, ch);
    if (previous != 0 && index != 0 && FT_HAS_KERNING(face)) {
      FT_Vector kern;
      FT_Get_Kerning(face, previous, index, FT_KERNING_DEFAULT, &kern);
      // FreeType counts in 1/64 pixel: a kern.x of -64 moves the pen back by 1.
      pen += kern.x / 64.0;
    }
    // Unhinted outlines: the letter shapes as drawn, the same at any size.
    // Emboldening works on the outline in FreeType's fixed-point units, so
    // it rounds the same everywhere.
    if (FT_Load_Glyph(face, index, FT_LOAD_NO_HINTING) != 0) {
      // The pen stays put, so a glyph that fails leaves neither ink nor a gap.
      previous = index;
      continue;
    }
    FT_GlyphSlot slot = face->glyph;
    auto strength = static_cast<FT_Pos>(std::lround(style.embolden * 64.0));
    if (strength > 0 && slot->format == FT_GLYPH_FORMAT_OUTLINE) {
      FT_Outline_Embolden(&slot->outline, strength);
    }
    if (FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL) != 0) {
      previous = index;
      continue;
    }
    Glyph g;
    g.penX = pen;
    g.left = slot->bitmap_left;
    g.top = slot->bitmap_top;
    g.width = static_cast<int>(slot->bitmap.width);
    g.rows = static_cast<int>(slot->bitmap.rows);
    for (int y = 0; y < g.rows; ++y) {
      // Rows lie `pitch` bytes apart, which can exceed the width, so they are copied one by one.
      // The next load overwrites the slot.
      const unsigned char* row = slot->bitmap.buffer + y * slot->bitmap.pitch;
      g.pixels.insert(g.pixels.end(), row, row + g.width);
    }
    glyphs.push_back(std::move(g));
    // Emboldening the outline leaves the slot's advance as it was, so the extra width is added
    // here: advance 640, embolden 0.5 and tracking 1 move the pen 11.5 pixels.
    pen += slot->advance.x / 64.0 + style.embolden + style.tracking;
    previous = index;
  }
  FT_Done_Face(face);
  FT_Done_FreeType(library);

  // Ink bounds, with each glyph placed at a whole pixel.
  int minX = INT_MAX, minY = INT_MAX, maxX = INT_MIN, maxY = INT_MIN;
  for (const Glyph& g : glyphs) {
    if (g.width == 0 || g.rows == 0) continue;
    // Rounds halves up: pen 10.5 and left 2 give 13. The drawing loop must round alike to stay
    // inside the bounds.
    int x0 = static_cast<int>(std::floor(g.penX + 0.5)) + g.left;
    int y0 = -g.top;
    minX = std::min(minX, x0);
    minY = std::min(minY, y0);
    maxX = std::max(maxX, x0 + g.width);
    maxY = std::max(maxY, y0 + g.rows);
  }
  Coverage out;
  // The bounds keep their starting extremes when no glyph had ink, as with only spaces.
  if (minX > maxX) {
    return out;  // nothing visible
  }
  out.width = maxX - minX;
  out.height = maxY - minY;
  out.baseline = -minY;
  out.values.assign(static_cast<size_t>(out.width * out.height), 0.0);
  for (const Glyph& g : glyphs) {
    int x0 = static_cast<int>(std::floor(g.penX + 0.5)) + g.left - minX;
    int y0 = -g.top - minY;
    for (int y = 0; y < g.rows; ++y) {
      for (int x = 0; x < g.width; ++x) {
        double v = g.pixels[static_cast<size_t>(y * g.width + x)] / 255.0;
        double& dst = out.values[static_cast<size_t>((y0 + y) * out.width + x0 + x)];
        // Bitmaps may overlap: 0.7 onto 0.6 stops at 1.
        dst = std::min(1.0, dst + v);
      }
    }
  }
  return out;
}
