// A vertical scroll area in a column: as tall as its content, up to a
// limit, past which the content scrolls under ImGui's wheel and scroll bar.
// It never scrolls sideways. The content's height is learnt each frame;
// ImGui's child window takes it from the frame after (the frame before's
// height, or the limit at first, places it), the column takes it at once.
//
// Immediate mode: main thread, inside a frame; the scroll position and the
// last content height live in ImGui's memory of the current window.
#pragma once

#include <functional>
#include <string_view>

#include "ui/widgets/ui.h"

namespace qo::ui {

// Takes the column's whole width at its next place, at most `max_height`
// high (0 or more), and lays `contents` out in a column inside, aligned by
// `align`. `id` keeps areas of one ImGui window apart. Returns the space
// taken.
Response show_scroll_area(Ui& column, std::string_view id, float max_height, ColumnAlign align,
                          const std::function<void(Ui&)>& contents);

}  // namespace qo::ui
