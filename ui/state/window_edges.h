// Where a window that draws its own frame can be resized: zones along its
// four edges and larger ones at its corners. The frame shows the matching
// cursor there and the shell's hit test lets the window system resize from
// them; a maximised or full-screen window offers none.
#pragma once

#include <cstdint>
#include <optional>

namespace qo::ui {

enum class ResizeEdge : std::uint8_t { North, South, East, West, NorthWest, NorthEast, SouthWest, SouthEast };

// Corner zones reach this far along each edge, and this far into the window.
inline constexpr float kResizeCornerLength = 15;
inline constexpr float kResizeZoneDepth = 5;

// The resize direction of the point (`x`, `y`), in points from the top left
// of a window `width` by `height`; none inside the zones' inner edge or
// outside the window.
std::optional<ResizeEdge> resize_edge_at(float x, float y, float width, float height);

}  // namespace qo::ui
