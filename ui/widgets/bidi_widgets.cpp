/*
 * Measures, places and paints text laid out in rows of pieces, and builds a label and a button on
 * top of that. Both widgets follow one path: take a layout from the engine's cache, work out a
 * size from it, allocate the space, paint if the space can be seen, then describe the widget. The
 * description is made even when nothing is painted. Layouts come from the cache as references, so
 * each is used up before another one is asked for.
 */
#include "ui/widgets/bidi_widgets.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

namespace qo::ui {
namespace {

constexpr float kInfinity = std::numeric_limits<float>::infinity();
constexpr float kLeastWrapWidth = 10.0f;

// The larger of two sizes, a NaN losing to the other.
float larger(float a, float b) {
  // std::max gives back its first argument when that is NaN, as comparisons with NaN are false, so
  // both sides are tested first.
  if (std::isnan(a)) return b;
  if (std::isnan(b)) return a;
  return std::max(a, b);
}

// The style's override colour applies to Normal only; a tone outside the enum is coloured as
// Normal too.
Color32 label_color(const Visuals& visuals, LabelTone tone) {
  switch (tone) {
    case LabelTone::Strong:
      return visuals.widgets.active.fg_stroke.color;
    case LabelTone::Weak:
      return visuals.weak_text_color;
    case LabelTone::Normal:
      break;
  }
  return visuals.override_text_color.value_or(visuals.widgets.noninteractive.fg_stroke.color);
}

// The order is the rule: disabled outranks held, and held outranks hovered, so a pressed button
// under the pointer shows its pressed look.
const WidgetVisuals& widget_visuals(const Visuals& visuals, const Response& response) {
  if (!response.enabled) return visuals.widgets.noninteractive;
  if (response.held) return visuals.widgets.active;
  if (response.hovered) return visuals.widgets.hovered;
  return visuals.widgets.inactive;
}

struct ButtonColors {
  Color32 fill;
  Stroke stroke;
  Color32 text;
};

// `state` is the look already chosen for the response. Unselected draws no fill or outline until
// hovered, while Primary ignores `state` and uses its fixed colours.
ButtonColors button_colors(const Visuals& visuals, const WidgetVisuals& state, const Response& response,
                           BidiButtonKind kind) {
  switch (kind) {
    case BidiButtonKind::Unselected:
      return {response.hovered ? state.weak_bg_fill : kTransparent, response.hovered ? state.bg_stroke : Stroke{},
              state.fg_stroke.color};
    case BidiButtonKind::Selected:
      return {visuals.selection.bg_fill, state.bg_stroke, visuals.selection.stroke.color};
    case BidiButtonKind::Primary: {
      const Color32 fill = response.held      ? kPrimaryButtonPressedFill
                           : response.hovered ? kPrimaryButtonHoveredFill
                                              : kPrimaryButtonFill;
      return {fill, Stroke{}, kWhite};
    }
    case BidiButtonKind::Standard:
      break;
  }
  return {state.weak_bg_fill, state.bg_stroke, state.fg_stroke.color};
}

}  // namespace

BidiLayout layout_bidi_text(const Painter& painter, std::string_view text, bool base_rtl, const FontId& font,
                            float max_width) {
  return layout_bidi_text(painter.engine(), text, base_rtl, font, max_width);
}

// Walks down from the top of `rect` by each row's height. Only the horizontal placement depends on
// `align`, worked out per row, so rows of different widths line up on the chosen side.
void paint_bidi_layout(const BidiLayout& layout, const Painter& painter, const Rect& rect, BidiAlign align,
                       Color32 color) {
  if (!painter.is_visible()) return;
  float y = rect.min.y;
  for (const BidiRow& row : layout.rows) {
    float left = 0;
    switch (align) {
      case BidiAlign::Left:
        left = rect.min.x;
        break;
      case BidiAlign::Center:
        // In a rectangle from 0 to 100, a row 60 wide starts at 50 - 30 = 20.
        left = rect.center().x - row.width / 2;
        break;
      default:
        left = rect.max.x - row.width;
        break;
    }
    for (const BidiPiece& piece : row.pieces) {
      if (piece.galley->empty()) continue;
      // The last 2 points of a row's height are left out of the centring: in a row 22 high, a
      // galley 16 high starts 2 below the row's top.
      painter.galley({left + piece.x, y + (row.height - 2 - piece.galley->height) / 2}, *piece.galley, color);
    }
    y += row.height;
  }
}

void paint_bidi_text_centered(const Painter& painter, std::string_view text, bool base_rtl, const FontId& font,
                              Color32 color, Vec2 center) {
  // An infinite width keeps the text from wrapping, so the layout's own size is the size to
  // centre.
  const BidiLayout& layout = cached_bidi_layout(painter.engine(), text, base_rtl, font, kInfinity);
  paint_bidi_layout(layout, painter, Rect::from_center_size(center, {layout.width, layout.height}), BidiAlign::Center,
                    color);
}

Response show_bidi_label(Ui& ui, std::string_view text, bool base_rtl, const FontId& font, LabelTone tone,
                         BidiAlign align) {
  return show_bidi_label(ui, text, base_rtl, font, label_color(ui.style().visuals, tone), align);
}

Response show_bidi_label(Ui& ui, std::string_view text, bool base_rtl, const FontId& font, Color32 color,
                         BidiAlign align) {
  const float available = ui.available_width();
  // NaN is tested apart because std::max would hand it on as the wrap width.
  const float wrap_width = std::isnan(available) ? kLeastWrapWidth : std::max(available, kLeastWrapWidth);
  const Painter painter = ui.painter();
  const BidiLayout& layout = cached_bidi_layout(painter.engine(), text, base_rtl, font, wrap_width);
  // A centred label takes the whole wrap width, so that its rows have something to be centred in;
  // the others take only what the text needs.
  const float width = align == BidiAlign::Center ? wrap_width : std::min(layout.width, wrap_width);
  const Response response = ui.allocate_exact_size({width, layout.height}, Sense::Hover);
  // Scrolled out of view, the label still takes its space and is described; only the painting is
  // saved.
  if (painter.is_visible() && response.rect.intersects(painter.clip_rect())) {
    paint_bidi_layout(layout, painter, response.rect, align, color);
  }
  ui.describe(response, WidgetKind::Label, text, true);
  return response;
}

Response show_bidi_button(Ui& ui, std::string_view text, bool base_rtl, BidiButtonKind kind, float min_width,
                          float min_height) {
  const Style& style = ui.style();
  const auto button_font = style.text_styles.find(TextStyle::Button);
  const FontId font = button_font != style.text_styles.end() ? button_font->second : FontId{};
  const Painter painter = ui.painter();
  const BidiLayout& layout = cached_bidi_layout(painter.engine(), text, base_rtl, font, kInfinity);
  const Vec2 padding = style.spacing.button_padding;
  // With a padding of 8, a text 50 wide needs 66; a `min_width` of 80 makes it 80, and a NaN one
  // leaves 66.
  const float width = larger(larger(min_width, 2 * padding.x + layout.width), 0);
  const float height = larger(larger(min_height, 2 * padding.y + layout.height), style.spacing.interact_size.y);
  const Response response = ui.allocate_exact_size({width, height}, Sense::Click);

  if (painter.is_visible() && response.rect.intersects(painter.clip_rect())) {
    const WidgetVisuals& state = widget_visuals(style.visuals, response);
    const ButtonColors colors = button_colors(style.visuals, state, response, kind);
    // The state's expansion grows only the painted frame. The allocated space and the text's
    // centre stay put, so neighbours do not shift on hover.
    painter.rect(response.rect.expand(state.expansion), state.corner_radius, colors.fill, colors.stroke);
    paint_bidi_layout(layout, painter, Rect::from_center_size(response.rect.center(), {layout.width, layout.height}),
                      BidiAlign::Center, colors.text);
  }
  // Only the two entry kinds report a selected state; for the others it is absent rather than
  // false.
  const bool selectable = kind == BidiButtonKind::Unselected || kind == BidiButtonKind::Selected;
  ui.describe(response, WidgetKind::Button, text, response.enabled,
              selectable ? std::optional<bool>(kind == BidiButtonKind::Selected) : std::nullopt);
  return response;
}

WidgetInfo button_widget_info(bool enabled, std::string_view text) {
  return {.kind = WidgetKind::Button, .label = std::string(text), .enabled = enabled, .selected = std::nullopt};
}

WidgetInfo selectable_button_widget_info(bool enabled, bool selected, std::string_view text) {
  return {.kind = WidgetKind::Button, .label = std::string(text), .enabled = enabled, .selected = selected};
}

}  // namespace qo::ui
