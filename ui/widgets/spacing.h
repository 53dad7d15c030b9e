// Small layout steps the window's pieces share.
#pragma once

#include "ui/widgets/ui.h"

namespace qo::ui {

// Extra space of `size` along the area's flow, with no item spacing around it.
void add_space(Ui& ui, float size);

// The font of the style's text style `style`; the default font when the
// style has none.
FontId text_style_font(const Ui& ui, TextStyle style);
inline FontId body_font(const Ui& ui) { return text_style_font(ui, TextStyle::Body); }

}  // namespace qo::ui
