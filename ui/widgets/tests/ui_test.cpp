#include "ui/widgets/ui.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "ui/widgets/bidi_widgets.h"
#include "ui/widgets/tests/widget_test_frame.h"

namespace qo::ui {
namespace {

using testing::Pointer;
using testing::WidgetFrames;

ImVec2 center_of(const Rect& r) { return ImVec2(r.center().x, r.center().y); }

TEST(UiArea, PlacesItemsInARowFromItsStartEdge) {
  WidgetFrames frames;
  const float gap = frames.style().spacing.item_spacing.x;
  struct Case {
    LayoutDirection direction;
    std::vector<float> lefts;
    float available_after;
  };
  const Case cases[] = {
      {LayoutDirection::LeftToRight, {100, 140 + gap, 180 + 2 * gap}, 400 - 120 - 3 * gap},
      {LayoutDirection::RightToLeft, {460, 420 - gap, 380 - 2 * gap}, 400 - 120 - 3 * gap},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.direction));
    std::vector<Response> items;
    float available_before = 0;
    float available_after = 0;
    Rect covered;
    frames.frame({}, [&](UiContext& context) {
      Ui ui(context, {{100, 50}, {500, 300}}, c.direction);
      available_before = ui.available_width();
      for (int i = 0; i < 3; ++i) items.push_back(ui.allocate_exact_size({40, 20}, Sense::Click));
      available_after = ui.available_width();
      covered = ui.min_rect();
    });
    EXPECT_FLOAT_EQ(available_before, 400);
    EXPECT_FLOAT_EQ(available_after, c.available_after);
    ASSERT_EQ(items.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(items[i].rect, Rect::from_min_size({c.lefts[i], 50}, {40, 20})) << i;
    }
    EXPECT_FLOAT_EQ(covered.width(), 120 + 2 * gap);
    EXPECT_FLOAT_EQ(covered.height(), 20);
  }
}

// Three buttons and a label in a right-to-left row; the pointer goes down
// and up again at the centre of widget `target`.
struct Click {
  std::vector<Response> pressed;   // buttons 0-2, then the label, as the button went down
  std::vector<Response> released;  // and as it came up
};

Click click_row(WidgetFrames& frames, std::size_t target, bool disabled) {
  std::vector<Response> placed;
  auto draw = [&](UiContext& context) {
    Ui ui(context, {{20, 20}, {780, 200}}, LayoutDirection::RightToLeft, "row");
    if (disabled) ui.disable();
    placed.clear();
    for (const char* text : {"One", "Two", "Three"}) {
      placed.push_back(show_bidi_button(ui, text, false, BidiButtonKind::Standard, 0, 0));
    }
    placed.push_back(show_bidi_label(ui, "A label", false, FontId{}, LabelTone::Normal, BidiAlign::Left));
  };
  frames.frame({}, draw);
  const ImVec2 at = center_of(placed[target].rect);
  frames.settled_frame({at, false}, draw);
  Click click;
  frames.frame({at, true}, draw);
  click.pressed = placed;
  frames.frame({at, false}, draw);
  click.released = placed;
  return click;
}

TEST(UiArea, AClickReachesOnlyTheButtonUnderThePointer) {
  WidgetFrames frames;
  for (std::size_t target = 0; target < 3; ++target) {
    SCOPED_TRACE(target);
    const Click click = click_row(frames, target, false);
    for (std::size_t i = 0; i < 4; ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(click.pressed[i].held, i == target);
      EXPECT_FALSE(click.pressed[i].clicked);
      EXPECT_EQ(click.released[i].clicked, i == target);
      EXPECT_FALSE(click.released[i].held);
      EXPECT_EQ(click.released[i].hovered, i == target);
    }
  }
  // The first button placed sits at the right edge.
  const Click click = click_row(frames, 0, false);
  EXPECT_FLOAT_EQ(click.released[0].rect.max.x, 780);
  EXPECT_LT(click.released[1].rect.max.x, click.released[0].rect.min.x);
}

TEST(UiArea, ALabelIsHoveredButTakesNoClick) {
  WidgetFrames frames;
  const Click click = click_row(frames, 3, false);
  EXPECT_TRUE(click.released[3].hovered);
  for (std::size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_FALSE(click.pressed[i].held);
    EXPECT_FALSE(click.released[i].clicked);
  }
}

TEST(UiArea, ADisabledAreaTakesNoClickAndSaysSo) {
  WidgetFrames frames;
  const Click click = click_row(frames, 1, true);
  for (std::size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_FALSE(click.pressed[i].held);
    EXPECT_FALSE(click.released[i].clicked);
    EXPECT_FALSE(click.released[i].enabled);
  }
  const auto& records = frames.widget_log().records();
  ASSERT_EQ(records.size(), 4u);
  EXPECT_FALSE(records[1].info.enabled);  // the buttons say they are disabled
  EXPECT_TRUE(records[3].info.enabled);   // a label is never interactive anyway
}

TEST(UiArea, ADisabledAreaPaintsDimmed) {
  WidgetFrames frames;
  const Color32 fill = frames.style().visuals.widgets.noninteractive.weak_bg_fill;
  ASSERT_GT(fill.a, 0);
  auto colours_of = [&](bool disabled) {
    return testing::vertex_colours(frames.frame({}, [&](UiContext& context) {
      Ui ui(context, {{20, 20}, {780, 200}}, LayoutDirection::LeftToRight);
      if (disabled) ui.disable();
      show_bidi_button(ui, "Go", false, BidiButtonKind::Standard, 0, 0);
    }));
  };
  const float alpha = ImGui::GetStyle().DisabledAlpha;
  ASSERT_LT(alpha, 1);
  const auto disabled = colours_of(true);
  const auto dimmed = Color32{
      static_cast<std::uint8_t>(std::lround(fill.r * alpha)), static_cast<std::uint8_t>(std::lround(fill.g * alpha)),
      static_cast<std::uint8_t>(std::lround(fill.b * alpha)), static_cast<std::uint8_t>(std::lround(fill.a * alpha))};
  EXPECT_TRUE(disabled.contains(to_straight_u32(dimmed)));
  EXPECT_FALSE(disabled.contains(to_straight_u32(fill)));
  EXPECT_FALSE(colours_of(false).contains(to_straight_u32(dimmed)));
}

}  // namespace
}  // namespace qo::ui
