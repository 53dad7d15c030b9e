/*
 * Checks the colours and measures of the dialog card and the popup frame, then how dialogs behave
 * over headless frames: centring, dismissal by Escape or a backdrop click, and forgetting the
 * heights of closed ones. The fixture draws the ids in `open` in order, the last on top, and
 * collects dismissed ids and body rects across frames. A dismissal is only recorded; a dialog goes
 * away when the test takes it out of `open`. A newly opened dialog needs two frames before input,
 * since the first one only sizes it.
 */
#include "ui/shell/dialog_frame.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "ui/widgets/tests/keyed_frames.h"

namespace qo::ui {
namespace {

using ui::testing::KeyedFrames;
using ui::testing::Pointer;

constexpr Rect kScreen{{0, 0}, {800, 600}};

TEST(DialogFrameLook, TheCardOfEachPaletteAndThePopupFrameOfTheStyle) {
  const DialogFrame light = dialog_frame(LIGHT_PALETTE);
  EXPECT_EQ(light.fill, LIGHT_PALETTE.background);
  EXPECT_EQ(light.stroke, (Stroke{1, LIGHT_PALETTE.scrim}));
  EXPECT_EQ(light.inner_margin, Margin::same(24));
  EXPECT_EQ(light.corner_radius, 0);
  EXPECT_EQ(light.shadow, (Shadow{{0, 8}, 24, 0, Color32{0, 0, 0, 36}}));
  const DialogFrame dark = dialog_frame(DARK_PALETTE);
  EXPECT_EQ(dark.fill, DARK_PALETTE.background);
  EXPECT_EQ(dark.stroke, (Stroke{1, DARK_PALETTE.scrim}));
  EXPECT_EQ(dark.shadow.color, (Color32{0, 0, 0, 140}));

  const Style style = default_style(true);
  // Compared with the style's own fields instead of fixed numbers: the popup has to follow
  // whatever the style says.
  const DialogFrame popup = popup_frame(style);
  EXPECT_EQ(popup.fill, style.visuals.window_fill);
  EXPECT_EQ(popup.stroke, style.visuals.window_stroke);
  EXPECT_EQ(popup.inner_margin, style.spacing.window_margin);
  EXPECT_EQ(popup.shadow, style.visuals.popup_shadow);
}

// Dialogs drawn in the order of `open`, each with a body of a fixed size
// that records where it went.
class DialogFrames : public ::testing::Test, protected KeyedFrames {
 public:
  DialogFrames() : KeyedFrames([this](UiContext& context) { draw(context); }) {}

  void draw(UiContext& context) {
    frame_context.begin_frame({});
    for (const std::string& id : open) {
      // The id "notice" plays the dialog that can't be dismissed; any other id can be.
      const bool dismissed = show_dialog(context, frame_context, id, kScreen, dialog_frame(DARK_PALETTE), 200,
                                         id != "notice", [&](Ui& ui) {
                                           body_rect[id] = ui.allocate_exact_size({200, 100}, Sense::Hover).rect;
                                         });
      // The local flag hides the set of the same name, hence this->.
      if (dismissed) this->dismissed.insert(id);
    }
  }

  FrameContext frame_context;
  std::vector<std::string> open;
  std::set<std::string> dismissed;
  std::map<std::string, Rect> body_rect;
};

TEST_F(DialogFrames, TheCardIsCentredFromItsSecondFrameOnAndTheFirstAsksForIt) {
  open = {"a"};
  frame();
  EXPECT_TRUE(frames().requests().repaint_after().has_value());
  // The card is now 248 by 148, so its corner lies at (276, 226) and the body's, 24 further in, at
  // (300, 250).
  frame();
  // 200 by 100 inside margins of 24.
  EXPECT_EQ(body_rect["a"], Rect::from_min_size({(800 - 248) / 2 + 24, (600 - 148) / 2 + 24}, {200, 100}));
  EXPECT_FALSE(frames().requests().repaint_after().has_value());
}

TEST_F(DialogFrames, ABackdropClickDismissesAClickOnTheCardDoesNot) {
  open = {"a"};
  frame();
  frame();
  click(ui::testing::centre_of(body_rect["a"]));
  EXPECT_TRUE(dismissed.empty());
  // Far outside the card, which starts at (276, 226).
  click({10, 10});
  EXPECT_EQ(dismissed, (std::set<std::string>{"a"}));
}

TEST_F(DialogFrames, OneEscapeClosesOnlyTheTopMostDialog) {
  open = {"a", "b"};
  frame();
  frame();
  press(ImGuiKey_Escape);
  EXPECT_EQ(dismissed, (std::set<std::string>{"b"}));
  // The test closes "b" itself, which leaves "a" as the top-most for the next Escape.
  open = {"a"};
  frame();
  press(ImGuiKey_Escape);
  // The set is never cleared, so "b" is still in it from the first Escape.
  EXPECT_EQ(dismissed, (std::set<std::string>{"a", "b"}));
}

TEST_F(DialogFrames, ADialogThatIsNotDismissableStaysAndTakesNoEscape) {
  open = {"notice"};
  frame();
  frame();
  press(ImGuiKey_Escape);
  click({10, 10});
  EXPECT_TRUE(dismissed.empty());
  // The notice drawn last is the top-most: the one under it keeps its Escape too.
  open = {"a", "notice"};
  frame();
  frame();
  press(ImGuiKey_Escape);
  EXPECT_TRUE(dismissed.empty());
}

// One remembered height per dialog ever opened (one per product, per notice)
// would grow for the life of the window; a closed one is sized again.
TEST_F(DialogFrames, OnlyTheDialogsStillOpenKeepTheirHeight) {
  for (int i = 0; i < 50; ++i) {
    open = {"notes-" + std::to_string(i)};
    frame();
    frame();
  }
  const DialogBook* book = frame_context.store().find(kDialogBookKey);
  ASSERT_NE(book, nullptr);
  EXPECT_EQ(book->heights.size(), 1U);
  EXPECT_TRUE(book->heights.contains("notes-49"));
  // Its height was known in the loop's first pass and dropped once other dialogs took its place,
  // so it asks for a second frame like a new one.
  open = {"notes-0"};
  frame();
  EXPECT_TRUE(frames().requests().repaint_after().has_value()) << "sized unseen again";
}

}  // namespace
}  // namespace qo::ui
