/*
 * Shows a tooltip by laying its text out first, reserving the measured size in ImGui and then
 * painting the same layout over that space; the shorter overload only supplies the default wrap
 * width.
 */
#include "ui/widgets/hover.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>

#include "ui/widgets/bidi_widgets.h"

namespace qo::ui {
namespace {

constexpr float kLeastWrapWidth = 10;

}  // namespace

void show_tooltip(Ui& ui, std::string_view text, bool base_rtl) { show_tooltip(ui, text, base_rtl, kTooltipWrapWidth); }

void show_tooltip(Ui& ui, std::string_view text, bool base_rtl, float wrap_width) {
  // Leaves before BeginTooltip, so an empty text opens no window and needs no matching EndTooltip.
  if (text.empty()) return;
  // NaN is tested first because std::max would hand it back: every comparison with NaN is false. A
  // width of 4 becomes 10, while 500 stays 500.
  wrap_width = std::isnan(wrap_width) ? kLeastWrapWidth : std::max(wrap_width, kLeastWrapWidth);
  const Style& style = ui.style();
  const auto body = style.text_styles.find(TextStyle::Body);
  const FontId font = body != style.text_styles.end() ? body->second : FontId{};
  const Color32 color =
      style.visuals.override_text_color.value_or(style.visuals.widgets.noninteractive.fg_stroke.color);

  ImGui::BeginTooltip();
  // The tooltip window sizes itself to what ImGui's own layout saw, so the
  // text's space is reserved with a dummy item and painted over it.
  const ImVec2 at = ImGui::GetCursorScreenPos();
  Ui inner(ui.context(), Rect::from_min_size({at.x, at.y}, {wrap_width, 0}),
           base_rtl ? LayoutDirection::RightToLeft : LayoutDirection::LeftToRight, "##tooltip");
  const Painter painter = inner.painter();
  const BidiLayout layout = layout_bidi_text(painter, text, base_rtl, font, wrap_width);
  ImGui::Dummy(ImVec2(layout.width, layout.height));
  paint_bidi_layout(layout, painter, Rect::from_min_size({at.x, at.y}, {layout.width, layout.height}),
                    base_rtl ? BidiAlign::Right : BidiAlign::Left, color);
  ImGui::EndTooltip();
}

void show_pointing_hand() { ImGui::SetMouseCursor(ImGuiMouseCursor_Hand); }

}  // namespace qo::ui
