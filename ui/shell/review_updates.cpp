/*
 * Lays out the review dialog afresh each frame and reports its end only through `close`.
 * `review_updates_modal_body` fixes the width and hands its column to `review_updates_body`, which
 * draws the title, the list in its scroll area and the button row, in that order. Heights measured
 * in one frame serve the next: the scroll area's lies in the outer window's ImGui storage, each
 * product block's in the scroll area's own. The direction of the title and the button row comes
 * from the caller, while list and captions follow the current language, so the two must agree.
 */
#include "ui/shell/review_updates.h"

#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <cmath>
#include <string>

#include "native/backend/commands.h"
#include "ui/i18n/languages.h"
#include "ui/i18n/product_texts.h"
#include "ui/i18n/translate.h"
#include "ui/state/command_bridge.h"
#include "ui/state/product_status.h"
#include "ui/state/review_updates.h"
#include "ui/state/window_catalogue.h"
#include "ui/text/font_definitions.h"
#include "ui/widgets/bidi_widgets.h"
#include "ui/widgets/product_texts.h"
#include "ui/widgets/spacing.h"
#include "ui/widgets/text_blocks.h"

namespace qo::ui {
namespace {

namespace command = native::backend::command;

constexpr float kTitleSize = 21;
constexpr float kListShare = 0.55F;
// The lower bound of the scroll area both ways. It wins over the share of the screen: 0.55 of a
// screen 100 high is 55, and the area still gets 64.
constexpr float kLeastScrollSize = 64;
constexpr float kButtonHeight = 28;
constexpr float kSeparatorHeight = 6;
constexpr float kModalMargin = 64;
constexpr float kModalMinWidth = 180;
constexpr float kModalMaxWidth = 620;
// Far below any list: the scroll area, not the column, bounds what shows.
constexpr float kUnboundedHeight = 1e6F;
// Must stay the same from frame to frame, because ImGui keeps the scroll position and the block
// heights under this id.
constexpr const char* kListScrollId = "##qorvel-review-updates-list";

bool arabic_interface() { return is_arabic_language_code(current_language().code); }

// The side comes from the interface language, not from the text, so an English product name still
// stands at the right in an Arabic interface.
void reading_side_label(Ui& ui, std::string_view text) {
  const bool rtl = arabic_interface();
  show_bidi_label(ui, text, rtl, body_font(ui), LabelTone::Normal, rtl ? BidiAlign::Right : BidiAlign::Left);
}

void add_separator(Ui& ui) {
  const Response r = ui.allocate_exact_size({ui.available_width(), kSeparatorHeight}, Sense::Hover);
  // Centres the line on a pixel row at scale 1: a middle of 13.3 becomes 13.5, so a stroke one
  // unit wide fills one row instead of blurring over two.
  const float y = std::floor(r.rect.center().y) + 0.5F;
  ui.painter().line_segment({r.rect.min.x, y}, {r.rect.max.x, y}, ui.style().visuals.widgets.noninteractive.bg_stroke);
}

// The list in a scroll area as tall as its content was in the last frame,
// at most `max_height`; the first frame takes `max_height`.
void review_list_scroll(Ui& ui, float max_height, const ReviewRequest& request, UiApp& app) {
  // Taken before BeginChild, so this is the outer window's storage. Inside the child the same
  // pointer is used for writing; asking ImGui again there would give the child's storage, and the
  // height would not be found here in the next frame.
  ImGuiStorage* storage = ImGui::GetStateStorage();
  const ImGuiID height_key = ImGui::GetID("##qorvel-review-updates-height");
  const float content = storage->GetFloat(height_key, max_height);
  // With a `max_height` of 550, content of 300 gives an area of 300, content of 900 gives 550 and
  // scrolls, and content of 20 gives 64.
  const float height = std::max(kLeastScrollSize, std::min(max_height, content));
  const float width = std::max(kLeastScrollSize, ui.available_width());
  const Response place = ui.allocate_exact_size({width, height}, Sense::Hover);
  // BeginChild opens at ImGui's own cursor, so the cursor is moved to the place the column has
  // just reserved.
  ImGui::SetCursorScreenPos(ImVec2(place.rect.min.x, place.rect.min.y));
  if (ImGui::BeginChild(kListScrollId, ImVec2(width, height), false, ImGuiWindowFlags_NoBackground)) {
    // This position already includes the scroll offset, so everything placed from it moves as the
    // user scrolls.
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    const float inner = ImGui::GetContentRegionAvail().x;
    Ui list = ui.child(Rect::from_min_size({origin.x, origin.y}, {inner, kUnboundedHeight}),
                       arabic_interface() ? ColumnAlign::Right : ColumnAlign::Left);
    review_updates_list(list, request, app);
    const float used = std::max(0.0F, list.min_rect().max.y - origin.y);
    // Tells the scroll area how tall its content is; no width, so it never
    // scrolls sideways.
    ImGui::SetCursorScreenPos(origin);
    ImGui::Dummy(ImVec2(0, used));
    storage->SetFloat(height_key, used);
  }
  // Needed even when BeginChild returned false; in that case nothing was measured and the stored
  // height stays as it was.
  ImGui::EndChild();
}

}  // namespace

void review_updates_body(Ui& ui, bool left_to_right, const ReviewRequest& request, UiApp& app, FrameContext& frame,
                         bool& close) {
  show_bidi_label(ui, translate("Review updates"), !left_to_right, FontId{kTitleSize, std::string(kProportionalFamily)},
                  LabelTone::Strong, left_to_right ? BidiAlign::Left : BidiAlign::Right);
  review_list_scroll(ui, kListShare * frame.screen_rect().height(), request, app);
  // Asked in the same frame as the buttons are drawn, so a review that has just become invalid
  // disables "Update now" at once.
  const bool valid = review_is_valid(app, request);
  const float row_height = std::max(kButtonHeight, ui.style().spacing.interact_size.y);
  const Response place = ui.allocate_exact_size({ui.available_width(), row_height}, Sense::Hover);
  Ui buttons = ui.child(place.rect, left_to_right ? LayoutDirection::LeftToRight : LayoutDirection::RightToLeft,
                        CrossAlign::Center);
  review_updates_buttons(buttons, valid, request, app, close);
}

void review_updates_list(Ui& ui, const ReviewRequest& request, UiApp& app) {
  if (!app.products.empty()) {
    // One look-up table a frame: a review of every product would otherwise
    // compare each id with every row.
    std::unordered_map<std::string_view, const ProductRow*> rows;
    rows.reserve(app.products.size());
    // The values point into `app.products`, so that list must not change while the blocks are
    // drawn.
    for (const ProductRow& r : app.products) rows.try_emplace(r.id(), &r);  // the first row of an id counts
    // A block out of the scroll area's sight keeps the height it had when
    // last drawn (ImGui's storage of the scroll area, one float a product),
    // so a review of hundreds lays out only what shows.
    ImGuiStorage* heights = ImGui::GetStateStorage();
    // The visible part of the scroll area in screen coordinates, the same ones `top` is in.
    const float clip_top = ImGui::GetWindowDrawList()->GetClipRectMin().y;
    const float clip_bottom = ImGui::GetWindowDrawList()->GetClipRectMax().y;
    const std::string_view language = current_language().code;
    const Rect area = ui.max_rect();
    const ColumnAlign align = arabic_interface() ? ColumnAlign::Right : ColumnAlign::Left;
    for (const std::string& id : request.product_ids) {
      const auto found = rows.find(id);
      if (found == rows.end()) continue;
      const ProductRow& row = *found->second;
      // The language is part of the key because translated text wraps to another height: code "en"
      // and id "foo" give "en:foo".
      const std::string key_text = fmt::format("{}:{}", language, id);
      const ImGuiID key = ImGui::GetID(key_text.data(), key_text.data() + key_text.size());
      // -1 marks a block not measured yet. Stored heights are at least 0, so the two cannot be
      // confused, and such a block is drawn even when out of sight.
      const float known = heights->GetFloat(key, -1);
      // Where the next allocation in the column will start: below what is there plus the item
      // spacing, or at the very top for the first block. The block is drawn here before its space
      // is reserved, so both must agree.
      const float top = ui.min_rect().height() > 0 ? ui.min_rect().max.y + ui.item_spacing() : area.min.y;
      // With a sight of 100 to 400, a block at 20 with height 60 ends at 80 and is skipped; one
      // that only touches an edge is drawn.
      if (known >= 0 && (top > clip_bottom || top + known < clip_top)) {
        // Reserving the known height keeps the content's length, and with it the scroll bar,
        // steady.
        ui.allocate_exact_size({area.width(), known}, Sense::Hover);
        continue;
      }
      Ui block = ui.child(Rect{{area.min.x, top}, {area.max.x, top + kUnboundedHeight}}, align);
      reading_side_label(block, row.product->name);
      show_in_reading_order(block, describe_installed_version(row));
      if (row.latest) {
        if (const core::Release* release = row.latest->release()) show_text_block(block, pick_localized_text(*release));
      }
      if (is_build_blocked(row)) reading_side_label(block, translate("Build blocked"));
      add_separator(block);
      const float height = std::max(0.0F, block.min_rect().max.y - top);
      heights->SetFloat(key, height);
      ui.allocate_exact_size({area.width(), height}, Sense::Hover);
    }
  }
  // The launcher's row reads `*app.launcher_offer` unchecked, so it relies on this test holding
  // only while there is an offer.
  if (!review_lists_launcher(app, request)) return;
  const core::ProfileProduct* launcher = window_profile().launcher_product;
  const std::string_view name = launcher != nullptr ? std::string_view(launcher->name) : std::string_view();
  reading_side_label(ui, name);
  show_in_reading_order(ui, review_launcher_version(*app.launcher_offer, name));
  show_text_block(ui, pick_localized_text(*app.launcher_offer));
  add_separator(ui);
}

void review_updates_buttons(Ui& ui, bool valid, const ReviewRequest& request, UiApp& app, bool& close) {
  // `valid` is tested again here, so no command leaves for an invalid review whatever the button
  // reports.
  if (update_now_button(ui, valid) && valid) {
    // "Update all" ignores the listed ids. Without it and with no id, nothing is sent, but the
    // dialog still closes.
    if (request.update_all) {
      send_backend_command(app, command::UpdateApps{});
    } else if (!request.product_ids.empty()) {
      send_backend_command(app, command::InstallOrUpdate{request.product_ids.front()});
    }
    close = true;
  }
  if (show_bidi_button(ui, translate("Cancel"), arabic_interface(), BidiButtonKind::Standard, 0, kButtonHeight)
          .clicked) {
    close = true;
  }
}

bool update_now_button(Ui& ui, bool valid) {
  bool clicked = false;
  // The row of its own confines `disable` to this button; "Cancel", drawn after it, stays
  // clickable.
  ui.add_row({0, 0}, CrossAlign::Center, [&](Ui& area) {
    if (!valid) area.disable();
    clicked = show_bidi_button(area, translate("Update now"), arabic_interface(), BidiButtonKind::Standard, 0,
                               kButtonHeight)
                  .clicked;
  });
  return clicked;
}

void review_updates_modal_body(Ui& ui, bool left_to_right, const ReviewRequest& request, UiApp& app,
                               FrameContext& frame, bool& close) {
  // A window 500 wide gives 436, one of 1000 gives 620 instead of 936, and one of 200 gives 180
  // instead of 136.
  const float width = std::clamp(frame.screen_rect().width() - kModalMargin, kModalMinWidth, kModalMaxWidth);
  ui.add_column({width, 0}, left_to_right ? ColumnAlign::Left : ColumnAlign::Right,
                [&](Ui& column) { review_updates_body(column, left_to_right, request, app, frame, close); });
}

}  // namespace qo::ui
