/*
 * Sorts a point into one of eight resize directions or none by its distance to each side, testing
 * corners before edges because a corner point often lies within an edge's depth too.
 */
#include "ui/state/window_edges.h"

#include <algorithm>

namespace qo::ui {

std::optional<ResizeEdge> resize_edge_at(float x, float y, float width, float height) {
  // Written as a negated whole so that a NaN coordinate, which fails every comparison, also gives
  // none.
  if (!(x >= 0 && y >= 0 && x <= width && y <= height)) return std::nullopt;
  const float left = x;
  const float right = width - x;
  const float top = y;
  const float bottom = height - y;
  const bool near_left = left <= kResizeCornerLength;
  const bool near_right = right <= kResizeCornerLength;
  const bool near_top = top <= kResizeCornerLength;
  const bool near_bottom = bottom <= kResizeCornerLength;
  // A corner zone is the part of the corner square within the depth of
  // either of its two edges.
  const auto in_corner = [](bool along_a, bool along_b, float depth_a, float depth_b) {
    // At (797, 14) in an 800 by 600 window, right is 3 and top 14; the smaller is within the
    // depth, giving NorthEast.
    return along_a && along_b && std::min(depth_a, depth_b) <= kResizeZoneDepth;
  };
  // In a very small window the corner squares overlap, and the first test that holds wins.
  if (in_corner(near_top, near_left, top, left)) return ResizeEdge::NorthWest;
  if (in_corner(near_top, near_right, top, right)) return ResizeEdge::NorthEast;
  if (in_corner(near_bottom, near_left, bottom, left)) return ResizeEdge::SouthWest;
  if (in_corner(near_bottom, near_right, bottom, right)) return ResizeEdge::SouthEast;
  if (top <= kResizeZoneDepth) return ResizeEdge::North;
  if (bottom <= kResizeZoneDepth) return ResizeEdge::South;
  if (right <= kResizeZoneDepth) return ResizeEdge::East;
  if (left <= kResizeZoneDepth) return ResizeEdge::West;
  return std::nullopt;
}

}  // namespace qo::ui
