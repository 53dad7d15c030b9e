// Painting mixed Arabic and Latin layouts, and the label and button through
// which the window shows every text that may be Arabic. Texts are given in
// typed order; the layout puts them into display order while drawing.
#pragma once

#include <cstdint>
#include <string_view>

#include "ui/text/bidi_layout.h"
#include "ui/widgets/painter.h"
#include "ui/widgets/ui.h"
#include "ui/widgets/widget_info.h"

namespace qo::ui {

// How rows sit in their rectangle; any value but Left and Center is Right.
enum class BidiAlign : std::uint8_t { Left = 0, Center = 1, Right = 2 };

// A label's colour from the style: its text colour, the active widgets'
// text colour, or the weak text colour.
enum class LabelTone : std::uint8_t { Normal = 0, Strong = 1, Weak = 2 };

// The window's own buttons are Standard and Primary; the other two are
// entries that show whether they are selected.
enum class BidiButtonKind : std::uint8_t { Unselected = 0, Selected = 1, Standard = 2, Primary = 3 };

// `layout_bidi_text` with the painter's engine.
BidiLayout layout_bidi_text(const Painter& painter, std::string_view text, bool base_rtl, const FontId& font,
                            float max_width);

// Paints the rows of `layout` from the top of `rect`, each placed against
// its left edge, its centre or its right edge; rows may reach below it.
void paint_bidi_layout(const BidiLayout& layout, const Painter& painter, const Rect& rect, BidiAlign align,
                       Color32 color);

// `text` unwrapped, painted centred on `center`.
void paint_bidi_text_centered(const Painter& painter, std::string_view text, bool base_rtl, const FontId& font,
                              Color32 color, Vec2 center);

// A label wrapped at the area's available width (at least 10 points). It
// takes no clicks or focus.
Response show_bidi_label(Ui& ui, std::string_view text, bool base_rtl, const FontId& font, LabelTone tone,
                         BidiAlign align);
// The same in `color` rather than a colour of the style.
Response show_bidi_label(Ui& ui, std::string_view text, bool base_rtl, const FontId& font, Color32 color,
                         BidiAlign align);

// A button in the style's button text, at least `min_width` by `min_height`
// and the style's interaction height. Callers test the response for a click.
Response show_bidi_button(Ui& ui, std::string_view text, bool base_rtl, BidiButtonKind kind, float min_width,
                          float min_height);

WidgetInfo button_widget_info(bool enabled, std::string_view text);
WidgetInfo selectable_button_widget_info(bool enabled, bool selected, std::string_view text);

// The fixed colours of a Primary button, premultiplied.
inline constexpr Color32 kPrimaryButtonFill = Color32::from_rgba(0x0284C7FF);
inline constexpr Color32 kPrimaryButtonPressedFill{2, 112, 169, 217};
inline constexpr Color32 kPrimaryButtonHoveredFill = Color32::from_rgba(0x0E9ADFFF);

}  // namespace qo::ui
