/*
 * Chooses the form in which the product rows are shown and draws the framed list itself; tiles,
 * classic cards and the classic table are handed on to their own functions. In the framed list, a
 * row is first laid out through `card_body` in a child column of practically endless height, and
 * only then is the height it used reserved in the outer column. That height is kept in ImGui's
 * storage under a key made from the product's id. On a later frame a row outside the clip
 * rectangle is replaced by empty space of the same height.
 */
#include "ui/views/card_grid.h"

#include <imgui.h>

#include <algorithm>
#include <string>

#include "ui/design/palette.h"
#include "ui/i18n/languages.h"
#include "ui/i18n/status_texts.h"
#include "ui/i18n/translate.h"
#include "ui/shell/action_row.h"
#include "ui/shell/navigation_pane.h"
#include "ui/state/product_status.h"
#include "ui/state/window_catalogue.h"
#include "ui/views/app_tile.h"
#include "ui/views/classic_views.h"
#include "ui/views/view_pieces.h"
#include "ui/widgets/bidi_widgets.h"
#include "ui/widgets/product_texts.h"
#include "ui/widgets/spacing.h"
#include "ui/widgets/text_widgets.h"

namespace qo::ui {
namespace {

constexpr float kListIcon = 40;
constexpr float kListMargin = 14;
constexpr float kDetailsMinWidth = 180;
constexpr float kDetailsHeight = 86;
constexpr float kFooterWidth = 240;
constexpr float kListActionWidth = 200;
constexpr float kActionRowHeight = 36;
constexpr float kNameButtonHeight = 28;
// Far below any content: a column laid out to learn its height.
constexpr float kUnbounded = 1e6F;

bool arabic() { return current_language().code == "ar"; }

void empty_state(Ui& ui, Color32 muted) {
  add_space(ui, 40);
  ui.add_column({ui.available_width(), 0}, ColumnAlign::Center,
                [&](Ui& centre) { show_mono_label(centre, translate("No apps match"), muted); });
}

// A click on the name stores the product's id in `app.selected_product` as a string of its own.
// The widget is described with `details_label`, not with the bare name it shows.
void card_details_area(Ui& ui, UiApp& app, FrameContext& frame, const ProductRow& row, core::ProductStatus status,
                       bool rtl) {
  const Response name = show_bidi_button(ui, row.product->name, rtl, BidiButtonKind::Standard, 0, kNameButtonHeight);
  ui.describe(name, WidgetKind::Button, details_label(row), name.enabled);
  if (name.clicked) app.selected_product = std::string(row.id());
  product_badges(ui, app, frame, row);
  show_in_reading_order(ui, describe_installed_version(row));
  const StatusLabel label = product_status_label(row, status, app.local_state_supported);
  show_bidi_label(ui, describe_availability(row, label.text), rtl, body_font(ui), LabelTone::Normal,
                  rtl ? BidiAlign::Right : BidiAlign::Left);
  show_update_controls(ui, app, frame, row);
}

void card_footer(Ui& ui, UiApp& app, FrameContext& frame, const ProductRow& row, core::ProductStatus status) {
  show_product_page_button(ui, row.id());
  // At least 36 high, and higher where the style's controls are: an interact size of 40 gives 40.
  const float height = std::max(kActionRowHeight, ui.style().spacing.interact_size.y);
  ui.add_row({kListActionWidth, height}, CrossAlign::Center,
             [&](Ui& line) { action_row(line, app, frame, row, status, true, kListActionWidth); });
  open_app_notice(ui, app, frame, row);
}

// The framed list rows; a row out of sight keeps the height it had when
// last drawn, so a long list lays out only what shows.
void list_rows(Ui& ui, UiApp& app, FrameContext& frame, std::span<const std::size_t> rows,
               std::span<const core::ProductStatus> statuses) {
  const bool rtl = arabic();
  const Palette& palette = palette_in_force(ui);
  // This storage belongs to the current window and `GetID` hashes with that window's ID stack, so
  // both must be used from the same place for a height to be found again.
  ImGuiStorage& heights = *ImGui::GetStateStorage();
  const ImDrawList& list = *ImGui::GetWindowDrawList();
  const float sight_top = list.GetClipRectMin().y;
  const float sight_bottom = list.GetClipRectMax().y;
  const Rect area = ui.max_rect();
  for (const std::size_t position : rows) {
    if (position >= app.products.size()) continue;
    const ProductRow& row = app.products[position];
    // A status list shorter than the products gives Checking instead of a read past its end.
    const core::ProductStatus status = position < statuses.size() ? statuses[position] : core::ProductStatus::Checking;
    const std::string key = "list-row:" + std::string(row.id());
    const ImGuiID id = ImGui::GetID(key.data(), key.data() + key.size());
    // -1 marks a row not measured yet; it is laid out in full wherever it lies.
    const float known = heights.GetFloat(id, -1);
    // Where the allocation below will put the row, worked out beforehand because the content is
    // drawn first. With 300 as the bottom of what is used and a spacing of 8, the row starts at
    // 308.
    const float top = ui.min_rect().height() > 0 ? ui.min_rect().max.y + ui.item_spacing() : area.min.y;
    // With sight from 0 to 600 and a known height of 114, a row at 620 or at -120 is skipped; one
    // that just touches an edge is drawn.
    if (known >= 0 && (top > sight_bottom || top + known < sight_top)) {
      ui.allocate_exact_size({area.width(), known}, Sense::Hover);
      continue;
    }
    const Rect inner{{area.min.x + kListMargin, top + kListMargin}, {area.max.x - kListMargin, top + kUnbounded}};
    Ui content = ui.child(inner, rtl ? ColumnAlign::Right : ColumnAlign::Left);
    content.add_row({inner.width(), content.style().spacing.interact_size.y}, CrossAlign::Top,
                    [&](Ui& line) { card_body(line, app, frame, row, status); });
    // Content 86 high gives a row of 114 with both margins.
    const float height = content.min_rect().height() + 2 * kListMargin;
    heights.SetFloat(id, height);
    // The child column does not move the outer one on; this allocation does, and the next row's
    // top depends on it.
    const Response frame_rect = ui.allocate_exact_size({area.width(), height}, Sense::Hover);
    ui.painter().rect(frame_rect.rect, {}, Color32{}, Stroke{1, palette.hairline});
  }
}

}  // namespace

void card_body(Ui& ui, UiApp& app, FrameContext& frame, const ProductRow& row, core::ProductStatus status) {
  const bool rtl = arabic();
  if (core::product_icon(window_profile(), row.id())) {
    const Response icon = ui.allocate_exact_size({kListIcon, kListIcon}, Sense::Hover);
    paint_product_icon(ui, row.id(), icon.rect, 0);
  }
  // With 700 left the details get 460. With 380 left the difference is only 140, so the minimum of
  // 180 holds and the footer has less than its 240.
  const float details_width = std::max(ui.available_width() - kFooterWidth, kDetailsMinWidth);
  ui.add_column({details_width, kDetailsHeight}, rtl ? ColumnAlign::Right : ColumnAlign::Left,
                [&](Ui& details) { card_details_area(details, app, frame, row, status, rtl); });
  ui.add_column({0, 0}, rtl ? ColumnAlign::Right : ColumnAlign::Left,
                [&](Ui& footer) { card_footer(footer, app, frame, row, status); });
}

void card_grid(Ui& ui, UiApp& app, FrameContext& frame, std::span<const std::size_t> rows,
               std::span<const core::ProductStatus> statuses, Color32 muted, float height) {
  // Tested first, because the tile view needs at least one row.
  if (rows.empty()) {
    empty_state(ui, muted);
  } else if (window_profile().publishable) {
    if (app.settings.view == ViewMode::Grid) {
      show_app_tile(ui, app, frame, rows, statuses);
    } else {
      list_rows(ui, app, frame, rows, statuses);
    }
  } else if (app.settings.view == ViewMode::Grid) {
    classic_card_grid(ui, app, frame, rows, statuses);
  } else {
    classic_table(ui, app, frame, rows, statuses, height);
  }
  add_space(ui, 16);
}

}  // namespace qo::ui
