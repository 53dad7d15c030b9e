/*
 * Draws the status bar headlessly at chosen widths and checks which texts it keeps, shortens or
 * drops, and what hovering the short limit note shows; a last test lays out the wrapped tooltip
 * body in both reading directions. One frame callback draws either the bar or a reference tooltip,
 * depending on showing_tooltip_, so that the two tooltips can be compared by the sizes of their
 * glyphs. Widgets are looked up in the last frame, so every change to the state needs a new draw.
 */
#include "ui/shell/status_bar.h"

#include <gtest/gtest.h>

#include <string>

// Before the widget rigs, whose testing namespace would hide the backend's.
#include "ui/state/tests/state_fixtures.h"

#include "ui/shell/tests/shell_frames.h"
#include "ui/widgets/hover.h"

namespace qo::ui {
namespace {

constexpr float kBarTop = 300;  // inside the headless display
constexpr float kBarHeight = 40;

const core::BrandProfile& linked_profile() {
  // Built once and kept until the program ends, so it outlives the rig of each test.
  static const core::BrandProfile profile = [] {
    core::BrandProfile p = test::small_profile(true);
    p.discord_url = "https://discord.example/q";
    p.github_url = "https://github.example/q";
    return p;
  }();
  return profile;
}

class StatusBarTest : public ::testing::Test {
 protected:
  void draw(float width) {
    width_ = width;
    frames_.frame();
    frames_.frame();
  }
  // Shows `text` in a tooltip of its own in place of the bar and returns its glyph sizes;
  // positions would differ from a tooltip over the bar. The pointer at (110, 120) lies inside the
  // tip's area, 100 to 700 by 100 to 140. Clearing the text makes the next frame draw the bar
  // again, while the glyphs read here are still the tooltip's.
  std::vector<std::pair<float, float>> reference_tooltip(const std::string& text) {
    showing_tooltip_ = text;
    frames_.frame({{110, 120}, false});
    frames_.frame({{110, 120}, false});
    showing_tooltip_.clear();
    return testing::quad_sizes(testing::tooltip_glyphs());
  }

