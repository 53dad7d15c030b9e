/*
 * Checks the About dialog, its settings row, the host shortener and the build badge through the
 * widgets each frame records, not through pictures. `KeyedFrames` runs a drawing function frame by
 * frame, finds widgets by their text and clicks at their centres. The dialog's page and opening
 * time live in the context's store under `kAboutAnimationKey`, so a test turns to the notices page
 * by putting a record there. The `AboutTest` cases share a clock that starts at 100.
 */
#include "ui/shell/about.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <optional>
#include <string>

#include "ui/i18n/translate.h"
#include "ui/shell/build_badge.h"
#include "ui/state/hand_over.h"
#include "ui/state/open_dialogs.h"
#include "ui/state/tests/state_fixtures.h"
#include "ui/widgets/tests/keyed_frames.h"

namespace qo::ui {
namespace {

using testing::centre_of;
using testing::KeyedFrames;

class AboutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    rig_.input.screen = {0, 0, 800, 600};
    rig_.input.time = 100;
    // The frame has to begin before the dialog opens, so that the opening time is taken from this
    // input; later tests expect it to be 100.
    rig_.context.begin_frame(rig_.input);
    open_about_modal(rig_.app, rig_.context);
  }

  // The dialog's body as the dispatcher runs it, each frame a frame of the
  // window state too; the close flag of the last frame lands in `closed_`.
  KeyedFrames body() {
    return KeyedFrames([this](UiContext& context) {
      rig_.input.time += 1.0 / 60;
      rig_.context.begin_frame(rig_.input);
      Ui column(context, {{10, 10}, {790, 590}}, ColumnAlign::Left, "about");
      bool close = false;
      about_modal(column, close, rig_.app, rig_.context);
      // Once a frame asks to close, this stays true until a test clears it, so the answer is not
      // lost if further frames run within the same click.
      closed_ = closed_ || close;
    });
  }
  // Requires a record in the store, which `SetUp` provides by opening the dialog.
  const AboutAnimation& record() const { return *rig_.context.store().find(kAboutAnimationKey); }

  test::StateRig rig_{test::small_profile(true)};
  bool closed_ = false;
};

TEST_F(AboutTest, AsksForTheNextFrameWithin16MsUnlessMotionIsReduced) {
  const struct {
    const char* what;
    bool setting;
    bool desktop;
    bool animates;
  } cases[] = {{"motion", false, false, true},
               {"the stored setting reduces it", true, false, false},
               {"the desktop reduces it", false, true, false}};
  // Either setting alone is enough to stop the animation. The animated case runs first, so the
  // later ones also need its repaint request to be gone.
  for (const auto& c : cases) {
    rig_.app.settings.qorvel.reduce_motion = c.setting;
    rig_.app.reduced_motion = c.desktop;
    KeyedFrames frames = body();
    frames.frame();
    const std::optional<double> after = rig_.context.requests().repaint_after();
    if (c.animates) {
      ASSERT_TRUE(after.has_value()) << c.what;
      // 0.016 lies just under 1/60 s (0.0167), so a request for the next frame at 60 frames a
      // second has to be rounded down to pass.
      EXPECT_LE(*after, 0.016) << c.what;
    } else {
      EXPECT_FALSE(after.has_value()) << c.what;
    }
  }
  // The notices page has no animation to keep running.
  rig_.app.settings.qorvel.reduce_motion = false;
  rig_.app.reduced_motion = false;
  // Motion is allowed again here, so only the choice of page can explain a missing request.
  rig_.context.store().put(kAboutAnimationKey, AboutAnimation{100, true});
  KeyedFrames frames = body();
  frames.frame();
  EXPECT_FALSE(rig_.context.requests().repaint_after().has_value());
}

TEST_F(AboutTest, LicencesAndBackSwitchPagesWithoutRestartingTheAnimationAndCloseClosesBoth) {
  KeyedFrames frames = body();
  frames.frame();
  // Asserted, not just expected, because the click below needs this button's rectangle.
  ASSERT_TRUE(frames.widget(translate("Open-source licences"), WidgetKind::Button));
  EXPECT_FALSE(frames.widget(translate("Back to About")));

  frames.click(centre_of(frames.rect_of(translate("Open-source licences"))));
  EXPECT_TRUE(record().notices);
  // The clock has moved on by 1/60 s a frame since the opening, so a restart would show as a start
  // later than 100.
  EXPECT_EQ(record().start, 100) << "the opening time stays";
  EXPECT_TRUE(frames.widget("Apache-2.0"));
  EXPECT_TRUE(frames.widget(translate("Third-party notices")));
  EXPECT_FALSE(closed_);

  frames.click(centre_of(frames.rect_of(translate("Back to About"))));
  EXPECT_FALSE(record().notices);
  EXPECT_EQ(record().start, 100);
  EXPECT_FALSE(closed_);

  for (const bool notices : {false, true}) {
    // Cleared for each page, as the flag would otherwise still be set from the page before.
    closed_ = false;
    rig_.context.store().put(kAboutAnimationKey, AboutAnimation{100, notices});
    // Draws the page just chosen, so that the click uses the place "Close" has there and not the
    // one from the other page.
    frames.frame();
    frames.click(centre_of(frames.rect_of(translate("Close"))));
    EXPECT_TRUE(closed_) << "notices page " << notices;
  }
}

