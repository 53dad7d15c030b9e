/*
 * Checks the area that places widgets: rows and columns put items down one after another, nest in
 * one another and report what they covered. The layout tests draw into a fixed rectangle and
 * compare positions worked out from the item sizes and the style's gaps. The click tests go
 * through one helper, which draws once to find the widget, brings the pointer there, presses and
 * releases, and keeps the responses of both moments. The closing tests cover a disabled area,
 * which takes no click and paints its widgets dimmed.
 */
#include "ui/widgets/ui.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>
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
  // The area runs from 100 to 500. Left to right, the second item starts one width and one gap
  // after the first, at 140 + gap. Right to left, the first item starts at 500 - 40 = 460 and the
  // next ones step down from there.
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
      // A gap is taken off after the last item as well, so three items use up three gaps here,
      // while the covered rectangle below counts just the two between them.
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

TEST(UiColumn, PlacesItemsTopToBottomAgainstItsAlignmentEdge) {
  WidgetFrames frames;
  const float gap = frames.style().spacing.item_spacing.y;
  ASSERT_NE(gap, frames.style().spacing.item_spacing.x) << "a column must be seen to take the style's y";
  const std::vector<Vec2> sizes = {{40, 20}, {60, 10}, {30, 30}};
  struct Case {
    const char* name;
    ColumnAlign align;
    std::optional<float> spacing;  // set on the column, else the style's
    std::vector<float> lefts;
    std::vector<float> tops;
    Rect covered;
    bool right_to_left;
  };
  // With a gap of 6 the tops are 50, 50 + 20 + 6 = 76 and 76 + 10 + 6 = 92, and the last item ends
  // at 122. The lefts follow from the widths: 500 - 40 = 460 against the right edge, 300 - 20 =
  // 280 around the middle. The covered rectangle is as wide as the widest item, 60.
  const Case cases[] = {
      {"left", ColumnAlign::Left, {}, {100, 100, 100}, {50, 76, 92}, {{100, 50}, {160, 122}}, false},
      {"right", ColumnAlign::Right, {}, {460, 440, 470}, {50, 76, 92}, {{440, 50}, {500, 122}}, true},
      {"centre", ColumnAlign::Center, {}, {280, 270, 285}, {50, 76, 92}, {{270, 50}, {330, 122}}, false},
      {"right, no spacing", ColumnAlign::Right, 0.0F, {460, 440, 470}, {50, 70, 80}, {{440, 50}, {500, 110}}, true},
      {"left, spacing 10", ColumnAlign::Left, 10.0F, {100, 100, 100}, {50, 80, 100}, {{100, 50}, {160, 130}}, false},
  };
  ASSERT_FLOAT_EQ(gap, 6) << "the tops above assume the style's gap";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Response> items;
    Rect empty;
    Rect covered;
    float available_before = 0;
    float available_after = 0;
    bool right_to_left = false;
    LayoutDirection direction{};
    frames.frame({}, [&](UiContext& context) {
      Ui ui(context, {{100, 50}, {500, 300}}, c.align, "column");
      // Set before the first item is placed, so that both gaps use it. With 10 the tops become 50,
      // 80 and 100; with 0 the items touch.
      if (c.spacing) ui.set_item_spacing(*c.spacing);
      // Taken before any item is placed: the column then covers a single point at its top, on the
      // line its items are aligned to.
      empty = ui.min_rect();
      available_before = ui.available_width();
      for (const Vec2 size : sizes) items.push_back(ui.allocate_exact_size(size, Sense::Click));
      available_after = ui.available_width();
      covered = ui.min_rect();
      // A column takes its reading direction from its alignment: aligned right it reads right to
      // left, aligned left or centred it reads left to right.
      right_to_left = ui.prefers_right_to_left();
      direction = ui.direction();
    });
    EXPECT_FLOAT_EQ(empty.width(), 0);
    EXPECT_FLOAT_EQ(empty.height(), 0);
    EXPECT_FLOAT_EQ(empty.min.y, 50);
    // Works back from the first item to the alignment line: 100 for left, 460 + 40 = 500 for
    // right, 280 + 20 = 300 for centre.
    EXPECT_FLOAT_EQ(empty.min.x, c.lefts[0] + (c.align == ColumnAlign::Left    ? 0
                                               : c.align == ColumnAlign::Right ? sizes[0].x
                                                                               : sizes[0].x / 2));
    EXPECT_FLOAT_EQ(available_before, 400) << "every widget of a column has its whole width";
    EXPECT_FLOAT_EQ(available_after, 400);
    ASSERT_EQ(items.size(), sizes.size());
    for (std::size_t i = 0; i < sizes.size(); ++i) {
      EXPECT_EQ(items[i].rect, Rect::from_min_size({c.lefts[i], c.tops[i]}, sizes[i])) << i;
    }
    EXPECT_EQ(covered, c.covered);
    EXPECT_EQ(right_to_left, c.right_to_left);
    EXPECT_EQ(direction, c.right_to_left ? LayoutDirection::RightToLeft : LayoutDirection::LeftToRight);
  }
}

