// Mixed Arabic and Latin text as rows of laid-out pieces: paragraphs cut into
// directional runs, each run measured as one or more single-line galleys,
// wrapped at a width between words and put into display order row by row.
//
// The engine shapes Arabic-block runs right to left and everything else left
// to right; this layer decides the order of the runs, reverses and mirrors
// the neutral runs that read right to left, and lays runs holding
// Arabic-Indic digits out one character at a time so they read as typed.
// Every galley is laid out in the placeholder colour, so a layout can be
// painted in any colour. Main thread only.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ui/text/galley.h"
#include "ui/text/text_engine.h"

namespace qo::ui {

// `text` as one unwrapped line in the engine's current fonts and density.
std::shared_ptr<const Galley> layout_text_line(TextEngine& engine, std::string_view text, const FontId& font,
                                               Color32 color);

// A run's characters in the order they are shown left to right: a run that
// reads left to right, or right to left in Arabic-block letters (which the
// engine shapes right to left), as typed; any other right-to-left run (its
// neutral characters resolved right to left) reversed, each bracket turned
// to face the other way.
std::string run_in_display_order(std::string_view text, bool rtl);

// The galley of each character of `text` on its own, in typed order.
std::vector<std::shared_ptr<const Galley>> char_galleys(std::string_view text, TextEngine& engine, const FontId& font,
                                                        Color32 color);

// One galley of a row and its left edge, in points from the row's left edge.
struct BidiPiece {
  std::shared_ptr<const Galley> galley;
  float x = 0;
};

struct BidiRow {
  std::vector<BidiPiece> pieces;  // left to right
  float width = 0;                // the x reached after the last run
  float height = 0;               // the content height plus 2
};

struct BidiLayout {
  std::vector<BidiRow> rows;  // top to bottom
  float width = 0;            // of the widest row
  float height = 0;           // of all rows
};

// Lays `text` out in `font`, its paragraphs split at line feeds and wrapped
// at `max_width` points (infinity for no wrapping). A line breaks only at a
// space of the base direction; a word wider than `max_width` overflows a row
// of its own. Spaces at the ends of a row are dropped. Every paragraph gives
// at least one row, the empty text one empty row.
BidiLayout layout_bidi_text(TextEngine& engine, std::string_view text, bool base_rtl, const FontId& font,
                            float max_width);

// `layout_bidi_text`, kept by the engine across frames for the same text,
// direction, font and language: the window lays its labels out every frame,
// and the layout is the same as long as its input is. A text that needs no
// wrapping at `max_width` is answered from its one unwrapped layout at every
// such width; only a width it wraps at keeps a layout of its own. Valid
// until the engine's current frame ends.
const BidiLayout& cached_bidi_layout(TextEngine& engine, std::string_view text, bool base_rtl, const FontId& font,
                                     float max_width);

}  // namespace qo::ui
