// One short label of the status bar, cut with "…" when it does not fit the
// room it is given: left-to-right text loses characters at its end; Arabic
// text (with the publishable flag set) and links lose whole directional runs
// from the left, so the end of the text goes and no word is cut in half. A
// cut label shows its whole text when hovered. A link is its text, a space
// and "↗"; it opens its address only through `open_external_url`, and an
// address that refuses is shown as plain text that opens nothing.
//
// Immediate mode: main thread, inside a frame; nothing is kept.
#pragma once

#include <optional>
#include <string_view>

#include "ui/text/color.h"
#include "ui/widgets/ui.h"

namespace qo::ui {

// Draws `text` in 13-point "mono" and `color` at the area's next place, no
// wider than the smaller of `max_width` (may be infinite) and the area's
// available width. With `link` the label takes clicks and keyboard focus,
// carries the address as its tooltip and turns black (light theme) or white
// (dark theme) under the pointer.
Response elided_label(Ui& ui, std::string_view text, Color32 color, std::optional<std::string_view> link,
                      float max_width);

}  // namespace qo::ui
