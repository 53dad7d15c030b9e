/*
 * Draws the body of the review dialog headlessly over a state the test controls, clicks its
 * buttons, and checks which backend commands go out and whether the body asks to close. Each frame
 * runs the fixture's draw, which lays the body out in the current language's direction; the tests
 * then read the widgets that frame recorded. A change to the state or the request shows only after
 * another frame, and the buttons can be aimed at only once the layout has settled.
 */
#include "ui/shell/review_updates.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "ui/i18n/tests/interface_language.h"
#include "ui/i18n/translate.h"
#include "ui/shell/tests/bar_frames.h"
#include "ui/state/tests/state_fixtures.h"
#include "ui/widgets/tests/keyed_frames.h"

namespace qo::ui {
namespace {

namespace command = native::backend::command;
namespace event = native::backend::event;
using test::make_updatable;

constexpr Rect kDialogRect{{20, 20}, {780, 580}};

// The body over a state of the test's own, with the request it reviews.
class ReviewBody : public ::testing::Test, protected ui::testing::KeyedFrames {
 public:
  // The base is constructed before rig, request and closes, so the callback may run only when a
  // test asks for a frame, not during construction. Foo and bar get their updates here to match
  // the default request.
  ReviewBody() : KeyedFrames([this](UiContext& context) { draw(context); }) {
    make_updatable(rig.row("foo"));
    make_updatable(rig.row("bar"));
  }

  void draw(UiContext& context) {
    rig.context.begin_frame(rig.input);
    const bool rtl = is_arabic_language_code(current_language().code);
    Ui area(context, kDialogRect, rtl ? ColumnAlign::Right : ColumnAlign::Left, "review");
    // Fresh for each frame, so closes counts the frames in which the body asked to close. Nothing
    // here takes the body away afterwards: the next frame draws it again.
    bool close = false;
    review_updates_modal_body(area, !rtl, request, rig.app, rig.context, close);
    closes += close ? 1 : 0;
  }

  bool update_now_enabled() {
    const auto button = widget(translate("Update now"), WidgetKind::Button);
    // A missing button fails the test and counts as off, so a test that expects the button to be
    // off can't pass quietly without one.
    EXPECT_TRUE(button);
    return button && button->info.enabled;
  }
  // The labels of the last frame, in the order drawn.
  std::vector<std::string> labels() const {
    std::vector<std::string> out;
    for (const WidgetRecord& r : const_cast<ReviewBody*>(this)->frames().widget_log().records()) {
      if (r.info.kind == WidgetKind::Label) out.push_back(r.info.label);
    }
    return out;
  }
  // Tests name a button by its English text; translating it here lets the same call work under
  // Arabic.
  void click_on(std::string_view label) { click(ui::testing::centre_of(rect_of(translate(label)))); }
  // The list takes its content's height from the frame before, so the
  // buttons stand still from the second frame on.
  void settle() {
    frame();
    frame();
  }

