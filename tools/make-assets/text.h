// text: lettering for the pictures, rendered with FreeType from the DejaVu
// fonts (fonts-dejavu-core) and, for credits and titles, the squared display
// face Play (fonts-play).
//
// `renderText` lays out one line (kerning from the font, optional extra
// spacing between letters) and returns its anti-aliased coverage, 0..1 per
// pixel, in a map exactly as large as the line's ink. The output depends
// only on the text, the style, the font file and the FreeType version, so
// the pictures are the same on every run.
#pragma once

#include <string>
#include <vector>

// DejaVu's sans and serif, and Play's bold display face.
enum class Font { Sans, SansBold, Serif, SerifBold, Display };

struct TextStyle {
  Font font = Font::SansBold;
  int pixelSize = 32;   // em size in pixels
  double tracking = 0;  // extra pixels between letters
  double embolden = 0;  // pixels added to every stroke's width
};

struct Coverage {
  int width = 0;
  int height = 0;
  int baseline = 0;            // row of the baseline (may lie below the map)
  std::vector<double> values;  // width x height, row by row from the top

  double at(int x, int y) const {
    if (x < 0 || y < 0 || x >= width || y >= height) return 0.0;
    return values[static_cast<size_t>(y * width + x)];
  }
};

// The file a font is read from.
std::string fontPath(Font font);

// Renders `text` (ASCII). On failure (font missing or unreadable) returns an
// empty coverage and sets `error` to one line naming the cause.
Coverage renderText(const std::string& text, const TextStyle& style, std::string* error);
