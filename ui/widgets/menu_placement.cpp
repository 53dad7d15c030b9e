#include "ui/widgets/menu_placement.h"

#include <algorithm>

namespace qo::ui {
namespace {

// How much of [start, start + size] lies within [lo, hi].
float inside(float start, float size, float lo, float hi) {
  return std::max(0.0F, std::min(start + size, hi) - std::max(start, lo));
}

// The start on one axis: `usual` or `other`, then moved within [lo, hi];
// `keep_high` keeps the high end inside when the popup is longer than that.
float place_on_axis(float usual, float other, float size, float lo, float hi, bool keep_high) {
  const auto fits = [&](float start) { return start >= lo && start + size <= hi; };
  float start = usual;
  if (!fits(usual)) {
    if (fits(other) || inside(other, size, lo, hi) > inside(usual, size, lo, hi)) start = other;
  }
  if (size >= hi - lo) return keep_high ? hi - size : lo;
  return std::clamp(start, lo, hi - size);
}

}  // namespace

Rect place_menu(const Rect& anchor, Vec2 size, const Rect& bounds, MenuSide side, bool rtl) {
  float x = 0;
  float y = 0;
  if (side == MenuSide::Below) {
    const float reading = rtl ? anchor.max.x - size.x : anchor.min.x;
    const float far = rtl ? anchor.min.x : anchor.max.x - size.x;
    x = place_on_axis(reading, far, size.x, bounds.min.x, bounds.max.x, rtl);
    y = place_on_axis(anchor.max.y, anchor.min.y - size.y, size.y, bounds.min.y, bounds.max.y, false);
  } else {
    const float past = rtl ? anchor.min.x - size.x : anchor.max.x;
    const float near = rtl ? anchor.max.x : anchor.min.x - size.x;
    x = place_on_axis(past, near, size.x, bounds.min.x, bounds.max.x, rtl);
    y = place_on_axis(anchor.min.y, anchor.max.y - size.y, size.y, bounds.min.y, bounds.max.y, false);
  }
  return Rect::from_min_size({x, y}, size);
}

}  // namespace qo::ui
