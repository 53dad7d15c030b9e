// Choosing widgets drawn by us, with every text through the text engine
// (ImGui's own font holds ASCII only): the check box, the combo box, the
// header cells of an ImGui table and the title of a dialog card. ImGui
// gives ids, popups, hovering, focus and the table's sort state.
//
// Texts are given in typed order and shown as given (callers translate).
// With `base_rtl` a widget mirrors: its mark or arrow and its text swap
// sides and texts read from the right. Immediate mode: main thread, inside
// a frame; nothing is kept between frames but ImGui's own state.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

#include "ui/widgets/rect.h"
#include "ui/widgets/ui.h"

namespace qo::ui {

// A box of 18 points on the reading side with `label` beside it. A click on
// the box or the label, or Space while it has the keyboard focus (a click
// gives it), flips `checked`; true on the frame it flips.
bool show_check_box(Ui& ui, std::string_view label, bool base_rtl, bool& checked);

// A button `width` wide showing `choices[current]` with a down arrow on the
// far side; a click (or Space, Enter or Down while it has the focus) opens
// the list of `choices` under it, the current one checked and highlighted.
// Choosing one by a click, or by Up, Down and Enter, sets `current` and
// closes the list; Escape closes it unchanged. True on the frame `current`
// changes. `id` keeps the list's popup apart from others of the window; a
// `current` past the end shows an empty face.
bool show_combo_box(Ui& ui, std::string_view id, std::span<const std::string_view> choices, std::size_t& current,
                    bool base_rtl, float width);

// A filled triangle 7 points wide centred on `center`, its tip up or down.
void paint_sort_arrow(const Painter& painter, Vec2 center, bool up, Color32 color);

// The header cell of the current column of the current ImGui table, made
// with a "##" label and set with ImGui::TableSetColumnIndex in a row begun
// with ImGuiTableRowFlags_Headers: `title` in 13-point "mono" from the
// cell's reading edge, strong while the column is sorted or hovered, and
// the column's sort arrow 8 points past the title's end (up ascending,
// down descending). A click sorts by the column as ImGui's own header does
// (Shift adds to a multi-sort). `height` is the row's height. Outside a
// table nothing is drawn.
Response show_table_header_cell(UiContext& context, std::string_view title, bool base_rtl, float height);

// A header row of the current table: one `show_table_header_cell` a column,
// `titles` in the columns' order (an empty title draws nothing).
void show_table_headers_row(UiContext& context, std::span<const std::string_view> titles, bool base_rtl, float height);

// The text of a dialog card's header: `title` in 22-point "display" and,
// when not empty, `subtitle` 4 points below it in 13-point "mono", both
// wrapped at the area's available width and standing against its reading
// edge. Takes the whole available width; senses hover only.
Response show_modal_title(Ui& ui, std::string_view title, std::string_view subtitle, Color32 title_color,
                          Color32 subtitle_color, bool base_rtl);

}  // namespace qo::ui
