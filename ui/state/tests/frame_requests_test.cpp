/*
 * Checks how requests made during one frame are collected: repaint delays, window requests, drag
 * areas and the text input area. Repaint delays shrink to the earliest one, while window requests
 * and drag areas pile up in order. Separate parts of the interface fill their own object, `append`
 * merges them, and `clear` empties the result for the next frame.
 */
#include "ui/state/frame_requests.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <vector>

namespace qo::ui {
namespace {

// Comparisons with NaN are false, so a plain minimum would keep or lose it depending on the order
// of the calls.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(FrameRequests, TheEarliestRepaintWinsAndANegativeOrNaNDelayMeansAtOnce) {
  struct Case {
    std::vector<double> delays;
    std::optional<double> after;
  };
  // NaN is tried before and after 60 for that reason; both orders must give 0. An empty list gives
  // no value, which is different from 0: nobody asked for a repaint.
  const Case cases[] = {
      {{}, std::nullopt}, {{60}, 60}, {{60, 3, 10}, 3}, {{3, 60}, 3}, {{60, -5}, 0}, {{60, kNaN}, 0}, {{kNaN, 60}, 0},
  };
  for (const Case& c : cases) {
    FrameRequests requests;
    for (const double d : c.delays) requests.request_repaint_after(d);
    EXPECT_EQ(requests.repaint_after(), c.after) << ::testing::PrintToString(c.delays);
  }
}

// A rectangle is given by two corners, left, top, right and bottom, so {10, 10, 10, 40} has no
// width. Repeated window requests are kept, not merged.
TEST(FrameRequests, KeepsViewportRequestsInOrderAndOnlyDragAreasWithRoom) {
  FrameRequests requests;
  requests.send(ViewportRequest::Minimize);
  requests.send(ViewportRequest::Close);
  requests.send(ViewportRequest::Minimize);
  requests.add_drag_area({0, 0, 100, 40});
  requests.add_drag_area({10, 10, 10, 40});   // no width
  requests.add_drag_area({10, 40, 100, 40});  // no height
  requests.add_drag_area({50, 0, 10, 40});    // turned inside out
  requests.add_drag_area({0, 0, kNaN, 40});
  requests.request_repaint();
  EXPECT_EQ(requests.viewport_requests(),
            (std::vector{ViewportRequest::Minimize, ViewportRequest::Close, ViewportRequest::Minimize}));
  EXPECT_EQ(requests.drag_areas(), (std::vector<ScreenRect>{{0, 0, 100, 40}}));

  requests.clear();
  EXPECT_TRUE(requests.viewport_requests().empty());
  EXPECT_TRUE(requests.drag_areas().empty());
  EXPECT_EQ(requests.repaint_after(), std::nullopt);
}

// The smaller of 60 and 2.5 wins, whichever side it is on.
TEST(FrameRequests, AppendedRequestsFollowTheirOwnAndTheEarlierRepaintWins) {
  FrameRequests window;
  window.send(ViewportRequest::Minimize);
  window.add_drag_area({0, 0, 100, 40});
  window.request_repaint_after(60);
  FrameRequests state;
  state.send(ViewportRequest::Show);
  state.send(ViewportRequest::Restore);
  state.add_drag_area({200, 0, 300, 40});
  state.request_repaint_after(2.5);

  window.append(state);
  EXPECT_EQ(window.viewport_requests(),
            (std::vector{ViewportRequest::Minimize, ViewportRequest::Show, ViewportRequest::Restore}));
  EXPECT_EQ(window.drag_areas(), (std::vector<ScreenRect>{{0, 0, 100, 40}, {200, 0, 300, 40}}));
  EXPECT_EQ(window.repaint_after(), 2.5);

  window.append(FrameRequests{});
  EXPECT_EQ(window.repaint_after(), 2.5) << "no request keeps the one asked for";
  EXPECT_EQ(window.viewport_requests().size(), 3u);
}

// The appended area replaces none, and an empty part must not erase it, or the last part merged
// would decide.
TEST(FrameRequests, TheTextInputAreaLastsOneFrameAndAnAppendedOneIsTakenOver) {
  FrameRequests requests;
  EXPECT_FALSE(requests.text_input_area());
  FrameRequests part;
  part.request_text_input({10, 20, 12, 40});
  requests.append(part);
  EXPECT_EQ(requests.text_input_area(), (ScreenRect{10, 20, 12, 40}));
  requests.append(FrameRequests{});
  EXPECT_EQ(requests.text_input_area(), (ScreenRect{10, 20, 12, 40})) << "a part without one keeps it";
  requests.clear();
  EXPECT_FALSE(requests.text_input_area());
}

}  // namespace
}  // namespace qo::ui
