// The small "Build blocked" or "Build warning" label that the product views
// show beside a product whose latest release has a channel verdict that
// blocks it or has findings (`build_badge`, ui/state/product_status.h), with
// the findings in a tooltip in the interface language. Immediate mode: main
// thread, inside a frame.
#pragma once

#include <string_view>

#include "ui/state/ui_app.h"
#include "ui/widgets/ui.h"

namespace qo::ui {

// The badge in the small text style and the danger or warning colour, in
// the interface's direction; nothing for a row without one. Hovered, it
// shows the findings one a line.
void build_status_badge(Ui& ui, const ProductRow& row);

// A tooltip's body in `ui`: `text` in the body font and the normal tone,
// read from the right and aligned right unless `left_to_right`.
void bidi_tooltip_body(Ui& ui, std::string_view text, bool left_to_right);

}  // namespace qo::ui
