/*
 * Draws a window's top bar, 800 by 40 points, in a headless ImGui context and checks what it asks
 * of the window. One fixture draws the window buttons, the other a drag area that shares the bar
 * with an ordinary button. Both feed pointer states through WidgetFrames frame by frame, then read
 * the widget log, the draw list or the requests. The frames of a test share one ImGui context, so
 * click timing carries over from case to case, and the requests are cleared at the start of each
 * frame, so they must be read before the next one.
 */
#include "ui/widgets/window_buttons.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/design/imgui_style.h"
#include "ui/widgets/buttons.h"
#include "ui/widgets/tests/widget_test_frame.h"

namespace qo::ui {
namespace {

using testing::Pointer;
using testing::WidgetFrames;

constexpr float kBarHeight = 40;
const Rect kTopBar{{0, 0}, {800, kBarHeight}};

class WindowButtonsTest : public ::testing::Test {
 protected:
  WidgetFrames frames_;

  void draw_bar(UiContext& context) {
    // The direction is fixed here and not taken from the interface language, so Close, the first
    // button placed, stays at the right end in each language tested.
    Ui ui(context, kTopBar, LayoutDirection::RightToLeft, "top bar");
    show_window_buttons(ui, kBarHeight);
  }

  // The records of the three buttons in a frame with the pointer away.
  std::vector<WidgetRecord> buttons() {
    frames_.frame({}, [&](UiContext& context) { draw_bar(context); });
    // Copied out, since callers go on using these records while further frames are drawn.
    const auto records = frames_.widget_log().records();
    return {records.begin(), records.end()};
  }

