#include "ui/state/window_edges.h"

#include <gtest/gtest.h>

#include <optional>

namespace qo::ui {
namespace {

TEST(ResizeEdgeAt, CornersReachFifteenAlongAndEdgesFiveDeep) {
  constexpr float w = 800;
  constexpr float h = 600;
  struct Case {
    float x;
    float y;
    std::optional<ResizeEdge> edge;
  };
  const Case cases[] = {
      {0, 0, ResizeEdge::NorthWest},
      {15, 5, ResizeEdge::NorthWest},   // along the top edge, within the depth
      {5, 15, ResizeEdge::NorthWest},   // along the left edge
      {15.5f, 5, ResizeEdge::North},    // past the corner's length
      {10, 10, std::nullopt},           // inside the corner square, deeper than both edges' zones
      {w, 0, ResizeEdge::NorthEast},
      {w - 3, 14, ResizeEdge::NorthEast},
      {0, h, ResizeEdge::SouthWest},
      {w - 14, h - 2, ResizeEdge::SouthEast},
      {400, 5, ResizeEdge::North},
      {400, 5.5f, std::nullopt},
      {400, h - 5, ResizeEdge::South},
      {w - 5, 300, ResizeEdge::East},
      {5, 300, ResizeEdge::West},
      {400, 300, std::nullopt},
      {-1, 300, std::nullopt},          // outside the window
      {400, h + 1, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << ", " << c.y);
    EXPECT_EQ(resize_edge_at(c.x, c.y, w, h), c.edge);
  }
}

}  // namespace
}  // namespace qo::ui
