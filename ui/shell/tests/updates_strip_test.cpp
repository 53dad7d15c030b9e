/*
 * Drives the toolbar and the line below it through headless frames: keys, typed text and clicks go
 * in, and the tests read back the app's state, the commands sent, the review request and the
 * widgets drawn. State set by hand shows only in the next frame, so a step sets something up, runs
 * a frame and then checks. Several tests lead one rig through a series of states and have to clear
 * what an earlier step left behind.
 */
#include "ui/shell/updates_strip.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ui/design/imgui_style.h"
#include "ui/i18n/tests/interface_language.h"
#include "ui/i18n/translate.h"
#include "ui/shell/tests/bar_frames.h"

namespace qo::ui {
namespace {

using test::make_updatable;
using test::ShellFrames;

const std::string kArabicQuery = "\u0645\u062D\u0631\u0631 \u0635\u0648\u0631";  // "picture editor"

class Toolbar : public ShellFrames {
 protected:
  // The store has no entry until something sets the flag, so a missing one counts as no focus.
  bool search_focused() const {
    const bool* flag = rig.context.store().find(kSearchFocusKey);
    return flag != nullptr && *flag;
  }
  TextInput& input() { return frames().context().text_input(); }
};

TEST_F(Toolbar, CtrlFFocusesTheSearchFieldTypingFillsTheQueryAndEscapeClearsIt) {
  const test::InterfaceLanguage language("ar");
  frame();
  EXPECT_FALSE(search_focused());
  input().typed = "lost";
  frame();
  // Cleared so that the stray text can't reach the field once Ctrl+F gives it the keyboard.
  input().typed.clear();
  EXPECT_EQ(rig.app.search_query, "") << "nothing is typed into a field without the keyboard";

  press_ctrl_letter('f');
  EXPECT_TRUE(search_focused());
  input().typed = kArabicQuery;
  frame();
  EXPECT_EQ(rig.app.search_query, kArabicQuery);
  // A second frame with no new text: the query must neither be lost nor have the same text added
  // again.
  frame();
  EXPECT_TRUE(search_focused()) << "the field keeps the keyboard from frame to frame";
  EXPECT_EQ(rig.app.search_query, kArabicQuery);

  // One press does both: it empties the query and gives up the keyboard.
  press(ImGuiKey_Escape);
  EXPECT_EQ(rig.app.search_query, "");
  EXPECT_FALSE(search_focused());

  // Ctrl+F again brings it back; F alone does not.
  frame(pointer(), letter_key('f'));
  frame();
  EXPECT_FALSE(search_focused());
  press_ctrl_letter('f');
  EXPECT_TRUE(search_focused());
}

TEST_F(Toolbar, UpdateAllCountsTheAppsAndTheLauncherAndIsDimmedAtZero) {
  const test::InterfaceLanguage language("en");
  struct Case {
    const char* name;
    std::function<void(test::StateRig&)> setup;
    const char* label;
    bool enabled;
    // The ids expected in the request. The launcher adds to the count but not to this list: with
    // two apps and the launcher the label says 3, while the request holds foo and baz.
    std::vector<std::string> requested;
  };
  const Case cases[] = {
      {"nothing to update", [](test::StateRig&) {}, "Update all (0)", false, {}},
      {"the launcher alone",
       [](test::StateRig& r) {
         r.app.launcher_offer = test::release("Qorvel Launcher", "0.6.0");
         r.app.can_self_update = true;
       },
       "Update all (1)", true, {}},
      {"a launcher update already running is not counted",
       [](test::StateRig& r) {
         r.app.launcher_offer = test::release("Qorvel Launcher", "0.6.0");
         r.app.can_self_update = true;
         // The offer still stands, but an update under way takes the launcher out of the count,
         // which falls from 1 to 0 and dims the button.
         r.app.self_update_progress = native::Waiting{};
       },
       "Update all (0)", false, {}},
      {"two apps and the launcher",
       [](test::StateRig& r) {
         make_updatable(r.row("foo"));
         make_updatable(r.row("baz"));
         r.app.launcher_offer = test::release("Qorvel Launcher", "0.6.0");
         r.app.can_self_update = true;
       },
       "Update all (3)", true, {"foo", "baz"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::StateRig& r = rig;
    // The cases share one rig, so each starts from rows stripped of all but their product. The
    // review request has to go too: one left by an earlier case would look as if the dimmed button
    // had answered.
    for (ProductRow& row : r.app.products) row = ProductRow{row.product};
    r.app.launcher_offer.reset();
    r.app.self_update_progress.reset();
    r.context.store().remove(kReviewRequestKey);
    c.setup(r);
    frame();
    const auto button = widget(c.label, WidgetKind::Button);
    ASSERT_TRUE(button);
    EXPECT_EQ(button->info.enabled, c.enabled);
    click_on(c.label);
    if (c.enabled) {
      // The true marks a review of everything. With the launcher alone a request is still made,
      // with an empty list of ids.
      EXPECT_EQ(review_request(), (ReviewRequest{c.requested, true}));
    } else {
      EXPECT_FALSE(review_request()) << "a dimmed button does nothing";
    }
  }
}

TEST_F(Toolbar, CheckButtonStartsACheckThenDimsBesideCheckingAndTheStripWaits) {
  const test::InterfaceLanguage language("en");
  frame();
  EXPECT_TRUE(shows_label_starting("Everything is up to date"));
  ASSERT_TRUE(widget("Check for updates", WidgetKind::Button));
  EXPECT_FALSE(widget("Checking…"));
  click_on("Check for updates");
  EXPECT_TRUE(rig.app.check_running);
  EXPECT_TRUE(sent_user_check());
  // The click has already drawn the bar again, so no further frame is needed to see the button
  // dimmed.
  EXPECT_FALSE(widget("Check for updates")->info.enabled);
  EXPECT_TRUE(widget("Checking…", WidgetKind::Label));
  EXPECT_FALSE(shows_label_starting("Everything is up to date")) << "the strip waits for the check";

  // A dimmed button starts no second check.
  rig.backend->commands.clear();
  click_on("Check for updates");
  EXPECT_FALSE(sent_user_check());
}

TEST_F(Toolbar, TheStripKeepsTheHeightOfItsLineWhileACheckRunsAndBeforeTheFirst) {
  for (const char* code : {"en", "ar"}) {
    SCOPED_TRACE(code);
    const test::InterfaceLanguage language(code);
    // Set again for each language, because the pass before ends with checked_once false.
    rig.app.checked_once = true;
    rig.app.check_running = false;
    frame();
    // Measured anew in each language, so the later heights are compared only with a line in the
    // same language.
    const float at_rest = strip_height;
    ASSERT_GT(at_rest, 36.f) << "the line under the toolbar row";

    rig.app.check_running = true;
    frame();
    EXPECT_EQ(strip_height, at_rest) << "what follows the strip would jump when a check starts";

    rig.app.check_running = false;
    rig.app.checked_once = false;
    frame();
    EXPECT_EQ(strip_height, at_rest) << "before the first check";
  }
}

TEST_F(Toolbar, SettingsButtonOnlyWhileTheSideBarIsHidden) {
  const test::InterfaceLanguage language("en");
  frame();
  EXPECT_FALSE(widget("\u2699"));
  rig.app.settings.qorvel.navigation_visible = false;
  frame();
  ASSERT_TRUE(widget("\u2699", WidgetKind::Button));
  click_on("\u2699");
  EXPECT_EQ(rig.app.modal, Modal{modal::Settings{}});
}

TEST_F(Toolbar, MagnifierStandsOnTheReadingSideOfTheSearchField) {
  for (const char* code : {"en", "ar"}) {
    SCOPED_TRACE(code);
    const test::InterfaceLanguage language(code);
    frame();
    // The field is found by its hint, which is translated like any other label.
    const auto field = widget(translate("Search apps…"), WidgetKind::TextEdit);
    ASSERT_TRUE(field);
    const Rect r = field->rect;
    EXPECT_GE(r.width(), 200);
    EXPECT_LE(r.width(), 440);
    // The magnifier's ring is drawn in muted text within 30 of one end.
    const ImU32 muted = to_straight_u32(frames().palette().muted_text);
    bool near_left = false;
    bool near_right = false;
    for (const Rect& s : ui::testing::shapes_of_colour(draw_list(), muted)) {
      // Other shapes may share the muted colour, so only those at most 20 high and between the
      // field's top and bottom count. A shape is near an end when it lies wholly 10 to 30 away
      // from it: in a field from 100 to 400 that is 110 to 130 on the left and 370 to 390 on the
      // right.
      if (s.height() > 20 || s.min.y < r.min.y || s.max.y > r.max.y) continue;
      near_left = near_left || (s.min.x >= r.min.x + 10 && s.max.x <= r.min.x + 30);
      near_right = near_right || (s.max.x <= r.max.x - 10 && s.min.x >= r.max.x - 30);
    }
    const bool rtl = std::string_view(code) == "ar";
    // Both ends are checked, so a ring drawn at both would fail as well as one at the wrong end.
    EXPECT_EQ(near_left, !rtl);
    EXPECT_EQ(near_right, rtl);
    // In Arabic the field is the row's first widget from the right.
    if (rtl) {
      EXPECT_GT(r.center().x, test::kStripRect.center().x);
    } else {
      EXPECT_LT(r.center().x, test::kStripRect.center().x);
    }
  }
}

TEST_F(Toolbar, StripButtonsRetryAFailedCheckAndReviewEveryUpdate) {
  const test::InterfaceLanguage language("en");
  // The text holds an English and an Arabic half around a slash; under English the strip shows
  // only the first.
  rig.row("foo").latest = LatestRelease{LatestRelease::Failed{"Could not reach the channel / تعذّر الوصول إلى القناة"}};
  make_updatable(rig.row("bar"));
  frame();
  EXPECT_TRUE(widget("Could not reach the channel", WidgetKind::Label));
  ASSERT_TRUE(widget("Retry", WidgetKind::Button));
  // Bar has an update, yet the failed check takes the line first. The toolbar's own button carries
  // a count in its label, so it is not the one looked for here.
  EXPECT_FALSE(widget("Update all", WidgetKind::Button));
  click_on("Retry");
  EXPECT_TRUE(rig.app.check_running);
  EXPECT_TRUE(sent_user_check());
  EXPECT_FALSE(widget("Retry")) << "nothing under the toolbar while the check runs";

  // No backend answers in this test, so the end of the check is set by hand. Foo now has a release
  // in place of the failure but no update to offer, which leaves bar as the one counted and
  // requested.
  rig.app.check_running = false;
  rig.row("foo").latest = LatestRelease{test::release("Foo", "1.0.0")};
  frame();
  EXPECT_TRUE(widget("1 update available", WidgetKind::Label));
  ASSERT_TRUE(widget("Update all", WidgetKind::Button));
  click_on("Update all");
  EXPECT_EQ(review_request(), (ReviewRequest{{"bar"}, true}));
}

}  // namespace
}  // namespace qo::ui
