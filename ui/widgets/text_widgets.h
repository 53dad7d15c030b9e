// The small widgets that carry text and that every view shares: one line in
// a design font, the small label, the pill, the badge, the numbered caption,
// the body of the dotted fact line, the display heading, the product
// wordmark, and the display order of Arabic labels; the window's drawer
// eases out along `ease_out_cubic`.
//
// Colours come from the palette of the theme in force, read by role, not
// from the toolkit's visuals. Immediate mode: main thread, inside a frame;
// nothing is kept between frames. Texts are given in typed order.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "core/brand_profile.h"
#include "ui/design/palette.h"
#include "ui/text/galley.h"
#include "ui/widgets/ui.h"

namespace qo::ui {

// The palette of the theme the style in force was built for.
const Palette& palette_in_force(const Style& style);
inline const Palette& palette_in_force(const Ui& ui) { return palette_in_force(ui.style()); }

// A product's accent, opaque: its dark colour on the light theme, its light
// colour on the dark one.
Color32 product_accent(const core::ProfileProduct& product, bool dark);

// `text` in `size` points of `family` and `color`: one section, no extra
// letter spacing, never wrapped (line feeds still start rows), left aligned.
// Kept by the engine across frames for the same text and format.
std::shared_ptr<const Galley> layout_text(UiContext& context, std::string_view text, std::string_view family,
                                          Color32 color, float size);

// `text` in display order (`to_display_order`), laid out as `layout_text`
// does in the placeholder colour; kept across frames, so the display order
// of a text is worked out once for its language and profile.
std::shared_ptr<const Galley> layout_display_text(UiContext& context, std::string_view text, std::string_view family,
                                                  float size);

// `job` laid out, kept by the engine across frames while the job, the
// engine's language, fonts and density stay the same: the widgets lay their
// texts out every frame.
std::shared_ptr<const Galley> cached_layout(TextEngine& engine, const LayoutJob& job);

// The line widgets below take texts in typed order and show them in display
// order.

// 13-point "mono", exactly as large as its text, centred on the row; senses
// hover only.
Response show_mono_label(Ui& ui, std::string_view text, Color32 color);

// 13-point "mono-bold" on a rounded fill, 8 points of room on each side and
// 4 above and below.
Response show_pill(Ui& ui, std::string_view text, Color32 fill, Color32 text_color);

// 13-point "mono" on the border colour, 24 high whatever the text.
Response show_badge(Ui& ui, std::string_view text, Color32 text_color);

// A row (from the right when the area reads from the right) of the section
// number, " / " and the title, touching, the first two in subtle text and
// the title in muted text. `number` is two characters such as "01".
void show_fact_row(Ui& ui, std::string_view number, std::string_view title);
// The body of that row, drawn into `row`.
void slash_pair_label(Ui& row, std::string_view number, std::string_view title, Color32 subtle, Color32 muted);

// The pieces of `text` between its " · " separators, each a weak 13-point
// label read in the interface's direction (`left_to_right` clear: from the
// right), with a "·" label before every piece but the first. Drawn into a
// row the caller opened.
void dot_separated_label(Ui& row, std::string_view text, bool left_to_right);

// A heading in `size` points of "display", tracked in by 0.02 of the size;
// nothing is drawn, the caller shows it with `show_job_label`.
LayoutJob show_display_heading(std::string_view text, Color32 color, float size);

// A label of `job` as laid out (its own wrap width), its top left at its
// place; senses hover only.
Response show_job_label(Ui& ui, const LayoutJob& job);

// The product's name in `size` points of "display", tracked in by 0.03 of
// the size: a name that ends in the family word "Tollen" shows the rest in
// strong text and the family word in the product's accent.
Response show_product_wordmark(Ui& ui, const core::ProfileProduct& product, float size);

// `text` as the window shows it, by the active brand profile's publishable
// flag and the current interface language (below).
std::string to_display_order(std::string_view text);
// The same for a given flag and language: when `publishable` and the language is
// "ar", in display order (right-to-left base): the runs in visual order, a
// right-to-left run of characters other than Arabic letters reversed with
// its brackets turned to their partners (brackets of a pair always read one
// way); otherwise unchanged.
std::string to_display_order(std::string_view text, bool publishable, std::string_view language_code);

// The base direction of the window's texts: right to left exactly when the
// current interface language is "ar".
bool interface_reads_right_to_left();

// 1 + (t - 1)^3.
float ease_out_cubic(float t);

}  // namespace qo::ui
