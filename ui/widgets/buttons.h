// The window's own buttons and its progress bar: the action button in three
// kinds and the measure of its width, the small icon button of banners and
// drawers, the text link with its arrow, the square glyph button and the
// text toggle of the top bar, the progress bar of downloads (filled, or a
// bar moving while the amount is unknown) and the translated menu entry.
//
// Colours come from the palette of the theme in force. Hover looks, the
// pointing-hand cursor and tooltips show only for an enabled widget; a
// disabled area takes no clicks and paints dimmed. Immediate mode: main
// thread, inside a frame; nothing is kept between frames.
#pragma once

#include <cstdint>
#include <string_view>

#include "ui/text/color.h"
#include "ui/widgets/ui.h"

namespace qo::ui {

// The look of an action button.
enum class ButtonKind : std::uint8_t {
  Primary = 0,    // filled with the accent
  Secondary = 1,  // filled with the border colour, with a hairline outline
  Danger = 2,     // filled with the danger colour
};

// An action button's fill under the pointer: each colour channel mixed 12 %
// towards black (light theme) or white (dark theme), opaque.
Color32 button_hover_fill(Color32 fill, bool dark);

// A pill 36 high and as wide as its 14-point "semibold" label plus 40, or
// `min_width` when that is larger (NaN: no minimum). The label is shown in
// display order (`to_display_order`); callers translate it.
Response show_action_button(Ui& ui, std::string_view label, ButtonKind kind, float min_width);

// The width `show_action_button` gives `label` and `min_width`.
float measure_button_width(UiContext& context, std::string_view label, float min_width);

// The glyph of a ghost button.
enum class GhostGlyph : std::uint8_t { Pause = 0, Close = 1 };

// A 36-point square with a close cross or pause bars; `tooltip` (already
// translated, such as "Dismiss" or "Pause download") shows under the pointer
// and names the button.
Response show_ghost_button(Ui& ui, GhostGlyph glyph, std::string_view tooltip);

// Labels and captions are given in typed order and shown in display order.

// `label` and " ↗" in 13-point "mono", muted, strong under the pointer, with
// `address` as its tooltip; a primary click opens the address in the
// browser. An address the window does not open is shown as the label alone,
// as plain text that takes no clicks.
Response show_link_button(Ui& ui, std::string_view label, std::string_view address);
// The width `show_link_button` gives `label` and `address`.
float measure_link_button_width(UiContext& context, std::string_view label, std::string_view address);

// A square of `size` with one glyph (such as "⚙" or "⟳") in 17 points, a
// hairline down its left edge; while `busy` a spinner takes the glyph's place
// and the button takes no clicks (its tooltip still shows).
Response show_icon_button(Ui& ui, std::string_view glyph, std::string_view tooltip, bool busy, float size);

// `label` in 13-point "mono" over a space 20 wider than it and `height`
// high; hovered or `selected`, it stands on an inverse pill.
Response show_toggle_button(Ui& ui, std::string_view label, std::string_view tooltip, float height, bool selected);

// Tells a progress bar that knows its amount from one that does not.
inline constexpr std::uint8_t kDeterminateProgress = 1;

// A space `width` by 36: the caption at the top, a 6-point track at the
// bottom. With `determinate` 1 the track fills from the left by `fraction`
// (clamped to 0..1); with any other value a piece 0.3 of the width sweeps
// across once every 1.25 s, entering again at the left as it leaves at the
// right, and the window repaints every frame while it is shown.
void show_progress_bar(Ui& ui, std::uint8_t determinate, std::string_view caption, Color32 fill, float fraction,
                       float width);

// A menu entry: `source` translated (the source text when it has no
// translation), as a standard bidirectional button at least 28 high, read
// from the right in Arabic. A primary click closes the menu or popup around
// the area (an area in none logs a warning) and gives true.
bool show_menu_item(Ui& ui, std::string_view source);

// The toolkit's spinner: an arc turning with the input time, `color`, in
// the square `rect`; the window repaints every frame while it is shown.
void paint_spinner(Ui& ui, const Rect& rect, Color32 color);

}  // namespace qo::ui
