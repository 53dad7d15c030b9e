// The toolkit's visuals: the colours, strokes, corner radii and shadows that
// its own widgets, windows and popups are drawn with. The window keeps one
// set for its dark style and one for its light style (style.h); the set in
// force is mapped onto Dear ImGui's style each frame (imgui_style.h).
#pragma once

#include <optional>

#include "ui/design/palette.h"

namespace qo::ui {

struct Vec2 {
  float x = 0;
  float y = 0;
  friend constexpr bool operator==(const Vec2&, const Vec2&) = default;
};

struct Stroke {
  float width = 0;  // points
  Color32 color;
  friend constexpr bool operator==(const Stroke&, const Stroke&) = default;
};

// Points per corner: north-west, north-east, south-west, south-east.
struct CornerRadius {
  float nw = 0;
  float ne = 0;
  float sw = 0;
  float se = 0;

  static constexpr CornerRadius same(float radius) { return {radius, radius, radius, radius}; }
  friend constexpr bool operator==(const CornerRadius&, const CornerRadius&) = default;
};

// A soft shadow under a window or popup, drawn `offset` away from it.
struct Shadow {
  Vec2 offset;
  float blur = 0;    // points over which it fades out
  float spread = 0;  // points it grows beyond the shape before fading
  Color32 color;
  friend constexpr bool operator==(const Shadow&, const Shadow&) = default;
};

// How a widget looks in one interaction state.
struct WidgetVisuals {
  Color32 bg_fill;       // the fill of widgets that always have a background
  Color32 weak_bg_fill;  // the fill of buttons and other widgets whose background may be left out
  Stroke bg_stroke;      // outline
  Stroke fg_stroke;      // text and marks drawn on the widget
  CornerRadius corner_radius;
  float expansion = 0;  // points the widget's shape grows beyond its rectangle
  friend constexpr bool operator==(const WidgetVisuals&, const WidgetVisuals&) = default;
};

struct Widgets {
  WidgetVisuals noninteractive;  // labels, separators, frames
  WidgetVisuals inactive;        // interactive, at rest
  WidgetVisuals hovered;         // under the pointer
  WidgetVisuals active;          // pressed or dragged
  WidgetVisuals open;            // a menu button or combo box whose popup is open
  friend constexpr bool operator==(const Widgets&, const Widgets&) = default;
};

// Selected text, selected list entries and checked marks.
struct Selection {
  Color32 bg_fill;
  Stroke stroke;
  friend constexpr bool operator==(const Selection&, const Selection&) = default;
};

struct Visuals {
  bool dark_mode = true;
  // When set, every text of the toolkit's widgets is drawn in it instead of
  // the widget state's foreground colour.
  std::optional<Color32> override_text_color;
  Color32 weak_text_color;  // hints and disabled text
  // The background of text fields; the extreme background when unset.
  std::optional<Color32> text_edit_bg_color;
  Widgets widgets;
  Selection selection;
  Color32 hyperlink_color;
  Color32 faint_bg_color;    // striped rows
  Color32 extreme_bg_color;  // the deepest background: fields, scroll troughs
  Color32 code_bg_color;
  Color32 warn_fg_color;
  Color32 error_fg_color;
  CornerRadius window_corner_radius;
  Shadow window_shadow;
  Color32 window_fill;
  Stroke window_stroke;
  CornerRadius menu_corner_radius;
  Color32 panel_fill;
  Shadow popup_shadow;

  friend constexpr bool operator==(const Visuals&, const Visuals&) = default;
};

// The toolkit's own visuals, in force until the window applies its design.
Visuals default_visuals(bool dark);

// The design's visuals for `palette`: the toolkit's own dark or light set
// (after the palette's dark flag) with every design value written over it.
Visuals build_visuals(const Palette& palette);

}  // namespace qo::ui
