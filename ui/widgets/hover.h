// What a widget shows while the pointer rests on it: a tooltip beside the
// pointer and the pointing-hand cursor. Both last for the current frame only,
// so a widget asks for them in every frame it is hovered.
#pragma once

#include <string_view>

#include "ui/widgets/ui.h"

namespace qo::ui {

// Texts of a tooltip wrap at this width.
inline constexpr float kTooltipWrapWidth = 360;

// Shows `text` in a tooltip window beside the pointer, in the style's body
// text and text colour, rows read from the right when `base_rtl`. An empty
// text shows nothing.
void show_tooltip(Ui& ui, std::string_view text, bool base_rtl);
// The same wrapped at `wrap_width` points (at least 10).
void show_tooltip(Ui& ui, std::string_view text, bool base_rtl, float wrap_width);

// The pointer takes the shape of a pointing hand for this frame.
void show_pointing_hand();

}  // namespace qo::ui
