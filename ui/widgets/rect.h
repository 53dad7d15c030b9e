// A rectangle in logical points, screen coordinates, y down.
#pragma once

#include <algorithm>

#include "ui/design/visuals.h"

namespace qo::ui {

struct Rect {
  Vec2 min;
  Vec2 max;

  static constexpr Rect from_min_size(Vec2 min, Vec2 size) { return {min, {min.x + size.x, min.y + size.y}}; }
  static constexpr Rect from_center_size(Vec2 center, Vec2 size) {
    return {{center.x - size.x / 2, center.y - size.y / 2}, {center.x + size.x / 2, center.y + size.y / 2}};
  }
  constexpr float width() const { return max.x - min.x; }
  constexpr float height() const { return max.y - min.y; }
  constexpr Vec2 size() const { return {width(), height()}; }
  constexpr Vec2 center() const { return {(min.x + max.x) / 2, (min.y + max.y) / 2}; }
  // Grown by `amount` on every side (shrunk when negative).
  constexpr Rect expand(float amount) const {
    return {{min.x - amount, min.y - amount}, {max.x + amount, max.y + amount}};
  }
  // Overlapping with some area; touching edges do not count.
  constexpr bool intersects(const Rect& other) const {
    return min.x < other.max.x && other.min.x < max.x && min.y < other.max.y && other.min.y < max.y;
  }
  constexpr bool contains(Vec2 p) const { return p.x >= min.x && p.x <= max.x && p.y >= min.y && p.y <= max.y; }

  friend constexpr bool operator==(const Rect&, const Rect&) = default;
};

}  // namespace qo::ui
