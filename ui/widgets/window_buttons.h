// The window's own title-bar controls, for when the top bar stands in for the
// desktop's title bar: Minimize, Maximize or Restore and Close, and the empty
// stretch of the header that moves the window when dragged and maximises or
// restores it when double-clicked. They act on the window only through the
// frame's viewport requests (ui/state/frame_requests.h); the maximised state
// is the one the window reported for this frame, none counting as off.
//
// Immediate mode: main thread, inside a frame; nothing is kept between frames.
#pragma once

#include <cstdint>
#include <string_view>

#include "ui/widgets/ui.h"

namespace qo::ui {

enum class WindowButtonKind : std::uint8_t { Minimize = 0, Maximize = 1, Restore = 2, Close = 3 };

// The fill of the Close button under the pointer, in both themes.
inline constexpr Color32 kCloseHoverFill = Color32::from_rgba(0xC42B1CFF);

// The source text of a kind's tooltip: "Minimize", "Maximize", "Restore" or
// "Close".
std::string_view window_button_tooltip(WindowButtonKind kind);

// A button 46 wide and `height` high with the kind's glyph. Its top 5 points,
// and the right 5 of Close, take no pointer, so a press at the window's edge
// reaches the desktop's resize border; the hover fill still covers the whole
// button. Returns the response of the part that takes the pointer.
Response draw_window_buttons(Ui& ui, WindowButtonKind kind, float height);

// Close, Maximize or Restore, Minimize and a 1-point hairline, added in this
// order to the caller's row; a click sends the matching viewport request.
void show_window_buttons(Ui& ui, float height);

// The area's whole rectangle less 5 points at its left, top and right: a
// drag begun there with the primary button moves the window, a double click
// maximises or restores it. Widgets placed over it keep the pointer.
void drag_window_area(Ui& ui);

}  // namespace qo::ui