  // A primary click at `at`: the requests of the frame it was released in.
  std::vector<ViewportRequest> click(ImVec2 at) {
    auto draw = [&](UiContext& context) { draw_bar(context); };
    // The pointer first rests here with the button up, so that ImGui knows the window under it
    // when the press comes. Press and release then take one frame each, and what the press frame
    // asked for is already cleared when the requests are returned.
    frames_.settled_frame({at, false}, draw);
    frames_.frame({at, true}, draw);
    frames_.frame({at, false}, draw);
    return frames_.requests().viewport_requests();
  }
};

TEST_F(WindowButtonsTest, ClicksAskForTheirWindowChangeExceptAtTheWindowsEdge) {
  struct Case {
    std::optional<bool> maximized;
    std::vector<std::string> labels;  // Close, the middle one, Minimize
    ViewportRequest middle;
  };
  // A state that is not reported counts as not maximised: nullopt expects the same label and
  // request as false.
  const Case cases[] = {
      {std::nullopt, {"Close", "Maximize", "Minimize"}, ViewportRequest::Maximize},
      {false, {"Close", "Maximize", "Minimize"}, ViewportRequest::Maximize},
      {true, {"Close", "Restore", "Minimize"}, ViewportRequest::Unmaximize},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.maximized ? (*c.maximized ? "maximised" : "not maximised") : "not reported");
    frames_.set_viewport({c.maximized});
    const auto records = buttons();
    ASSERT_EQ(records.size(), 3U);
    const ViewportRequest asked[] = {ViewportRequest::Close, c.middle, ViewportRequest::Minimize};
    for (std::size_t i = 0; i < 3; ++i) {
      SCOPED_TRACE(c.labels[i]);
      EXPECT_EQ(records[i].info, (WidgetInfo{WidgetKind::Button, c.labels[i], true, std::nullopt}));
      const Rect& hit = records[i].rect;
      // The hit part leaves out the bar's top 5 points, so it runs from 5 to 40 and is 35 high.
      // Close also gives up 5 points at the right: 46 - 5 = 41 wide, ending at 800 - 5 = 795.
      EXPECT_FLOAT_EQ(hit.min.y, 5);
      EXPECT_FLOAT_EQ(hit.height(), kBarHeight - 5);
      EXPECT_FLOAT_EQ(hit.width(), i == 0 ? 41 : 46);
      // Compares the whole list, so a click has to ask for its own change once and for nothing
      // else.
      EXPECT_EQ(click(ImVec2(hit.center().x, hit.center().y)), std::vector{asked[i]});
      // The top 5 points belong to the window's edge.
      EXPECT_TRUE(click(ImVec2(hit.center().x, 2)).empty());
    }
    // So do the right 5 points of Close, at the window's corner.
    EXPECT_FLOAT_EQ(records[0].rect.max.x, 795);
    // 797 lies between 795 and 800, while y = 20 is well below the top edge, so only the right
    // edge can be what stops this click.
    EXPECT_TRUE(click(ImVec2(797, 20)).empty());
  }
  // Close, then Maximize, then Minimize from the right edge; then the
  // hairline separator, 1 wide.
  const auto records = buttons();
  EXPECT_GT(records[0].rect.min.x, records[1].rect.max.x);
  EXPECT_GT(records[1].rect.min.x, records[2].rect.max.x);
}

TEST_F(WindowButtonsTest, TheButtonsAreNamedInTheInterfaceLanguage) {
  struct Case {
    const char* language;
    std::vector<std::string> labels;
  };
  const Case cases[] = {
      {"en", {"Close", "Maximize", "Minimize"}},
      {"ar", {"إغلاق", "تكبير", "تصغير"}},
      {"ja", {"閉じる", "最大化", "最小化"}},
  };
  for (const Case& c : cases) {
    // Has to exist before buttons() draws, because the labels are read from the frame drawn there.
    test::InterfaceLanguage language(c.language);
    std::vector<std::string> labels;
    for (const auto& r : buttons()) labels.push_back(r.info.label);
    EXPECT_EQ(labels, c.labels) << c.language;
  }
}

TEST_F(WindowButtonsTest, TheHoverFillCoversTheWholeButtonButOnlyTheHitPartLightsIt) {
  const auto records = buttons();
  const Palette& palette = frames_.palette();
  struct Case {
    std::size_t button;
    ImU32 fill;
    ImU32 glyph;
  };
  const Case cases[] = {
      {0, to_straight_u32(kCloseHoverFill), to_straight_u32(kWhite)},
      {1, to_straight_u32(palette.hairline), to_straight_u32(palette.strong_text)},
      {2, to_straight_u32(palette.hairline), to_straight_u32(palette.strong_text)},
  };
  auto draw = [&](UiContext& context) { draw_bar(context); };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.button);
    const Rect& hit = records[c.button].rect;
    const ImDrawList& lit = frames_.settled_frame({ImVec2(hit.center().x, hit.center().y), false}, draw);
    bool whole = false;
    // The fill has to span y 1 to 39 although the hit part starts at 5. Of the button's 46 points
    // of width, 44 are enough, which leaves one point of tolerance on each side.
    for (const Rect& shape : testing::shapes_of_colour(lit, c.fill)) {
      // Its inner edge lies half a point inside, under its soft edge.
      whole = whole || (shape.min.y <= 1 && shape.max.y >= kBarHeight - 1 && shape.width() >= 44);
    }
    EXPECT_TRUE(whole) << "the fill reaches the top of the bar";
    EXPECT_TRUE(testing::vertex_colours(lit).contains(c.glyph));
    EXPECT_NE(ImGui::GetMouseCursor(), ImGuiMouseCursor_Hand);

    // Same x, but y = 2 is above the hit part, so the button must stay unlit. The list behind
    // `lit` is valid only until this call draws the next frame, so its checks come first.
    const ImDrawList& edge = frames_.settled_frame({ImVec2(hit.center().x, 2), false}, draw);
    // Only the separator's line, a textured quad a little wider than its 1 point.
    for (const Rect& shape : testing::shapes_of_colour(edge, c.fill)) EXPECT_LT(shape.width(), 4);
  }
}

class DragAreaTest : public ::testing::Test {
 protected:
  WidgetFrames frames_;
  // The response from the latest draw_header(), overwritten by every frame drawn.
  Response button_;
  bool drag_area_first_ = true;

  // The drag area over the whole bar, and a button over its left end, put
  // there before or after it.
  void draw_header(UiContext& context) {
    Ui ui(context, kTopBar, LayoutDirection::LeftToRight, "header");
    if (drag_area_first_) drag_window_area(ui);
    button_ = show_action_button(ui, "Refresh", ButtonKind::Secondary, std::numeric_limits<float>::quiet_NaN());
    if (!drag_area_first_) drag_window_area(ui);
  }