  test::StateRig rig{linked_profile()};
  float width_ = 1200;
  std::string showing_tooltip_;
  // Declared last because the callback reads rig, width_ and showing_tooltip_: they exist before
  // it and are destroyed after it.
  testing::KeyedFrames frames_{[this](UiContext& context) {
    if (!showing_tooltip_.empty()) {
      Ui tip(context, {{100, 100}, {700, 140}}, LayoutDirection::LeftToRight, "tip");
      show_tooltip(tip, showing_tooltip_, false);
      return;
    }
    Ui bar(context, {{0, kBarTop}, {width_, kBarTop + kBarHeight}}, LayoutDirection::LeftToRight, "status");
    show_status_bar(bar, rig.app);
  }};
};

TEST_F(StatusBarTest, ANarrowBarDropsThePlatformButKeepsTheLinks) {
  rig.app.platform_os = 2;
  rig.app.platform_arch = 0;
  rig.app.settings.last_check.reset();
  for (const float width : {1200.0F, 520.0F}) {
    SCOPED_TRACE(width);
    draw(width);
    const auto platform = frames_.widget("Installing for Linux x64");
    // 1000 merely separates the two widths tried here, 1200 and 520; it is not the width at which
    // the bar drops the text.
    EXPECT_EQ(platform.has_value(), width > 1000);
    if (platform) {
      EXPECT_NEAR(platform->rect.max.x, width, 0.5F) << "at the right edge";
    }
    for (const char* link : {"Discord", "GitHub", "Website"}) {
      EXPECT_TRUE(frames_.widget(link, WidgetKind::Link)) << link;
    }
    // Read from the right: Discord first, the check text at the left edge.
    EXPECT_GT(frames_.rect_of("Discord").min.x, frames_.rect_of("Website").max.x);
    EXPECT_NEAR(frames_.rect_of("Not checked yet").min.x, 0, 0.5F);
  }
}

TEST_F(StatusBarTest, TheLimitNoteIsShortWhenTheLongOneTakesTooMuchAndHoversTheLongOne) {
  rig.backend->now = 1'800'000'000;
  // The time at which the limit resets. 150 seconds ahead reads as "2 min" in both forms, since
  // only whole minutes count.
  rig.app.last_check_summary = rig.backend->now + 150;
  const std::string long_form = "· GitHub's hourly limit was reached; full details return in 2 min";
  const std::string short_form = "· GitHub limit hit; back in 2 min";
  draw(1600);
  EXPECT_TRUE(frames_.widget(long_form));
  EXPECT_FALSE(frames_.widget(short_form));

  draw(800);
  EXPECT_FALSE(frames_.widget(long_form));
  // Taken before reference_tooltip(), whose frames replace the bar's and leave no such widget to
  // find.
  const Rect shown = frames_.rect_of(short_form);
  const auto expected = reference_tooltip(long_form);
  // Two empty lists would compare equal, and the test would pass with no tooltip shown at all.
  ASSERT_FALSE(expected.empty());
  frames_.frame({testing::centre_of(shown), false});
  frames_.frame({testing::centre_of(shown), false});
  EXPECT_EQ(testing::quad_sizes(testing::tooltip_glyphs()), expected);
  // The check text before it keeps its room.
  EXPECT_TRUE(frames_.widget("Not checked yet"));
}

TEST_F(StatusBarTest, NoNoteOnceTheResetHasPassed) {
  rig.backend->now = 1'800'000'000;
  rig.app.last_check_summary = rig.backend->now - 1;
  draw(1600);
  for (const WidgetRecord& r : frames_.frames().widget_log().records()) {
    // Looks for a fragment of each form rather than the whole text, so a note with any number of
    // minutes is caught.
    EXPECT_EQ(r.info.label.find("GitHub limit"), std::string::npos);
    EXPECT_EQ(r.info.label.find("hourly limit"), std::string::npos);
  }
}

TEST(WrappedBidiTooltipBody, ReadsFromTheRightInArabicAndWrapsAtTheTooltipWidth) {
  for (const bool ltr : {true, false}) {
    SCOPED_TRACE(ltr);
    // "Downloads pause during the maintenance; installed apps keep working as usual throughout."
    const std::string text =
        ltr ? "A long explanation that runs on past the width of a tooltip and has to wrap over rows."
            : "\u062A\u062A\u0648\u0642\u0641 \u0627\u0644\u062A\u0646\u0632\u064A\u0644\u0627\u062A "
              "\u0623\u062B\u0646\u0627\u0621 \u0627\u0644\u0635\u064A\u0627\u0646\u0629\u060C "
              "\u0648\u062A\u0628\u0642\u0649 \u0627\u0644\u062A\u0637\u0628\u064A\u0642\u0627\u062A "
              "\u0627\u0644\u0645\u062B\u0628\u062A\u0629 \u062A\u0639\u0645\u0644 "
              "\u0643\u0627\u0644\u0645\u0639\u062A\u0627\u062F \u0637\u0648\u0627\u0644 "
              "\u0627\u0644\u0648\u0642\u062A.";
    testing::KeyedFrames frames([&](UiContext& context) {
      // Within the headless display, whose edge clips what is painted.
      Ui area(context, {{0, 0}, {780, 400}}, ltr ? LayoutDirection::LeftToRight : LayoutDirection::RightToLeft, "t");
      wrapped_bidi_tooltip_body(area, text, ltr);
    });
    frames.frame();
    frames.frame();
    const Rect label = frames.rect_of(text);
    EXPECT_LE(label.width(), kTooltipWrapWidth + 0.5F);
    EXPECT_GT(label.height(), 30) << "wrapped";
    std::vector<testing::Quad> glyphs = testing::glyph_quads(frames.draw_list());
    ASSERT_FALSE(glyphs.empty());
    // Starts beyond any real position, so the first glyph replaces both ends.
    float left = 1e9F, right = -1e9F;
    for (const auto& q : glyphs) {
      left = std::min(left, q.min.x);
      right = std::max(right, q.max.x);
    }
    if (ltr) {
      EXPECT_NEAR(left, 0, 3.0F);
    } else {
      EXPECT_NEAR(right, 780, 3.0F);
      // Rows running across the whole area would reach the right edge too, so the leftmost glyph
      // must also lie within the wrap width of it.
      EXPECT_GT(left, 780 - kTooltipWrapWidth - 1);
    }
  }
}

}  // namespace
}  // namespace qo::ui
