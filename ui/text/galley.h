// Layout jobs and galleys: a text in sections of their own font, colour and
// letter spacing, wrapped at a width with an optional limit on rows, and the
// rows it lays out to, each glyph placed in points with its page texels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "ui/text/color.h"
#include "ui/text/font_definitions.h"
#include "ui/text/glyph_pages.h"

namespace qo::ui {

// Laid out in this colour, a text takes the colour it is painted with: one
// layout serves every colour.
inline constexpr Color32 kPlaceholderColor{3, 2, 1, 253};

// A size in points and a family of the installed font set.
struct FontId {
  float size = 14;
  std::string family{kProportionalFamily};
  friend bool operator==(const FontId&, const FontId&) = default;
};

struct TextFormat {
  FontId font;
  Color32 color = kPlaceholderColor;
  float letter_spacing = 0;  // points added after each cluster
};

struct LayoutSection {
  std::size_t byte_start = 0;
  std::size_t byte_end = 0;
  TextFormat format;
};

struct LayoutJob {
  std::string text;
  std::vector<LayoutSection> sections;
  float wrap_width = std::numeric_limits<float>::infinity();
  std::size_t max_rows = std::numeric_limits<std::size_t>::max();
  // Ends the last row when the text needs more rows or width than it may have.
  std::string overflow_character = "\u2026";
};

// One glyph's quad in points from the galley's top left, with the texels of
// its page that hold its coverage.
struct PlacedGlyph {
  float x = 0;
  float y = 0;
  float width = 0;
  float height = 0;
  std::uint32_t page = 0;
  GlyphRect texels;
  Color32 color;
};

struct GalleyRow {
  float top = 0;
  float height = 0;
  float width = 0;
  // The bytes of the job's text the row shows (without the spaces it ends
  // in when the job wraps or limits its rows).
  std::size_t byte_start = 0;
  std::size_t byte_end = 0;
  std::size_t first_glyph = 0;
  std::size_t glyph_count = 0;
  bool elided = false;  // ends in the overflow character
};

struct Galley {
  std::string text;
  std::vector<GalleyRow> rows;
  std::vector<PlacedGlyph> glyphs;
  float width = 0;
  float height = 0;
  bool elided = false;
  bool empty() const { return text.empty(); }
};

// A job of the whole text in one section (the font and colour, no extra
// letter spacing), wrapped at `wrap_width`, no limit on rows, "…" as overflow.
LayoutJob build_layout_job(std::string text, const FontId& font, Color32 color, float wrap_width);

// The heap a galley made by the engine holds, the block it is made in
// included.
std::size_t heap_bytes(const Galley& galley);

class TextEngine;

// The height of a row in `first`, a 4-point gap and a row in `second`: each
// row as high as the laid-out empty text in its font.
float measure_row_height_gap(TextEngine& engine, const FontId& first, const FontId& second);

}  // namespace qo::ui
