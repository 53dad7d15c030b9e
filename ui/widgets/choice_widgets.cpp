/*
 * Draws and runs the widgets through which a user picks something, a check box, a combo box and
 * sortable table headers, plus the title block of a dialog. The choices live with the caller and
 * are changed through references, while ImGui keeps the open popup, the sort order and the focus.
 * Input is applied before painting, so a frame already shows the result of its own click. The
 * keyboard test reads ImGui's last item, so it has to follow the allocation of the widget
 * directly. Layouts from the engine's cache are held by reference only until the next one is
 * requested.
 */
#include "ui/widgets/choice_widgets.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <limits>
#include <string>

#include "ui/design/imgui_style.h"
#include "ui/text/interface_fonts.h"
#include "ui/widgets/bidi_widgets.h"
#include "ui/widgets/menus.h"

namespace qo::ui {
namespace {

constexpr float kInfinity = std::numeric_limits<float>::infinity();
constexpr float kBoxSize = 18;
constexpr float kBoxRadius = 4;
constexpr float kMarkGap = 8;       // between a box or an arrow and its text
constexpr float kComboPadding = 8;  // between the combo's edge and its text or arrow
constexpr float kComboHeight = 28;
constexpr float kArrowWidth = 7;
constexpr float kArrowGap = 8;  // between a header's title and its sort arrow
constexpr float kHeaderTextSize = 13;
constexpr float kTitleSize = 22;
constexpr float kSubtitleSize = 13;
constexpr float kTitleGap = 4;

// A style without an entry for `text_style` falls back to a default FontId.
FontId style_font(const Style& style, TextStyle text_style) {
  const auto font = style.text_styles.find(text_style);
  return font != style.text_styles.end() ? font->second : FontId{};
}

Color32 text_color(const Visuals& visuals) {
  return visuals.override_text_color.value_or(visuals.widgets.inactive.fg_stroke.color);
}

// An open list outranks the pointer, so a combo keeps its open look while the pointer is over it
// or pressing it. Disabled outranks them all.
const WidgetVisuals& state_visuals(const Visuals& visuals, const Response& response, bool open = false) {
  if (!response.enabled) return visuals.widgets.noninteractive;
  if (open) return visuals.widgets.open;
  if (response.held) return visuals.widgets.active;
  if (response.hovered) return visuals.widgets.hovered;
  return visuals.widgets.inactive;
}

// The widget of a choice that a click last gave the focus, kept in the
// window's state storage.
ImGuiID focus_slot() {
  // Hashed without the ID stack, so every widget of a window reaches the same slot whatever IDs
  // are pushed. One slot is enough, as only the last clicked widget counts.
  static constexpr char kSlot[] = "##choice-focus";
  return ImHashStr(kSlot);
}

// Whether the widget of `response` (the item ImGui just added) has the
// keyboard focus: ImGui's focus is on it, and it came there by a click or
// by keyboard navigation. ImGui also puts its focus on a window's first
// item when the window appears; that does not count. While a menu or list
// is open above the widget, the keys are that one's.
bool has_focus(const Response& response) {
  // This is the id of the last item added, so adding another item between the allocation and this
  // call would test the wrong widget.
  const ImGuiID id = ImGui::GetItemID();
  if (id == 0) return false;
  ImGuiStorage& storage = *ImGui::GetStateStorage();
  // Recorded before the tests below, so that a click counts in the same frame.
  if (response.clicked || response.held) storage.SetInt(focus_slot(), static_cast<int>(id));
  const ImGuiContext& g = *ImGui::GetCurrentContext();
  // More popups open than begun means one lies above the window being drawn. In a dialog with no
  // list open the counts are 1 and 1 and the keys are the widget's; with a list open above it they
  // are 2 and 1, and they are not.
  if (ImGui::GetFocusID() != id || g.OpenPopupStack.Size > g.BeginPopupStack.Size) return false;
  // ImGui hides its focus highlight after mouse use. A visible highlight therefore proves keyboard
  // navigation; without one, the slot has to name this widget.
  return !g.NavDisableHighlight || static_cast<ImGuiID>(storage.GetInt(focus_slot(), 0)) == id;
}

}  // namespace

// Gives true in the frame `checked` is flipped, by a click or by Space while focused. A click and
// Space in one frame flip it once, because both feed a single condition.
bool show_check_box(Ui& ui, std::string_view label, bool base_rtl, bool& checked) {
  const Style& style = ui.style();
  const Painter painter = ui.painter();
  const BidiLayout& layout =
      cached_bidi_layout(painter.engine(), label, base_rtl, style_font(style, TextStyle::Body), kInfinity);
  // Without a label the gap goes too, and the widget is just the box, 18 wide.
  const float text_width = label.empty() ? 0 : kMarkGap + layout.width;
  const float height = std::max({kBoxSize, layout.height, style.spacing.interact_size.y});
  const Response response = ui.allocate_exact_size({kBoxSize + text_width, height}, Sense::Click);
  const bool focused = response.enabled && has_focus(response);
  const bool flipped = response.clicked || (focused && key_pressed(ImGuiKey_Space));
  // Flipped before painting and describing, so both already show the new state.
  if (flipped) checked = !checked;

  if (painter.is_visible() && response.rect.intersects(painter.clip_rect())) {
    const Rect& r = response.rect;
    // Read from the right, the box stands at the right edge and the label to its left.
    const float box_left = base_rtl ? r.max.x - kBoxSize : r.min.x;
    const Rect box = Rect::from_min_size({box_left, r.center().y - kBoxSize / 2}, {kBoxSize, kBoxSize});
    const WidgetVisuals& state = state_visuals(style.visuals, response);
    if (checked) {
      painter.rect(box, CornerRadius::same(kBoxRadius), style.visuals.selection.bg_fill, Stroke{});
      const Vec2 c = box.center();
      // Y grows downwards: a short stroke down to the low point, then a long one up to the right.
      const Vec2 mark[] = {{c.x - 4.5F, c.y}, {c.x - 1.5F, c.y + 3.5F}, {c.x + 4.5F, c.y - 3.5F}};
      painter.line(mark, Stroke{2, style.visuals.selection.stroke.color});
    } else {
      // The outline is at least 1 point wide, so an unchecked box can be seen even in a style
      // whose widgets have no border.
      painter.rect(box, CornerRadius::same(kBoxRadius), state.bg_fill,
                   Stroke{std::max(1.0F, state.bg_stroke.width), state.fg_stroke.color});
    }
    if (!label.empty()) {
      const float text_left = base_rtl ? box.min.x - kMarkGap - layout.width : box.max.x + kMarkGap;
      paint_bidi_layout(
          layout, painter,
          Rect::from_min_size({text_left, r.center().y - layout.height / 2}, {layout.width, layout.height}),
          BidiAlign::Left, text_color(style.visuals));
    }
  }
  ui.describe(response, WidgetKind::CheckBox, label, response.enabled, checked);
  return flipped;
}

// Draws the closed face, opens the list on a click or key, then runs the list itself. Returns true
// only in a frame where `current` really changed.
bool show_combo_box(Ui& ui, std::string_view id, std::span<const std::string_view> choices, std::size_t& current,
                    bool base_rtl, float width) {
  const Style& style = ui.style();
  const Painter painter = ui.painter();
  const FontId font = style_font(style, TextStyle::Button);
  // An index past the end is allowed and means nothing is chosen yet: the face is empty and no
  // entry is highlighted when the list opens.
  const std::string_view face = current < choices.size() ? choices[current] : std::string_view{};
  const BidiLayout& layout = cached_bidi_layout(painter.engine(), face, base_rtl, font, kInfinity);
  // The least width holds both paddings, the text, the gap and the arrow: a text 50 wide needs 16
  // + 50 + 8 + 7 = 81, whatever smaller `width` is asked for.
  const float least = 2 * kComboPadding + layout.width + kMarkGap + kArrowWidth;
  const Response response = ui.allocate_exact_size(
      {std::max(width, least), std::max({kComboHeight, layout.height, style.spacing.interact_size.y})}, Sense::Click);

  // The id is built on the window's ID stack, so two combos under the same stack need different
  // `id` texts or they would share one popup.
  const ImGuiID popup = ImGui::GetCurrentWindow()->GetID(id.data(), id.data() + id.size());
  // Taken before the input is looked at: while the list is open, a click or key on the face must
  // not open it afresh.
  const bool was_open = ImGui::IsPopupOpen(popup, ImGuiPopupFlags_None);
  const int current_entry = current < choices.size() ? static_cast<int>(current) : kNoHighlight;
  if (!was_open && response.enabled) {
    const bool by_key = has_focus(response) &&
                        (key_pressed(ImGuiKey_Space) || key_pressed(ImGuiKey_Enter) || key_pressed(ImGuiKey_DownArrow));
    if (response.clicked || by_key) open_menu_popup(popup, current_entry);
  }
  // Asked again, as the list may have been opened just above; the face then takes its open look in
  // the same frame.
  const bool open = ImGui::IsPopupOpen(popup, ImGuiPopupFlags_None);

  if (painter.is_visible() && response.rect.intersects(painter.clip_rect())) {
    const Rect& r = response.rect;
    const WidgetVisuals& state = state_visuals(style.visuals, response, open);
    painter.rect(r.expand(state.expansion), state.corner_radius, state.weak_bg_fill, state.bg_stroke);
    const float cy = r.center().y;
    const float text_left = base_rtl ? r.max.x - kComboPadding - layout.width : r.min.x + kComboPadding;
    paint_bidi_layout(layout, painter,
                      Rect::from_min_size({text_left, cy - layout.height / 2}, {layout.width, layout.height}),
                      BidiAlign::Left, state.fg_stroke.color);
    const float arrow_x =
        base_rtl ? r.min.x + kComboPadding + kArrowWidth / 2 : r.max.x - kComboPadding - kArrowWidth / 2;
    paint_sort_arrow(painter, {arrow_x, cy}, false, state.fg_stroke.color);
  }
  ui.describe(response, WidgetKind::ComboBox, face, response.enabled);

  bool changed = false;
  // Called whether or not the list was opened this frame. The callback changes `current` and
  // `changed` by reference, and both are read again after the call.
  show_menu_popup(ui.context(), popup, response.rect, base_rtl, response.rect.width(), [&](Menu& menu) {
    for (std::size_t i = 0; i < choices.size(); ++i) {
      // `check_item` stands first so that the current entry is drawn too; picking that entry again
      // counts as no change.
      if (menu.check_item(choices[i], i == current) && i != current) {
        current = i;
        changed = true;
      }
    }
  });
  return changed;
}

// A filled triangle 7 wide and 5 high: the flat side lies 2 from the centre and the tip 3 beyond
// it, above for `up` and below otherwise.
void paint_sort_arrow(const Painter& painter, Vec2 center, bool up, Color32 color) {
  if (!painter.is_visible()) return;
  const float half = kArrowWidth / 2;
  const float base = up ? center.y + 2 : center.y - 2;
  const float tip = up ? center.y - 3 : center.y + 3;
  // The triangle goes straight to ImGui's draw list, past the painter's own shapes, so the
  // painter's tint is applied here by hand.
  painter.draw_list().AddTriangleFilled(ImVec2(center.x - half, base), ImVec2(center.x + half, base),
                                        ImVec2(center.x, tip), to_straight_u32(painter.tint(color)));
}

// Must be called with a table column set; outside one it draws nothing and gives a default
// response. The cell is its own small Ui over the column's work area, and a click anywhere in it
// changes the sorting.
Response show_table_header_cell(UiContext& context, std::string_view title, bool base_rtl, float height) {
  ImGuiTable* table = ImGui::GetCurrentTable();
  if (table == nullptr || table->CurrentColumn < 0) return {};
  const int column_n = table->CurrentColumn;
  ImGuiTableColumn& column = table->Columns[column_n];
  const float top = ImGui::GetCursorScreenPos().y;
  const Rect cell{{column.WorkMinX, top}, {column.WorkMaxX, top + height}};

  // Every header uses the same "##header" name; the column number on the ID stack tells them
  // apart.
  ImGui::PushID(column_n);
  Ui ui(context, cell, base_rtl ? LayoutDirection::RightToLeft : LayoutDirection::LeftToRight, "##header");
  ImGui::PopID();
  const Response response = ui.allocate_exact_size(cell.size(), Sense::Click);
  // ImGui's table sizes the row to what its own layout saw.
  ImGui::Dummy(ImVec2(0, height));

  const bool sortable =
      (table->Flags & ImGuiTableFlags_Sortable) != 0 && (column.Flags & ImGuiTableColumnFlags_NoSort) == 0;
  if (response.clicked && sortable) {
    // Shift adds this column to the sort order only where the table allows several; otherwise the
    // click replaces the order.
    const bool append = ImGui::GetIO().KeyShift && (table->Flags & ImGuiTableFlags_SortMulti) != 0;
    ImGui::TableSetColumnSortDirection(column_n, ImGui::TableGetColumnNextSortDirection(&column), append);
  }
  // Read after the click was applied, so the arrow shows the new direction at once. A SortOrder of
  // -1 marks a column that takes no part in the sorting.
  const bool sorted = sortable && column.SortOrder != -1;

  const Visuals& visuals = context.style().visuals;
  const Painter painter = ui.painter();
  if (painter.is_visible() && !title.empty()) {
    const BidiLayout& layout = cached_bidi_layout(painter.engine(), title, base_rtl,
                                                  FontId{kHeaderTextSize, std::string(kMonoFamily)}, kInfinity);
    const float cy = cell.center().y;
    const float text_left = base_rtl ? cell.max.x - layout.width : cell.min.x;
    const Color32 color = sorted || response.hovered ? visuals.widgets.active.fg_stroke.color : visuals.weak_text_color;
    paint_bidi_layout(layout, painter,
                      Rect::from_min_size({text_left, cy - layout.height / 2}, {layout.width, layout.height}),
                      BidiAlign::Left, color);
    if (sorted) {
      // The arrow follows the title in reading direction. The 8 points reach to its centre, so 4.5
      // stay clear between title and arrow.
      const float arrow_x = base_rtl ? text_left - kArrowGap : text_left + layout.width + kArrowGap;
      paint_sort_arrow(painter, {arrow_x, cy}, column.SortDirection == ImGuiSortDirection_Ascending,
                       visuals.selection.bg_fill);
    }
  }
  // A column without a title can still be clicked and sorted, but has no name to be described by.
  if (!title.empty()) {
    ui.describe(response, WidgetKind::ColumnHeader, title, response.enabled,
                sorted ? std::optional<bool>(true) : std::nullopt);
  }
  return response;
}

// Starts the header row and fills it column by column. Titles beyond the table's columns are
// dropped, and columns beyond the titles stay empty.
void show_table_headers_row(UiContext& context, std::span<const std::string_view> titles, bool base_rtl, float height) {
  ImGuiTable* table = ImGui::GetCurrentTable();
  if (table == nullptr) return;
  ImGui::TableNextRow(ImGuiTableRowFlags_Headers, height);
  const int columns = std::min(static_cast<int>(titles.size()), table->ColumnsCount);
  for (int i = 0; i < columns; ++i) {
    // ImGui gives false for a column that is not visible, and its header is then not worth laying
    // out.
    if (!ImGui::TableSetColumnIndex(i)) continue;
    show_table_header_cell(context, titles[static_cast<std::size_t>(i)], base_rtl, height);
  }
}

Response show_modal_title(Ui& ui, std::string_view title, std::string_view subtitle, Color32 title_color,
                          Color32 subtitle_color, bool base_rtl) {
  const Painter painter = ui.painter();
  const float wrap = std::max(ui.available_width(), 10.0F);
  // A copy: the engine's cache may drop it while the subtitle is laid out.
  const BidiLayout heading =
      cached_bidi_layout(painter.engine(), title, base_rtl, FontId{kTitleSize, std::string(kDisplayFamily)}, wrap);
  // Null means no subtitle. Otherwise it points into the engine's cache, which holds because no
  // further layout is requested before it is painted.
  const BidiLayout* below = nullptr;
  if (!subtitle.empty()) {
    below = &cached_bidi_layout(painter.engine(), subtitle, base_rtl, FontId{kSubtitleSize, std::string(kMonoFamily)},
                                wrap);
  }
  // A heading 30 high with a subtitle of 16 takes 50; without a subtitle it takes 30, with no gap.
  const float height = heading.height + (below != nullptr ? kTitleGap + below->height : 0);
  // Takes the full wrap width rather than the text's, so that right-aligned rows reach the area's
  // right edge.
  const Response response = ui.allocate_exact_size({wrap, height}, Sense::Hover);
  const BidiAlign align = base_rtl ? BidiAlign::Right : BidiAlign::Left;
  if (painter.is_visible() && response.rect.intersects(painter.clip_rect())) {
    paint_bidi_layout(heading, painter, response.rect, align, title_color);
    if (below != nullptr) {
      Rect rest = response.rect;
      // Only the top edge moves down, past the heading and the gap; the subtitle keeps the same
      // sides to align to.
      rest.min.y += heading.height + kTitleGap;
      paint_bidi_layout(*below, painter, rest, align, subtitle_color);
    }
  }
  // The description names the title alone; the subtitle is painted but not reported.
  ui.describe(response, WidgetKind::Label, title, true);
  return response;
}

}  // namespace qo::ui