// A row inside a column and a column inside a row: each child takes, along
// its own flow, what its widgets covered and, across it, at least its
// initial size; the next widget comes after it.
TEST(UiColumn, NestsRowsAndColumnsThatTakeWhatTheirWidgetsCover) {
  WidgetFrames frames;
  const Rect area{{100, 50}, {500, 300}};
  struct Case {
    const char* name;
    // An area needs the context of the frame, so a case holds a function that builds the outer
    // area inside the frame callback.
    std::function<Ui(UiContext&)> outer;
    bool row_inside;  // else a column inside
    // Read just when a column is inside; the row cases pass {} to get to the next field.
    ColumnAlign inner_align = ColumnAlign::Left;  // of a column inside
    Rect first;       // the outer area's first widget, 40 x 20
    Rect inner;       // what the inner area took
    Rect second;      // the outer area's next widget, 40 x 20
    bool inner_right_to_left;
    std::vector<Rect> inner_widgets;  // 50 x 20, then 30 x 10
  };
  // The direction is captured by value because the returned function outlives this call and its
  // parameter. The area belongs to the test body, which outlives both, so a reference will do.
  const auto row = [&](LayoutDirection d) { return [&, d](UiContext& c) { return Ui(c, area, d, "outer"); }; };
  const auto column = [&](ColumnAlign a) { return [&, a](UiContext& c) { return Ui(c, area, a, "outer"); }; };
  // In the first case the row starts at 70 + 6 = 76 and fills from the right: 450 to 500, then, 2
  // further on, 418 to 448. It took 82 by 30, so the next widget starts at 106 + 6 = 112. In the
  // third case the column starts at 140 + 8 = 148, its two widgets and the gap make it 20 + 6 + 10
  // = 36 high, and the next widget starts at 268 + 8 = 276.
  const Case cases[] = {
      {"a row in a column aligned right", column(ColumnAlign::Right), true, {},
       {{460, 50}, {500, 70}}, {{418, 76}, {500, 106}}, {{460, 112}, {500, 132}}, true,
       {{{450, 76}, {500, 96}}, {{418, 76}, {448, 86}}}},
      {"a row in a column aligned left", column(ColumnAlign::Left), true, {},
       {{100, 50}, {140, 70}}, {{100, 76}, {182, 106}}, {{100, 112}, {140, 132}}, false,
       {{{100, 76}, {150, 96}}, {{152, 76}, {182, 86}}}},
      {"a column aligned right in a row", row(LayoutDirection::LeftToRight), false, ColumnAlign::Right,
       {{100, 50}, {140, 70}}, {{148, 50}, {268, 86}}, {{276, 50}, {316, 70}}, true,
       {{{218, 50}, {268, 70}}, {{238, 76}, {268, 86}}}},
      {"a column aligned left in a right-to-left row", row(LayoutDirection::RightToLeft), false, ColumnAlign::Left,
       {{460, 50}, {500, 70}}, {{332, 50}, {452, 86}}, {{284, 50}, {324, 70}}, false,
       {{{332, 50}, {382, 70}}, {{332, 76}, {362, 86}}}},
      {"a centred column in a column", column(ColumnAlign::Left), false, ColumnAlign::Center,
       {{100, 50}, {140, 70}}, {{100, 76}, {220, 112}}, {{100, 118}, {140, 138}}, false,
       {{{135, 76}, {185, 96}}, {{145, 102}, {175, 112}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Response first;
    Response inner;
    Response second;
    std::vector<Rect> inner_widgets;
    bool inner_right_to_left = false;
    Rect covered;
    frames.frame({}, [&](UiContext& context) {
      Ui ui = c.outer(context);
      first = ui.allocate_exact_size({40, 20}, Sense::Hover);
      const auto contents = [&](Ui& in) {
        // An inner row reads the way the column around it does, while an inner column goes by its
        // own alignment, even in a right-to-left row.
        inner_right_to_left = in.prefers_right_to_left();
        // Changes the inner row alone: its widgets stand 2 apart, yet the outer column still
        // leaves 6 before its next widget.
        if (c.row_inside) in.set_item_spacing(2);
        for (const Vec2 size : {Vec2{50, 20}, Vec2{30, 10}}) {
          inner_widgets.push_back(in.allocate_exact_size(size, Sense::Hover).rect);
        }
      };
      // The row's initial width of 200 gives way to the 82 its widgets cover, while its height of
      // 30 stays because they are lower. The column keeps its width of 120 and grows from no
      // height to 36.
      inner = c.row_inside ? ui.add_row({200, 30}, CrossAlign::Top, contents)
                           : ui.add_column({120, 0}, c.inner_align, contents);
      second = ui.allocate_exact_size({40, 20}, Sense::Hover);
      covered = ui.min_rect();
    });
    EXPECT_EQ(first.rect, c.first);
    EXPECT_EQ(inner.rect, c.inner);
    EXPECT_EQ(second.rect, c.second);
    EXPECT_EQ(inner_widgets, c.inner_widgets);
    EXPECT_EQ(inner_right_to_left, c.inner_right_to_left);
    // The outer area must cover exactly the box around its three children, so that box is built up
    // here from the expected rectangles.
    Rect all = c.first;
    for (const Rect& r : {c.inner, c.second}) {
      all = {{std::min(all.min.x, r.min.x), std::min(all.min.y, r.min.y)},
             {std::max(all.max.x, r.max.x), std::max(all.max.y, r.max.y)}};
    }
    EXPECT_EQ(covered, all);
  }
}

// The column keeps its width of 120 and drops the height of 30, so it lies from 380 to 500 with
// nothing below y 50. The gap of 6 follows it all the same, which puts the row at 56. The row
// keeps its height and shrinks to no width at the right edge.
TEST(UiColumn, AnEmptyColumnTakesItsWidthAndNoHeightAndARowItsHeightAndNoWidth) {
  WidgetFrames frames;
  Response column;
  Response row;
  frames.frame({}, [&](UiContext& context) {
    Ui ui(context, {{100, 50}, {500, 300}}, ColumnAlign::Right);
    column = ui.add_column({120, 30}, ColumnAlign::Left, [](Ui&) {});
    row = ui.add_row({120, 30}, CrossAlign::Top, [](Ui&) {});
  });
  EXPECT_EQ(column.rect, (Rect{{380, 50}, {500, 50}}));
  EXPECT_EQ(row.rect, (Rect{{500, 56}, {500, 86}}));
}

// Three buttons and a label in a right-to-left row (or a column aligned
// right); the pointer goes down and up again at the centre of widget
// `target`.
struct Click {
  std::vector<Response> pressed;   // buttons 0-2, then the label, as the button went down
  std::vector<Response> released;  // and as it came up
};

// The button stays down for `held_frames` frames.
Click click_row(WidgetFrames& frames, std::size_t target, bool disabled, bool column = false, int held_frames = 1) {
  // Holds the responses of the latest frame, in drawing order: the buttons at 0 to 2 and the label
  // at 3.
  std::vector<Response> placed;
  auto draw = [&](UiContext& context) {
    const Rect area{{20, 20}, {780, 200}};
    Ui ui = column ? Ui(context, area, ColumnAlign::Right, "row")
                   : Ui(context, area, LayoutDirection::RightToLeft, "row");
    if (disabled) ui.disable();
    // The same function draws several frames. Without clearing, the indexes would go on naming the
    // responses of the first one.
    placed.clear();
    for (const char* text : {"One", "Two", "Three"}) {
      placed.push_back(show_bidi_button(ui, text, false, BidiButtonKind::Standard, 0, 0));
    }
    placed.push_back(show_bidi_label(ui, "A label", false, FontId{}, LabelTone::Normal, BidiAlign::Left));
  };
  // Drawn to learn where the target lies, since the pointer cannot be aimed before the layout is
  // known.
  frames.frame({}, draw);
  const ImVec2 at = center_of(placed[target].rect);
  // The pointer arrives with the button up, so the press begins on the widget instead of being
  // dragged onto it.
  frames.settled_frame({at, false}, draw);
  Click click;
  for (int i = 0; i < held_frames; ++i) frames.frame({at, true}, draw);
  // Copied before the frame of the release, which clears and refills the list.
  click.pressed = placed;
  frames.frame({at, false}, draw);
  click.released = placed;
  return click;
}

TEST(UiArea, AClickReachesOnlyTheButtonUnderThePointer) {
  WidgetFrames frames;
  // A press held over several frames, as a person's is, clicks all the same.
  for (std::size_t target = 0; target < 12; ++target) {
    // The counter packs three choices: the remainder by 3 is the button, the remainder by 6 picks
    // row or column, and from 6 on the press is held for 5 frames. For example, 10 is button 1 in
    // a column, held for 5.
    const bool column = target % 6 >= 3;
    const int held = target >= 6 ? 5 : 1;
    SCOPED_TRACE(std::to_string(target % 3) + (column ? " in a column" : " in a row") + ", held " +
                 std::to_string(held));
    const Click click = click_row(frames, target % 3, false, column, held);
    for (std::size_t i = 0; i < 4; ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(click.pressed[i].held, i == target % 3);
      // While the pointer is down the widget is held but not clicked. The click comes in the frame
      // of the release, when the hold has ended and the pointer is still over the widget.
      EXPECT_FALSE(click.pressed[i].clicked);
      EXPECT_EQ(click.released[i].clicked, i == target % 3);
      EXPECT_FALSE(click.released[i].held);
      EXPECT_EQ(click.released[i].hovered, i == target % 3);
    }
  }
  // The first button placed sits at the right edge.
  const Click click = click_row(frames, 0, false);
  EXPECT_FLOAT_EQ(click.released[0].rect.max.x, 780);
  EXPECT_LT(click.released[1].rect.max.x, click.released[0].rect.min.x);
}

// Index 3 is the label. It reports the hover, but pressing on it leaves neither the label nor a
// button held or clicked.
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

// The press lands on the button "Two", which the same steps do click in an enabled row, so the
// missing click is due to the disabled area.
TEST(UiArea, ADisabledAreaTakesNoClickAndSaysSo) {
  WidgetFrames frames;
  const Click click = click_row(frames, 1, true);
  for (std::size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_FALSE(click.pressed[i].held);
    EXPECT_FALSE(click.released[i].clicked);
    // This covers the label too: its response is disabled along with the area, although its log
    // record below still says enabled.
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
  // A fully transparent fill would look the same dimmed or not, and the comparison would show
  // nothing.
  ASSERT_GT(fill.a, 0);
  auto colours_of = [&](bool disabled) {
    return testing::vertex_colours(frames.frame({}, [&](UiContext& context) {
      Ui ui(context, {{20, 20}, {780, 200}}, LayoutDirection::LeftToRight);
      if (disabled) ui.disable();
      show_bidi_button(ui, "Go", false, BidiButtonKind::Standard, 0, 0);
    }));
  };
  const float alpha = ImGui::GetStyle().DisabledAlpha;
  // With a factor of 1 the dimmed fill would equal the plain one, and the expectations below would
  // contradict each other.
  ASSERT_LT(alpha, 1);
  const auto disabled = colours_of(true);
  // All four channels are scaled, as fading works for a colour with premultiplied alpha, and
  // rounded to whole steps. With a factor of 0.6, a channel of 60 becomes 36 and an alpha of 255
  // becomes 153.
  const auto dimmed = Color32{
      static_cast<std::uint8_t>(std::lround(fill.r * alpha)), static_cast<std::uint8_t>(std::lround(fill.g * alpha)),
      static_cast<std::uint8_t>(std::lround(fill.b * alpha)), static_cast<std::uint8_t>(std::lround(fill.a * alpha))};
  EXPECT_TRUE(disabled.contains(to_straight_u32(dimmed)));
  // The plain fill has to be gone, not just joined by the dimmed one. The enabled run below then
  // shows that the dimmed colour does not come from some other part of the button.
  EXPECT_FALSE(disabled.contains(to_straight_u32(fill)));
  EXPECT_FALSE(colours_of(false).contains(to_straight_u32(dimmed)));
}

}  // namespace
}  // namespace qo::ui
