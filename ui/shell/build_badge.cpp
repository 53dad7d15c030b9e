/*
 * Draws a coloured label for a row's build verdict and, under the pointer, a tooltip with its
 * reasons. `build_status_badge` stops early without a badge, a hover or any findings. Otherwise it
 * measures the joined text, draws it through `bidi_tooltip_body` and reports the used size to
 * ImGui.
 */
#include "ui/shell/build_badge.h"

#include <imgui.h>

#include <cmath>
#include <string>

#include "ui/i18n/languages.h"
#include "ui/i18n/product_texts.h"
#include "ui/i18n/translate.h"
#include "ui/state/product_status.h"
#include "ui/widgets/bidi_widgets.h"
#include "ui/widgets/hover.h"
#include "ui/widgets/spacing.h"
#include "ui/widgets/text_widgets.h"

namespace qo::ui {

void bidi_tooltip_body(Ui& ui, std::string_view text, bool left_to_right) {
  show_bidi_label(ui, text, !left_to_right, text_style_font(ui, TextStyle::Body), LabelTone::Normal,
                  left_to_right ? BidiAlign::Left : BidiAlign::Right);
}

void build_status_badge(Ui& ui, const ProductRow& row) {
  const BuildBadge badge = build_badge(row);
  if (badge == BuildBadge::None) return;
  const Palette& palette = palette_in_force(ui);
  const bool blocked = badge == BuildBadge::Blocked;
  const std::string_view text = translate(blocked ? "Build blocked" : "Build warning");
  const bool rtl = current_language().code == "ar";
  const Response response =
      show_bidi_label(ui, text, rtl, text_style_font(ui, TextStyle::Small), blocked ? palette.danger : palette.warning,
                      rtl ? BidiAlign::Right : BidiAlign::Left);
  if (!response.hovered) return;
  // `channel_answer` is read without a check, so `build_badge` must give `None` for a row that has
  // none.
  const std::string findings = join_product_notes(row.channel_answer->reasons);
  // Checked before `BeginTooltip`, so that no empty tooltip opens.
  if (findings.empty()) return;
  ImGui::BeginTooltip();
  // The tooltip sizes itself to ImGui's own layout: the label's space is
  // reserved with a dummy item after it is drawn.
  const ImVec2 at = ImGui::GetCursorScreenPos();
  // As wide as the wrapped text, so a right-aligned body leaves no gap.
  const float width =
      cached_bidi_layout(ui.context().engine(), findings, rtl, text_style_font(ui, TextStyle::Body), kTooltipWrapWidth)
          .width;
  // Rounded up with one to spare, so the text does not wrap again: 120.3 gives 122. The height
  // starts at 0 and is read back from `min_rect`.
  Ui body(ui.context(), Rect::from_min_size({at.x, at.y}, {std::ceil(width) + 1, 0}),
          rtl ? ColumnAlign::Right : ColumnAlign::Left, "##build-badge-tooltip");
  bidi_tooltip_body(body, findings, !rtl);
  const Rect used = body.min_rect();
  ImGui::Dummy(ImVec2(used.max.x - at.x, used.max.y - at.y));
  ImGui::EndTooltip();
}

}  // namespace qo::ui