TEST_F(AboutTest, TheNoticesScrollAreaLeaves260PointsOfTheWindowAndIsAtLeast100High) {
  rig_.context.store().put(kAboutAnimationKey, AboutAnimation{100, true});
  // Where "Back to About" sits below the title for a window this high.
  const auto back_top = [&](float window_height) {
    rig_.input.screen = {0, 0, 800, window_height};
    KeyedFrames frames = body();
    frames.frame();
    // The distance from the title's lower edge to the button's upper edge holds the scroll area
    // plus the same spacing each time, so comparing two windows leaves only the difference in the
    // area's height.
    return frames.rect_of(translate("Back to About")).min.y - frames.rect_of(translate("Open-source licences")).max.y;
  };
  const float at_300 = back_top(300);
  EXPECT_NEAR(back_top(200), at_300, 0.5) << "both give the least height, 100";
  EXPECT_NEAR(back_top(360), at_300, 0.5) << "360 - 260 is 100 too";
  EXPECT_NEAR(back_top(600), at_300 + 240, 0.5) << "600 - 260 = 340, 240 more than 100";
}

TEST_F(AboutTest, WidthFollowsTheScreenAndTheVersionReadsAsItsDisplayForm) {
  const struct {
    float screen_width;
    float expected;
  } cases[] = {{800, 580}, {500, 420}};
  for (const auto& c : cases) {
    rig_.input.screen = {0, 0, c.screen_width, 600};
    Rect used;
    // Written out instead of using `body()`, because the test needs the column's own rectangle
    // after drawing. The column offers 780 both times, so a change in width can only come from the
    // screen.
    KeyedFrames frames([&](UiContext& context) {
      rig_.context.begin_frame(rig_.input);
      Ui column(context, {{10, 10}, {790, 590}}, ColumnAlign::Left, "about");
      bool close = false;
      about_modal(column, close, rig_.app, rig_.context);
      used = column.min_rect();
    });
    frames.frame();
    EXPECT_NEAR(used.width(), c.expected, 0.5) << c.screen_width;
    EXPECT_TRUE(frames.widget("0.5.0 r3")) << c.screen_width;
  }
}

TEST_F(AboutTest, TheSettingsRowOpensAboutOverAnyDialogAtThisFramesTime) {
  rig_.app.modal = modal::Settings{};
  // An old record with another time and the notices page open: opening About must replace both
  // values, not just the dialog.
  rig_.context.store().put(kAboutAnimationKey, AboutAnimation{3, true});
  KeyedFrames frames([this](UiContext& context) {
    // Fixed instead of advancing, so the record can be compared exactly however many frames the
    // click takes.
    rig_.input.time = 250;
    rig_.context.begin_frame(rig_.input);
    Ui column(context, {{10, 10}, {790, 590}}, ColumnAlign::Left, "settings");
    about_section(column, rig_.app, rig_.context);
  });
  frames.frame();
  ASSERT_TRUE(frames.widget(translate("About")));
  frames.click(centre_of(frames.rect_of(translate("About Qorvel Launcher"))));
  // Guards the dereference in the next line.
  ASSERT_TRUE(rig_.app.modal);
  EXPECT_TRUE(std::holds_alternative<modal::About>(*rig_.app.modal));
  EXPECT_EQ(record(), (AboutAnimation{250, false}));
}

TEST(SiteHost, TheHostBetweenTheSchemeAndThePath) {
  const struct {
    // Covers a bare host after the scheme, a path to cut off, an address without a scheme, which
    // comes back whole, and an empty one.
    std::string_view url, host;
  } cases[] = {{"https://qorvel.example", "qorvel.example"},
               {"https://qorvel.example/products/qolauncher/", "qorvel.example"},
               {"qorvel.example", "qorvel.example"},
               {"", ""}};
  for (const auto& c : cases) EXPECT_EQ(site_host(c.url), c.host) << c.url;
}

TEST(BuildStatusBadge, ShowsTheLabelTheRowCallsForInItsColour) {
  test::StateRig rig(test::small_profile(true));
  ProductRow row{&test::test_products()[0]};
  row.latest = LatestRelease{test::release("Foo", "1.0.0", {test::asset("foo.AppImage")})};
  const struct {
    std::optional<ChannelAnswer> answer;
    // No value means that no label at all may be drawn.
    std::optional<std::string_view> label;
  } cases[] = {{ChannelAnswer{{{"Needs glibc 2.38", "يحتاج glibc 2.38"}}, true}, "Build blocked"},
               {ChannelAnswer{{{"Old kernel", "نواة قديمة"}}, false}, "Build warning"},
               {ChannelAnswer{{}, false}, std::nullopt},
               {std::nullopt, std::nullopt}};
  // Findings with the flag set read as blocked and findings without it as a warning; an answer
  // without findings and no answer both show nothing.
  for (const auto& c : cases) {
    row.channel_answer = c.answer;
    KeyedFrames frames([&](UiContext& context) {
      Ui column(context, {{10, 10}, {790, 590}}, ColumnAlign::Left, "badge");
      build_status_badge(column, row);
    });
    frames.frame();
    std::size_t labels = 0;
    // Adds 1 for each label of the frame whatever its text, so a second badge beside the expected
    // one fails the test too.
    for (const auto& r : frames.frames().widget_log().records()) labels += r.info.kind == WidgetKind::Label;
    if (c.label) {
      EXPECT_TRUE(frames.widget(translate(*c.label), WidgetKind::Label)) << *c.label;
      EXPECT_EQ(labels, 1U);
    } else {
      EXPECT_EQ(labels, 0U);
    }
  }
}

}  // namespace
}  // namespace qo::ui
