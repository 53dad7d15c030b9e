/*
 * Checks `place_menu` as plain geometry, with no ImGui frame: from an anchor, a popup size, a side
 * and a reading direction it returns the popup's rectangle. One test compares exact positions from
 * a table; the other sweeps anchors over a grid and asks only that the popup stays inside the
 * window.
 */
#include "ui/widgets/menu_placement.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace qo::ui {
namespace {

constexpr Rect kWindow{{0, 0}, {800, 600}};

TEST(MenuPlacementTest, HangsOnItsUsualSideFlipsWhereItDoesNotFitThenStaysInsideTheWindow) {
  struct Case {
    const char* name;
    Rect anchor;
    Vec2 size;
    MenuSide side;
    bool rtl;
    Vec2 want;  // the popup's top left
  };
  // Below an anchor, left edges meet, or right edges when mirrored: 640 - 200 = 440. Where that
  // does not fit, the other edges meet: 700 + 200 passes 800, so 740 - 200 = 540. With 264 free
  // under the anchor and 300 above, a popup 320 tall goes above, at 300 - 320 = -20, clamped to 0.
  const Case cases[] = {
      {"fits under its title", {{100, 40}, {140, 76}}, {200, 150}, MenuSide::Below, false, {100, 76}},
      {"fits under, mirrored", {{600, 40}, {640, 76}}, {200, 150}, MenuSide::Below, true, {440, 76}},
      {"right-hand card: from the title's right edge",
       {{700, 40}, {740, 76}},
       {200, 150},
       MenuSide::Below,
       false,
       {540, 76}},
      {"left-hand card in Arabic: from the left edge",
       {{20, 40}, {60, 76}},
       {200, 150},
       MenuSide::Below,
       true,
       {20, 76}},
      {"bottom card: above its button", {{100, 500}, {140, 536}}, {200, 150}, MenuSide::Below, false, {100, 350}},
      {"at the pointer in the corner", {{790, 590}, {790, 590}}, {200, 100}, MenuSide::Below, false, {590, 490}},
      {"neither above nor under: the side with more room, clamped",
       {{100, 300}, {140, 336}},
       {200, 320},
       MenuSide::Below,
       false,
       {100, 0}},
      {"too wide for the window: clamped from the right",
       {{700, 40}, {740, 76}},
       {760, 150},
       MenuSide::Below,
       false,
       {0, 76}},
      {"taller than the window keeps its top", {{100, 40}, {140, 76}}, {200, 700}, MenuSide::Below, false, {100, 0}},
      {"wider than the window in Arabic keeps its right edge",
       {{100, 40}, {140, 76}},
       {900, 100},
       MenuSide::Below,
       true,
       {-100, 76}},
      {"submenu beside its entry", {{100, 80}, {300, 108}}, {150, 100}, MenuSide::Beside, false, {300, 80}},
      {"submenu at the right edge: on the left",
       {{600, 80}, {780, 108}},
       {150, 100},
       MenuSide::Beside,
       false,
       {450, 80}},
      {"submenu mirrored", {{600, 80}, {780, 108}}, {150, 100}, MenuSide::Beside, true, {450, 80}},
      {"submenu mirrored at the left edge: on the right",
       {{20, 80}, {200, 108}},
       {150, 100},
       MenuSide::Beside,
       true,
       {200, 80}},
      {"submenu at the bottom: its last entry level",
       {{100, 560}, {300, 588}},
       {150, 100},
       MenuSide::Beside,
       false,
       {300, 488}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Rect placed = place_menu(c.anchor, c.size, kWindow, c.side, c.rtl);
    EXPECT_FLOAT_EQ(placed.min.x, c.want.x);
    EXPECT_FLOAT_EQ(placed.min.y, c.want.y);
    // The size comes back unchanged even when it exceeds the window: the popup 900 wide runs from
    // -100 to 800.
    EXPECT_FLOAT_EQ(placed.width(), c.size.x);
    EXPECT_FLOAT_EQ(placed.height(), c.size.y);
  }
}

TEST(MenuPlacementTest, AnyAnchorInsideTheWindowGivesAPopupInsideIt) {
  // Every anchor on a grid over the window, both sides, both directions.
  for (float x = 0; x <= 800; x += 50) {
    for (float y = 0; y <= 600; y += 50) {
      for (const MenuSide side : {MenuSide::Below, MenuSide::Beside}) {
        for (const bool rtl : {false, true}) {
          // Cut off at the window's edges, so the last column and row give anchors of no width or
          // height, like a pointer position.
          const Rect anchor{{x, y}, {std::min(x + 40, 800.0F), std::min(y + 30, 600.0F)}};
          // At 220 by 180 the popup is smaller than the window, so it can always lie wholly
          // inside; a larger one could not.
          const Rect placed = place_menu(anchor, {220, 180}, kWindow, side, rtl);
          EXPECT_GE(placed.min.x, 0) << x << "," << y;
          EXPECT_GE(placed.min.y, 0) << x << "," << y;
          EXPECT_LE(placed.max.x, 800) << x << "," << y;
          EXPECT_LE(placed.max.y, 600) << x << "," << y;
        }
      }
    }
  }
}

}  // namespace
}  // namespace qo::ui
