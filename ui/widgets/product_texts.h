// Drawing a product's texts: the button to its page on the maker's site,
// notes whose lines may be in different scripts, the dotted fact line in the
// interface's reading order, and the note under a product whose release
// lookup failed. The interface counts as right to left exactly when its
// language is "ar" (`interface_reads_right_to_left`).
//
// Immediate mode: main thread, inside a frame; nothing is kept between
// frames. Texts are given in typed order.
#pragma once

#include <string_view>

#include "ui/state/ui_app.h"
#include "ui/widgets/bidi_widgets.h"
#include "ui/widgets/ui.h"

namespace qo::ui {

// "Product page" as a standard button at least 28 high; a click (or the
// keyboard's activation) opens the product's page for the interface
// language through `open_external_url`.
Response show_product_page_button(Ui& ui, std::string_view id);

// Whether a line of notes reads from the right: by its first letter (an
// ASCII letter or an alphabetic character above U+00A9), right to left for
// one from U+0590 to U+08FF; a line without letters reads as the interface.
bool paragraph_reads_right_to_left(std::string_view line, bool interface_rtl);

// Each line of `text` (at line feeds; a carriage return before one is
// dropped) as a label of its own direction, stacked top to bottom across the
// area's available width, every line against the interface's start edge
// (the right in Arabic). Blank lines draw nothing; nothing at all is
// allocated when every line is blank.
void show_paragraphs(Ui& ui, std::string_view text, const FontId& font, LabelTone tone);

// Takes the room that `show_paragraphs` would give `text`, drawing nothing: a
// line that is blank for a while keeps what follows it in place.
void reserve_paragraphs(Ui& ui, std::string_view text, const FontId& font);

// A row as wide as the available width and the style's interaction height,
// filled from the interface's start edge with the pieces of the " · "
// separated `text` (`dot_separated_label`). Nothing for an empty text.
void show_in_reading_order(Ui& ui, std::string_view text);

// Under a publishable profile, for a row whose release lookup failed and
// whose build is not blocked: the failure in the interface's half of a
// bilingual text, in weak 13-point paragraphs. Nothing otherwise.
void show_status_note(Ui& ui, const ProductRow& row);

}  // namespace qo::ui
