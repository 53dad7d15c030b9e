#include "ui/widgets/painter.h"

#include <imgui_internal.h>

#include <algorithm>
#include <cmath>

#include "ui/design/imgui_style.h"
#include "ui/draw/text_painter.h"

namespace qo::ui {
namespace {

constexpr float kPi = 3.14159265358979f;

std::uint8_t scaled(std::uint8_t channel, float factor) {
  return static_cast<std::uint8_t>(std::clamp(std::lround(static_cast<float>(channel) * factor), 0L, 255L));
}

// ImGui's table of arc points holds this many a full turn.
constexpr int kArcSamples = IM_DRAWLIST_ARCFAST_SAMPLE_MAX;
static_assert(kArcSamples % 4 == 0);

// A closed path around `r`, each corner's radius no more than half the
// shorter side. A quarter turn `quarter` (0 east to south, then clockwise
// in screen space) of each corner, from ImGui's table of arc points where
// the radius is within it, as its own rectangles take them.
void path_rect(ImDrawList& list, const Rect& r, const CornerRadius& radius) {
  const float limit = std::max(0.0f, std::min(r.width(), r.height()) / 2);
  auto corner = [&](float want, float x, float y, float dx, float dy, int quarter) {
    const float rad = std::clamp(std::isnan(want) ? 0.0f : want, 0.0f, limit);
    const ImVec2 centre(x + dx * rad, y + dy * rad);
    if (rad <= 0) {
      list.PathLineTo(ImVec2(x, y));
    } else if (rad <= list._Data->ArcFastRadiusCutoff) {
      list._PathArcToFastEx(centre, rad, quarter * kArcSamples / 4, (quarter + 1) * kArcSamples / 4, 0);
    } else {
      list.PathArcTo(centre, rad, kPi / 2 * static_cast<float>(quarter), kPi / 2 * static_cast<float>(quarter + 1));
    }
  };
  corner(radius.nw, r.min.x, r.min.y, 1, 1, 2);
  corner(radius.ne, r.max.x, r.min.y, -1, 1, 3);
  corner(radius.se, r.max.x, r.max.y, -1, -1, 0);
  corner(radius.sw, r.min.x, r.max.y, 1, -1, 1);
}

}  // namespace

Painter::Painter(ImDrawList& draw_list, TextEngine& engine, GlyphTextures& textures, const Rect& clip_rect,
                 float opacity)
    : draw_list_(&draw_list),
      engine_(&engine),
      textures_(&textures),
      clip_rect_(clip_rect),
      opacity_(std::isnan(opacity) ? 0.0f : std::clamp(opacity, 0.0f, 1.0f)) {}

void Painter::shadow(const Rect& r, const Shadow& s) const {
  if (!(s.color.a > 0)) return;
  const Rect base =
      Rect{{r.min.x + s.offset.x, r.min.y + s.offset.y}, {r.max.x + s.offset.x, r.max.y + s.offset.y}}.expand(s.spread);
  const int steps = std::clamp(static_cast<int>(std::lround(s.blur)), 0, 64);
  if (steps == 0) {
    rect(base, {}, s.color, {});
    return;
  }
  // Nested rings whose alphas add up to the colour at the shape and fall
  // off linearly to nothing at the blur's outer edge.
  const float share = 1.0f / static_cast<float>(steps);
  for (int i = steps; i >= 1; --i) {
    const float grow = static_cast<float>(i) - static_cast<float>(steps) / 2;
    const float factor = share;
    const Color32 ring{scaled(s.color.r, factor), scaled(s.color.g, factor), scaled(s.color.b, factor),
                       scaled(s.color.a, factor)};
    rect(base.expand(grow), CornerRadius::same(std::max(0.0f, grow)), ring, {});
  }
}

Painter Painter::multiplied_opacity(float factor) const {
  Painter out = *this;
  out.opacity_ = std::isnan(factor) ? 0.0f : std::clamp(opacity_ * factor, 0.0f, 1.0f);
  return out;
}

Color32 Painter::tint(Color32 color) const {
  if (opacity_ >= 1) return color;
  // Premultiplied, so every channel scales alike.
  return {scaled(color.r, opacity_), scaled(color.g, opacity_), scaled(color.b, opacity_), scaled(color.a, opacity_)};
}

bool Painter::outside_clip(const Rect& r) const {
  const ImVec2 lo = draw_list_->GetClipRectMin();
  const ImVec2 hi = draw_list_->GetClipRectMax();
  return r.max.x < lo.x || r.min.x > hi.x || r.max.y < lo.y || r.min.y > hi.y;
}

void Painter::rect(const Rect& rect, const CornerRadius& radius, Color32 fill, const Stroke& stroke) const {
  if (!is_visible() || outside_clip(rect.expand(stroke.width))) return;
  const Color32 fill_color = tint(fill);
  if (fill_color.a > 0) {
    path_rect(*draw_list_, rect, radius);
    draw_list_->PathFillConvex(to_straight_u32(fill_color));
  }
  const Color32 stroke_color = tint(stroke.color);
  if (stroke.width > 0 && stroke_color.a > 0) {
    const float half = stroke.width / 2;
    const CornerRadius inner{std::max(0.0f, radius.nw - half), std::max(0.0f, radius.ne - half),
                             std::max(0.0f, radius.sw - half), std::max(0.0f, radius.se - half)};
    path_rect(*draw_list_, rect.expand(-half), inner);
    draw_list_->PathStroke(to_straight_u32(stroke_color), ImDrawFlags_Closed, stroke.width);
  }
}

void Painter::line_segment(Vec2 a, Vec2 b, const Stroke& stroke) const {
  const Vec2 points[] = {a, b};
  line(points, stroke);
}

void Painter::line(std::span<const Vec2> points, const Stroke& stroke) const {
  const Color32 color = tint(stroke.color);
  if (!is_visible() || points.size() < 2 || !(stroke.width > 0) || color.a == 0) return;
  Rect bounds{points.front(), points.front()};
  for (const Vec2& p : points) {
    bounds.min = {std::min(bounds.min.x, p.x), std::min(bounds.min.y, p.y)};
    bounds.max = {std::max(bounds.max.x, p.x), std::max(bounds.max.y, p.y)};
  }
  if (outside_clip(bounds.expand(stroke.width))) return;
  for (const Vec2& p : points) draw_list_->PathLineTo(ImVec2(p.x, p.y));
  draw_list_->PathStroke(to_straight_u32(color), ImDrawFlags_None, stroke.width);
}

void Painter::galley(Vec2 pos, const Galley& galley, Color32 fallback) const {
  if (!is_visible() || galley.glyphs.empty()) return;
  // Glyphs may overhang the laid-out box a little (italics, marks).
  const float overhang = std::max(galley.height, 16.0f);
  if (outside_clip(Rect::from_min_size(pos, {galley.width, galley.height}).expand(overhang))) return;
  if (opacity_ < 1 && std::any_of(galley.glyphs.begin(), galley.glyphs.end(),
                                  [](const PlacedGlyph& g) { return g.color != kPlaceholderColor; })) {
    // Glyphs laid out in colours of their own fade with the rest.
    Galley faded = galley;
    for (PlacedGlyph& g : faded.glyphs) {
      if (g.color != kPlaceholderColor) g.color = tint(g.color);
    }
    paint_galley(*draw_list_, *textures_, faded, ImVec2(pos.x, pos.y), tint(fallback));
    return;
  }
  paint_galley(*draw_list_, *textures_, galley, ImVec2(pos.x, pos.y), tint(fallback));
}

}  // namespace qo::ui
