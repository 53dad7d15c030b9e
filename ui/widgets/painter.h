// Where a widget paints: an ImGui draw list, the rectangle it is clipped to,
// an opacity for every shape (a disabled area paints dimmed) and the text
// engine's galleys. Colours are premultiplied; the painter converts them to
// ImGui's straight alpha.
#pragma once

#include <imgui.h>

#include <span>

#include "ui/design/visuals.h"
#include "ui/draw/glyph_textures.h"
#include "ui/text/galley.h"
#include "ui/text/text_engine.h"
#include "ui/widgets/rect.h"

namespace qo::ui {

class Painter {
 public:
  // `draw_list`, `engine` and `textures` must outlive the painter.
  Painter(ImDrawList& draw_list, TextEngine& engine, GlyphTextures& textures, const Rect& clip_rect, float opacity = 1);

  ImDrawList& draw_list() const { return *draw_list_; }
  TextEngine& engine() const { return *engine_; }
  const Rect& clip_rect() const { return clip_rect_; }
  float opacity() const { return opacity_; }
  // False at opacity 0: nothing it paints would show.
  bool is_visible() const { return opacity_ > 0; }
  // The same painter with its opacity multiplied by `factor` (0 to 1).
  Painter multiplied_opacity(float factor) const;

  // `color` as this painter shows it, its opacity applied.
  Color32 tint(Color32 color) const;

  // A rectangle with per-corner radii, filled, then outlined with `stroke`
  // drawn inside its edge.
  void rect(const Rect& rect, const CornerRadius& radius, Color32 fill, const Stroke& stroke) const;
  // The soft shadow of `rect`: `shadow.offset` away, grown by its spread,
  // fading out over its blur in steps of one point.
  void shadow(const Rect& rect, const Shadow& shadow) const;
  // A straight line from `a` to `b`, centred on the segment.
  void line_segment(Vec2 a, Vec2 b, const Stroke& stroke) const;
  // An open line through `points` in order.
  void line(std::span<const Vec2> points, const Stroke& stroke) const;
  // `galley` with its top left at `pos`; glyphs laid out in the placeholder
  // colour take `fallback`. Every glyph's colour takes the opacity.
  void galley(Vec2 pos, const Galley& galley, Color32 fallback) const;

 private:
  ImDrawList* draw_list_;
  TextEngine* engine_;
  GlyphTextures* textures_;
  // Wholly outside the draw list's clip rectangle in force: such shapes add
  // no vertices, so a long list drawn whole costs only what shows.
  bool outside_clip(const Rect& r) const;

  Rect clip_rect_;
  float opacity_;
};

}  // namespace qo::ui
