/*
 * Turns the plans from `plan_action_row`, `plan_open_app_notice` and `context_menu_items` into
 * widgets and hands the clicks to `run_row_command` or `run_context_item`. In a frame,
 * `action_row` draws either the progress bar with its ghost buttons, or the main, discard and menu
 * buttons the plan holds. `action_buttons` draws the menu button, opens the popup on a click and
 * then calls `product_context_opener`, which fills the menu. Button and popup find each other by
 * the id from `product_menu_id`, so both must use it in the same ImGui window.
 */
#include "ui/shell/action_row.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ui/i18n/translate.h"
#include "ui/state/action_row.h"
#include "ui/text/interface_fonts.h"
#include "ui/widgets/bidi_widgets.h"
#include "ui/widgets/buttons.h"
#include "ui/widgets/hover.h"
#include "ui/widgets/open_url.h"
#include "ui/widgets/product_texts.h"
#include "ui/widgets/text_widgets.h"

namespace qo::ui {
namespace {

constexpr float kMenuButtonSize = 36;
constexpr float kMenuButtonRadius = 8;
constexpr float kMenuButtonTextSize = 18;
constexpr float kMenuButtonPadding = 12;
constexpr float kContextMenuWidth = 200;
constexpr float kNoticeButtonHeight = 28;
constexpr std::string_view kMenuButtonLabel = "\u2026";
constexpr std::string_view kMenuIdSeed = "qorvel-product-menu";

// A style missing from the map gives a default-constructed `FontId` instead of failing.
FontId text_style(const Ui& ui, TextStyle which) {
  const auto it = ui.style().text_styles.find(which);
  return it != ui.style().text_styles.end() ? it->second : FontId{};
}

// A button of the row, in a disabled scope of its own when it stands for a
// status or for what cannot be done now.
void draw_row_button(Ui& ui, UiApp& app, FrameContext& frame, const ProductRow& row, const RowButton& button) {
  const ButtonKind kind = button.primary ? ButtonKind::Primary : ButtonKind::Secondary;
  Response response;
  if (button.disabled) {
    // The nested row takes the `disable` call, so the widgets drawn after this button in `ui` keep
    // their own state. `response` is filled in from inside the callback and read below.
    ui.add_row({0, 0}, CrossAlign::Center, [&](Ui& scope) {
      scope.disable();
      response = show_action_button(scope, button.label, kind, button.min_width);
    });
  } else {
    response = show_action_button(ui, button.label, kind, button.min_width);
  }
  // `hover_hint` shows the text only when the control's state fits its last argument; passing
  // `button.disabled` makes the hint appear in both states.
  if (!button.hint.empty()) hover_hint(ui, response, button.hint, button.disabled);
  if (response.clicked && !button.disabled) run_row_command(app, frame, row.id(), button.command);
}

void draw_ghost(Ui& ui, UiApp& app, FrameContext& frame, const ProductRow& row, const RowGhostButton& ghost) {
  const Response response = show_ghost_button(ui, ghost.pause ? GhostGlyph::Pause : GhostGlyph::Close, ghost.tooltip);
  if (response.clicked) run_row_command(app, frame, row.id(), ghost.command);
}

// A row across the area's width, read from the left (`left_to_right`) or
// from the right, its items on its middle line.
void reading_order_row(Ui& ui, bool left_to_right, const std::function<void(Ui&)>& contents) {
  // Never lower than a notice button: an interact height of 20 gives a row of 28, one of 32 gives
  // 32.
  const float height = std::max(ui.style().spacing.interact_size.y, kNoticeButtonHeight);
  // The row's whole space is claimed from the parent before anything is drawn in it, so the
  // claimed size does not depend on what `contents` adds.
  const Response space = ui.allocate_exact_size({ui.available_width(), height}, Sense::Hover);
  Ui row = ui.child(space.rect, left_to_right ? LayoutDirection::LeftToRight : LayoutDirection::RightToLeft,
                    CrossAlign::Center);
  contents(row);
}

}  // namespace

// `ImGui::GetID` hashes the seed together with the current window's id stack, and the product's id
// is hashed on top of that. The same product therefore gets different ids in two windows, and the
// id must be computed at the same stack level for opening the popup and for showing it.
ImGuiID product_menu_id(std::string_view product) {
  const ImGuiID seed = ImGui::GetID(kMenuIdSeed.data(), kMenuIdSeed.data() + kMenuIdSeed.size());
  return ImHashStr(product.data(), product.size(), seed);
}

// Shows the hint only when `response.enabled` and `over_disabled` differ. An enabled control with
// `over_disabled` false gets it; the same control with `over_disabled` true gets nothing, and for
// a disabled control it is the other way round.
Response hover_hint(Ui& ui, const Response& response, std::string_view text, bool over_disabled) {
  if (text.empty() || !response.hovered || response.enabled == over_disabled) return response;
  show_tooltip(ui, text, interface_reads_right_to_left());
  // Tooltips paint outside the widget log; the hint is logged as a label of
  // the control it explains, so what the pointer shows can be read back.
  ui.describe(response, WidgetKind::Label, text, true);
  return response;
}

void action_row(Ui& ui, UiApp& app, FrameContext& frame, const ProductRow& row, core::ProductStatus status,
                bool compact, float width) {
  const ActionRowPlan plan = plan_action_row(app, row, status, width, ui.style().spacing.item_spacing.x);
  // Progress excludes the rest of the row: once it is drawn the function returns, whatever the
  // plan holds for the other buttons.
  if (plan.progress) {
    const RowProgress& progress = *plan.progress;
    const bool dark = palette_in_force(ui).dark != 0;
    show_progress_bar(ui, progress.determinate ? kDeterminateProgress : 0, progress.text,
                      product_accent(*row.product, dark), progress.fraction, progress.width);
    // `button_count` bounds the loop, so entries of `buttons` beyond it are not drawn.
    for (std::size_t i = 0; i < progress.button_count; ++i) draw_ghost(ui, app, frame, row, progress.buttons[i]);
    return;
  }
  if (plan.button) draw_row_button(ui, app, frame, row, *plan.button);
  if (plan.discard) draw_ghost(ui, app, frame, row, *plan.discard);
  if (plan.menu_button) action_buttons(ui, app, row, status, compact);
}

void action_buttons(Ui& ui, UiApp& app, const ProductRow& row, core::ProductStatus status, bool compact) {
  const Palette& palette = palette_in_force(ui);
  const auto galley = layout_display_text(ui.context(), kMenuButtonLabel, kSemiboldFamily, kMenuButtonTextSize);
  // The glyph sets the width only when it needs more than the square: 10 wide gives 10 + 24 = 34,
  // raised to 36, while 20 wide gives 44.
  const float width = std::max(kMenuButtonSize, galley->width + 2 * kMenuButtonPadding);
  const Response response = ui.allocate_exact_size({width, kMenuButtonSize}, Sense::Click);
  const bool hovered = response.hovered && response.enabled;
  const Painter painter = ui.painter();
  const Color32 fill = hovered ? button_hover_fill(palette.border, palette.dark != 0) : palette.border;
  painter.rect(response.rect, CornerRadius::same(kMenuButtonRadius), fill, Stroke{});
  const Vec2 centre = response.rect.center();
  // Placed by hand from the measured galley, half its width and height back from the centre,
  // because the button is painted here and not by a button widget.
  painter.galley({centre.x - galley->width / 2, centre.y - galley->height / 2}, *galley, palette.text);
  if (hovered) show_pointing_hand();
  ui.describe(response, WidgetKind::Button, kMenuButtonLabel, response.enabled);

  const ImGuiID popup = product_menu_id(row.id());
  // Opening comes before the call below, which checks whether the popup is open, so a click can
  // show the menu in the same frame.
  if (response.clicked) open_menu_popup(popup);
  product_context_opener(ui.context(), popup, response.rect, app, row, status, compact);
}

void product_context_opener(UiContext& context, ImGuiID id, const Rect& anchor, UiApp& app, const ProductRow& row,
                            core::ProductStatus status, bool with_links) {
  // Leaves before the menu's entries are built, so a product whose menu is closed costs only this
  // check in each frame.
  if (!ImGui::IsPopupOpen(id, ImGuiPopupFlags_None)) return;
  show_menu_popup(context, id, anchor, interface_reads_right_to_left(), kContextMenuWidth,
                  [&](Menu& menu) { product_context_menu(menu, context, app, row, status, with_links); });
}

// Separators and links are finished inside the switch, whose `continue` moves on to the next entry
// of the loop. The other actions fall out of it and reach `run_context_item` when chosen.
void product_context_menu(Menu& menu, UiContext& context, UiApp& app, const ProductRow& row, core::ProductStatus status, bool with_links) {
  const std::vector<ContextMenuItem> items = context_menu_items(app, row, status, with_links);
  const std::string id(row.id());
  for (const ContextMenuItem& item : items) {
    switch (item.action) {
      case ContextAction::Separator:
        menu.separator();
        continue;
      case ContextAction::Download:
      case ContextAction::Link:
        link_menu_item(menu, item.label, item.address);
        continue;
      default:
        break;
    }
    const bool chosen = item.danger ? menu.colored_item(item.label, palette_in_force(context.style()).danger, item.enabled)
                                    : menu.item(item.label, {}, item.enabled);
    // The row may be one of `app`'s; the action reads nothing of it after.
    if (chosen) run_context_item(app, id, item);
  }
}

bool link_menu_item(Menu& menu, std::string_view label, std::string_view address) {
  // The address check becomes the entry's enabled state, and only a chosen entry reaches
  // `open_external_url`.
  if (!menu.item(label, {}, is_openable_url(address))) return false;
  open_external_url(address);
  return true;
}

// Draws nothing without a plan and a single sentence when no update is waiting. Otherwise it draws
// the sentence with an optional switch button, and below it either the ready text or the download
// button.
void open_app_notice(Ui& ui, UiApp& app, FrameContext& frame, const ProductRow& row) {
  const std::optional<OpenAppNotice> notice = plan_open_app_notice(app, row);
  if (!notice) return;
  const bool rtl = interface_reads_right_to_left();
  const FontId body = text_style(ui, TextStyle::Body);
  const BidiAlign align = rtl ? BidiAlign::Right : BidiAlign::Left;
  if (!notice->waits_for_update) {
    show_bidi_label(ui, notice->text, rtl, body, LabelTone::Normal, align);
    return;
  }
  // Both rows below use this copy, so the second does not read `row` after a click in the first
  // has passed `app` to a command.
  const std::string id(row.id());
  reading_order_row(ui, !rtl, [&](Ui& line) {
    show_bidi_label(line, notice->text, rtl, body, LabelTone::Normal, align);
    if (!notice->can_switch) return;
    const Response r = show_bidi_button(line, translate("Switch to it"), rtl, BidiButtonKind::Standard, 0, kNoticeButtonHeight);
    hover_hint(line, r, notice->switch_hint, false);
    if (r.clicked) run_row_command(app, frame, id, RowCommand::SwitchToApp);
  });
  // The ready text wins: while it is not empty the download button stays away, even if
  // `download_update` is set.
  if (!notice->ready_text.empty()) {
    show_paragraphs(ui, notice->ready_text, text_style(ui, TextStyle::Small), LabelTone::Normal);
  } else if (notice->download_update) {
    reading_order_row(ui, !rtl, [&](Ui& line) {
      const Response r =
          show_bidi_button(line, translate("Download update"), rtl, BidiButtonKind::Standard, 0, kNoticeButtonHeight);
      hover_hint(line, r, notice->download_hint, false);
      if (r.clicked) run_row_command(app, frame, id, RowCommand::DownloadOnly);
    });
  }
}

}  // namespace qo::ui
