/*
 * Takes empty room from an area's flow, and looks fonts up in its style.
 */
#include "ui/widgets/spacing.h"

namespace qo::ui {

void add_space(Ui& ui, float size) {
  const float spacing = ui.item_spacing();
  // Set back below, since the widgets that follow need it.
  ui.set_item_spacing(0);
  ui.allocate_exact_size(ui.is_column() ? Vec2{0, size} : Vec2{size, 0}, Sense::Hover);
  ui.set_item_spacing(spacing);
}

FontId text_style_font(const Ui& ui, TextStyle style) {
  const auto found = ui.style().text_styles.find(style);
  return found != ui.style().text_styles.end() ? found->second : FontId{};
}

}  // namespace qo::ui