  // Runs `pointer` frame after frame; the viewport requests of them all.
  std::vector<ViewportRequest> run(const std::vector<Pointer>& pointers) {
    std::vector<ViewportRequest> all;
    auto draw = [&](UiContext& context) { draw_header(context); };
    // Reads front(), so `pointers` must not be empty. Requests made in these settling frames are
    // not collected.
    frames_.settled_frame({pointers.front().pos, false, pointers.front().button}, draw);
    for (const Pointer& p : pointers) {
      frames_.frame(p, draw);
      const auto& asked = frames_.requests().viewport_requests();
      // Gathered after each frame, before the next one clears them; a request made in two frames
      // therefore shows up twice.
      all.insert(all.end(), asked.begin(), asked.end());
    }
    return all;
  }
};

TEST_F(DragAreaTest, APrimaryDragStartsOneWindowDragAndADoubleClickTogglesMaximised) {
  const ImVec2 empty(400, 20);
  const ImVec2 moved(412, 24);
  const ImVec2 further(480, 30);
  struct Case {
    const char* name;
    std::vector<Pointer> pointers;
    std::optional<bool> maximized;
    std::vector<ViewportRequest> asked;
  };
  // In "drag" the pointer goes 12 points right and 4 down with the button held, then moves on
  // still held. The single StartDrag expected means the later movement asks for no second one.
  const std::vector<Case> cases = {
      {"drag", {{empty, true}, {moved, true}, {further, true}, {further, false}}, false, {ViewportRequest::StartDrag}},
      {"press without moving", {{empty, true}, {empty, true}, {empty, false}}, false, {}},
      {"drag with the secondary button",
       {{empty, true, 1}, {moved, true, 1}, {further, true, 1}, {further, false, 1}},
       false,
       {}},
      {"double click",
       {{empty, true}, {empty, false}, {empty, true}, {empty, false}},
       false,
       {ViewportRequest::Maximize}},
      {"double click, not reported",
       {{empty, true}, {empty, false}, {empty, true}, {empty, false}},
       std::nullopt,
       {ViewportRequest::Maximize}},
      {"double click, maximised",
       {{empty, true}, {empty, false}, {empty, true}, {empty, false}},
       true,
       {ViewportRequest::Unmaximize}},
      {"double click at the window's top edge",
       {{{400, 3}, true}, {{400, 3}, false}, {{400, 3}, true}, {{400, 3}, false}},
       false,
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    frames_.set_viewport({c.maximized});
    // One second is longer than ImGui's default double-click time of 0.3 seconds, so the last
    // click of one case cannot pair with the first press of the next at the same spot.
    frames_.advance_time(1);
    EXPECT_EQ(run(c.pointers), c.asked);
    frames_.frame({}, [&](UiContext& context) { draw_header(context); });  // the pointer leaves
  }
}

TEST_F(DragAreaTest, TheDragStretchIsHandedOnOnlyWhileNothingOverItHasThePointer) {
  // Both drawing orders must meet the same expectations: the button wins the pointer whether it is
  // put there before or after the drag area.
  for (const bool first : {true, false}) {
    SCOPED_TRACE(first ? "drag area first" : "button first");
    drag_area_first_ = first;
    frames_.advance_time(1);
    auto draw = [&](UiContext& context) { draw_header(context); };
    frames_.settled_frame({ImVec2(400, 20), false}, draw);
    // The bar less 5 points at the left, top and right, where it meets the window's edges; its
    // bottom at 40 is kept whole.
    EXPECT_EQ(frames_.requests().drag_areas(), (std::vector<ScreenRect>{{5, 5, 795, kBarHeight}}));

    frames_.frame({}, draw);
    // A copy, because the frames below overwrite button_.
    const Rect button = button_.rect;
    const ImVec2 on_button(button.center().x, button.center().y);
    frames_.settled_frame({on_button, false}, draw);
    EXPECT_TRUE(frames_.requests().drag_areas().empty());
    // The button keeps its click, and no drag comes of it.
    frames_.frame({on_button, true}, draw);
    EXPECT_TRUE(frames_.requests().viewport_requests().empty());
    frames_.frame({on_button, false}, draw);
    EXPECT_TRUE(button_.clicked);

    // Outside the bar nothing is handed on.
    frames_.settled_frame({ImVec2(400, 200), false}, draw);
    EXPECT_TRUE(frames_.requests().drag_areas().empty());
  }
}

}  // namespace
}  // namespace qo::ui
