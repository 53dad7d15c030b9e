/*
 * Fills a complete Visuals value for one style, dark or light. default_visuals writes the
 * toolkit's own look from literals; build_visuals takes that result and writes a palette's
 * colours, a larger radius and another shadow over it. Both return by value and keep no state, so
 * calling either again with the same input gives the same set.
 */
#include "ui/design/visuals.h"

namespace qo::ui {
namespace {

// The literals read 0xRRGGBBAA with alpha in the last byte: 0x0000008C is black at alpha 140 of
// 255, and 0x00000000 is fully transparent.
constexpr Color32 rgba(std::uint32_t value) { return Color32::from_rgba(value); }

// Used by build_visuals only; the toolkit's own set has radius 2 on widgets and 6 on windows and
// menus. The stroke width below is shared by both sets.
constexpr float kCornerRadius = 8;
constexpr float kStrokeWidth = 1;
constexpr Vec2 kShadowOffset{0, 8};
constexpr float kShadowBlur = 24;
constexpr Color32 kDarkShadow = rgba(0x0000008C);
constexpr Color32 kLightShadow = rgba(0x00000024);

// One interaction state of the toolkit's own look: a fill, an outline and a
// foreground, with the toolkit's small radius.
constexpr WidgetVisuals plain_state(Color32 fill, Color32 outline, Color32 foreground) {
  // The same fill goes into both background fields, so a button and a widget that always has a
  // background match within a state.
  return {.bg_fill = fill,
          .weak_bg_fill = fill,
          .bg_stroke = {kStrokeWidth, outline},
          .fg_stroke = {kStrokeWidth, foreground},
          .corner_radius = CornerRadius::same(2),
          .expansion = 0};
}

}  // namespace

Visuals default_visuals(bool dark) {
  // override_text_color and text_edit_bg_color stay unset in this set, so text follows each
  // state's foreground and text fields use the extreme background.
  Visuals v;
  v.dark_mode = dark;
  // Black in both styles; only the alpha differs, 0x60 (96) for dark and 0x19 (25) for light.
  const Shadow shadow{.offset = {6, 10}, .blur = 16, .spread = 0, .color = rgba(dark ? 0x00000060 : 0x00000019)};
  if (dark) {
    v.weak_text_color = rgba(0x808080FF);
    // The resting state has a transparent outline that is still one point wide, so hovering
    // changes colours and not the stroke's width.
    v.widgets = {.noninteractive = plain_state(rgba(0x1B1B1BFF), rgba(0x3C3C3CFF), rgba(0x8C8C8CFF)),
                 .inactive = plain_state(rgba(0x3C3C3CFF), rgba(0x00000000), rgba(0xB4B4B4FF)),
                 .hovered = plain_state(rgba(0x464646FF), rgba(0x969696FF), rgba(0xF0F0F0FF)),
                 .active = plain_state(rgba(0x373737FF), rgba(0xFFFFFFFF), rgba(0xFFFFFFFF)),
                 .open = plain_state(rgba(0x2D2D2DFF), rgba(0x3C3C3CFF), rgba(0xD2D2D2FF))};
    v.selection = {.bg_fill = rgba(0x005C80FF), .stroke = {kStrokeWidth, rgba(0xC0DEFFFF)}};
    v.hyperlink_color = rgba(0x5AAAFFFF);
    v.faint_bg_color = rgba(0x050505FF);
    v.extreme_bg_color = rgba(0x0A0A0AFF);
    v.code_bg_color = rgba(0x404040FF);
    v.warn_fg_color = rgba(0xFF8F00FF);
    v.error_fg_color = rgba(0xFF0000FF);
    v.window_fill = rgba(0x1B1B1BFF);
    v.window_stroke = {kStrokeWidth, rgba(0x3C3C3CFF)};
    v.panel_fill = rgba(0x1B1B1BFF);
  } else {
    v.weak_text_color = rgba(0x8C8C8CFF);
    v.widgets = {.noninteractive = plain_state(rgba(0xF8F8F8FF), rgba(0xBEBEBEFF), rgba(0x505050FF)),
                 .inactive = plain_state(rgba(0xE6E6E6FF), rgba(0x00000000), rgba(0x3C3C3CFF)),
                 .hovered = plain_state(rgba(0xDCDCDCFF), rgba(0x696969FF), rgba(0x000000FF)),
                 .active = plain_state(rgba(0xA5A5A5FF), rgba(0x000000FF), rgba(0x000000FF)),
                 .open = plain_state(rgba(0xDCDCDCFF), rgba(0xA0A0A0FF), rgba(0x000000FF))};
    v.selection = {.bg_fill = rgba(0x90D1FFFF), .stroke = {kStrokeWidth, rgba(0x004B73FF)}};
    v.hyperlink_color = rgba(0x009BFFFF);
    v.faint_bg_color = rgba(0xF7F7F7FF);
    v.extreme_bg_color = rgba(0xFFFFFFFF);
    v.code_bg_color = rgba(0xE6E6E6FF);
    v.warn_fg_color = rgba(0xFF6400FF);
    v.error_fg_color = rgba(0xFF0000FF);
    v.window_fill = rgba(0xF8F8F8FF);
    v.window_stroke = {kStrokeWidth, rgba(0xBEBEBEFF)};
    v.panel_fill = rgba(0xF8F8F8FF);
  }
  v.window_corner_radius = CornerRadius::same(6);
  v.menu_corner_radius = CornerRadius::same(6);
  v.window_shadow = shadow;
  v.popup_shadow = shadow;
  return v;
}

Visuals build_visuals(const Palette& p) {
  const bool dark = p.dark != 0;
  // Of this base set only dark_mode survives to the return. A field added to Visuals keeps the
  // toolkit's value here until it is also assigned below.
  Visuals v = default_visuals(dark);

  // Once this is set, the foregrounds given to the states below no longer colour widget text, only
  // the marks drawn with fg_stroke.
  v.override_text_color = p.text;
  v.weak_text_color = p.muted_text;
  v.text_edit_bg_color = p.raised_surface;

  // Same shape as plain_state, but with the design's radius of 8 in place of 2.
  const auto state = [](Color32 fill, Color32 outline, Color32 foreground) {
    return WidgetVisuals{.bg_fill = fill,
                         .weak_bg_fill = fill,
                         .bg_stroke = {kStrokeWidth, outline},
                         .fg_stroke = {kStrokeWidth, foreground},
                         .corner_radius = CornerRadius::same(kCornerRadius),
                         .expansion = 0};
  };
  v.widgets.noninteractive = state(p.background, p.hairline, p.muted_text);
  v.widgets.inactive = state(p.card, p.scrim, p.text);
  v.widgets.hovered = state(p.raised_surface, p.scrim, p.strong_text);
  // Pressed and open are copies of hovered, so hovered has to be complete before these two lines;
  // a later change to it would not reach them.
  v.widgets.active = v.widgets.hovered;
  v.widgets.open = v.widgets.hovered;

  // White in both designs: the outline must stand off the accent fill.
  v.selection = {.bg_fill = p.accent, .stroke = {kStrokeWidth, kWhite}};
  v.hyperlink_color = p.accent_hover;
  v.faint_bg_color = p.raised_surface;
  v.extreme_bg_color = p.raised_surface;
  v.code_bg_color = p.raised_surface;
  v.warn_fg_color = p.warning;
  v.error_fg_color = p.danger;

  // Windows and panels share one fill, so a window over a panel is set apart by its stroke and
  // shadow alone.
  v.window_fill = p.background;
  v.window_stroke = {kStrokeWidth, p.scrim};
  v.window_corner_radius = CornerRadius::same(kCornerRadius);
  v.menu_corner_radius = CornerRadius::same(kCornerRadius);
  v.panel_fill = p.background;

  const Shadow shadow{
      .offset = kShadowOffset, .blur = kShadowBlur, .spread = 0, .color = dark ? kDarkShadow : kLightShadow};
  v.window_shadow = shadow;
  v.popup_shadow = shadow;
  return v;
}

}  // namespace qo::ui