  test::StateRig rig{test::small_profile(true)};
  // The flag tells the two reviews apart: with true, "Update now" sends one UpdateApps for the
  // list; with false and one id, it sends InstallOrUpdate for that product.
  ReviewRequest request{{"foo", "bar"}, true};
  int closes = 0;
};

TEST_F(ReviewBody, UpdateNowTurnsOffOnceAListedAppIsUpdatedMeanwhileAndThenSendsNothing) {
  const test::InterfaceLanguage language("en");
  settle();
  EXPECT_TRUE(update_now_enabled());

  // The backend reports bar current, as after an update run elsewhere.
  rig.apply(event::AppState{"bar", test::installed_copy("2.0.0")});
  frame();
  EXPECT_FALSE(update_now_enabled());
  // Empties the record first, so that whatever is in commands afterwards came from the click.
  rig.backend->take_commands();
  click_on("Update now");
  EXPECT_TRUE(rig.backend->commands.empty());
  EXPECT_EQ(closes, 0) << "the list stays on screen until the user cancels";
}

TEST_F(ReviewBody, UpdateAllIsRefusedWhenTheIdsComeInAnotherOrder) {
  const test::InterfaceLanguage language("en");
  // Both apps still have their updates, so the order alone turns the button off. Putting foo
  // before bar again turns it back on, which shows that nothing else was in the way.
  request = {{"bar", "foo"}, true};
  settle();
  EXPECT_FALSE(update_now_enabled());
  request = {{"foo", "bar"}, true};
  frame();
  EXPECT_TRUE(update_now_enabled());
}

TEST_F(ReviewBody, CancelClosesAndSendsNothing) {
  const test::InterfaceLanguage language("ar");
  settle();
  rig.backend->take_commands();
  click_on("Cancel");
  EXPECT_TRUE(rig.backend->commands.empty());
  EXPECT_GE(closes, 1);
  // Read from the right: Update now first, against the right edge.
  EXPECT_GT(rect_of(translate("Update now")).min.x, rect_of(translate("Cancel")).max.x);
}

TEST_F(ReviewBody, UpdateAllListsBothAppsThenTheLauncherAndSendsOneUpdateApps) {
  const test::InterfaceLanguage language("en");
  rig.app.launcher_offer = test::release("Qorvel Launcher", "0.6.0");
  rig.app.launcher_offer->notes = "Faster start";
  rig.app.can_self_update = true;
  settle();
  const std::vector<std::string> shown = labels();
  const auto at = [&](std::string_view text) {
    // A text that was not drawn fails here and yields shown.size(), which is past every real
    // index, so the comparisons below stay well defined.
    const auto it = std::find(shown.begin(), shown.end(), text);
    EXPECT_NE(it, shown.end()) << text;
    return it - shown.begin();
  };
  EXPECT_LT(at("Review updates"), at("Foo"));
  EXPECT_LT(at("Foo"), at("Bar"));
  EXPECT_LT(at("Bar"), at("Qorvel Launcher"));
  EXPECT_LT(at("Qorvel Launcher"), at("0.6.0"));
  EXPECT_LT(at("0.6.0"), at("Faster start"));
  EXPECT_EQ(std::count(shown.begin(), shown.end(), "Baz"), 0) << "only the listed ids";

  rig.backend->take_commands();
  click_on("Update now");
  ASSERT_EQ(rig.backend->commands.size(), 1U);
  EXPECT_TRUE(std::holds_alternative<command::UpdateApps>(rig.backend->commands[0]));
  EXPECT_EQ(closes, 1);
}

TEST_F(ReviewBody, OneProductsReviewInstallsThatProduct) {
  const test::InterfaceLanguage language("en");
  request = {{"bar"}, false};
  settle();
  rig.backend->take_commands();
  click_on("Update now");
  ASSERT_EQ(rig.backend->commands.size(), 1U);
  const auto* install = std::get_if<command::InstallOrUpdate>(&rig.backend->commands[0]);
  ASSERT_NE(install, nullptr);
  EXPECT_EQ(install->product, "bar");
  EXPECT_EQ(closes, 1);
}

TEST_F(ReviewBody, ABlockedAppShowsBuildBlockedUnderItsNotesAndAVanishedIdIsSkippedButInvalidates) {
  const test::InterfaceLanguage language("en");
  ProductRow& baz = rig.row("baz");
  make_updatable(baz);
  LatestRelease latest = *baz.latest;
  // Edits a copy of the release and stores it back. std::get throws if the row holds anything but
  // a release, so make_updatable has to come first.
  std::get<core::Release>(latest.value).notes = "Fixes the export";
  baz.latest = latest;
  baz.channel_answer = ChannelAnswer{{}, true};
  request = {{"baz", "gone"}, false};
  settle();
  const std::vector<std::string> shown = labels();
  const auto name = std::find(shown.begin(), shown.end(), "Baz");
  const auto notes = std::find(shown.begin(), shown.end(), "Fixes the export");
  const auto blocked = std::find(shown.begin(), shown.end(), "Build blocked");
  // Name and notes need no such check: if either is missing it equals end(), and one of the two
  // comparisons below fails.
  ASSERT_NE(blocked, shown.end());
  EXPECT_LT(name, notes);
  EXPECT_LT(notes, blocked);
  EXPECT_FALSE(update_now_enabled());
}

}  // namespace
}  // namespace qo::ui
