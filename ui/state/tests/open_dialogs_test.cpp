/*
 * Checks which state makes any_dialog_open answer true, and what open_about_modal leaves behind.
 * The first test walks a table whose callbacks arrange the app or the frame store of a rig before
 * the question is asked. The second starts from an older dialog and an older animation record,
 * makes the call once, and reads both places again.
 */
#include "ui/state/open_dialogs.h"

#include <gtest/gtest.h>

#include <functional>
#include <string_view>

#include "ui/state/hand_over.h"
#include "ui/state/tests/state_fixtures.h"

namespace qo::ui {
namespace {

TEST(AnyDialogOpen, ModalFeedAlertReviewRequestOpenAddRepositoryAndTheFirstCloseNoticeCountClosedStatesDoNot) {
  struct Case {
    std::string_view what;
    std::function<void(UiApp&, FrameContext&)> arrange;
    bool open;
  };
  const Case cases[] = {
      {"nothing", [](UiApp&, FrameContext&) {}, false},
      {"settings dialog", [](UiApp& app, FrameContext&) { app.modal = modal::Settings{}; }, true},
      {"release notes", [](UiApp& app, FrameContext&) { app.modal = modal::Notes{"foo"}; }, true},
      {"review request", [](UiApp&, FrameContext& f) { f.store().put(kReviewRequestKey, ReviewRequest{{"foo"}}); },
       true},
      {"add repository open",
       [](UiApp&, FrameContext& f) { f.store().put(kAddRepositoryKey, test::add_repository_dialog(true)); }, true},
      {"add repository closed",
       [](UiApp&, FrameContext& f) { f.store().put(kAddRepositoryKey, test::add_repository_dialog(false)); },
       false},
      {"first-close notice", [](UiApp& app, FrameContext&) { app.close_notice_showing = true; }, true},
      {"details drawer only", [](UiApp& app, FrameContext&) { app.selected_product = "foo"; }, false},
      {"unacknowledged feed alert",
       [](UiApp& app, FrameContext&) { app.feed_notices_extra.push_back(test::feed_alert("a")); }, true},
      {"acknowledged feed alert",
       [](UiApp& app, FrameContext&) {
         // The same alert as in the row above, so the answer turns on its id being in
         // dismissed_notices.
         app.feed_notices_extra.push_back(test::feed_alert("a"));
         app.settings.dismissed_notices.insert("a");
       },
       false},
      {"announcement only (the banners show it)",
       [](UiApp& app, FrameContext&) { app.feed_notices.push_back(test::feed_alert("a")); }, false},
  };
  for (const Case& c : cases) {
    // A fresh rig per row keeps the state apart: the modal set by the settings row would otherwise
    // make later rows that expect false fail.
    test::StateRig rig(test::small_profile(true));
    c.arrange(rig.app, rig.context);
    EXPECT_EQ(any_dialog_open(rig.app, rig.context), c.open) << c.what;
  }
}

TEST(OpenAboutModal, ReplacesTheOpenDialogAndRestartsTheAnimationOnTheMainPage) {
  test::StateRig rig(test::small_profile(true));
  rig.app.modal = modal::Notes{"foo"};
  // The clock is set before begin_frame because the new record must carry this frame's time, 12.5.
  // The old record differs in both fields, so neither can pass by being left alone.
  rig.input.time = 12.5;
  rig.context.begin_frame(rig.input);
  // An earlier opening that ended on the notices page.
  rig.context.store().put(kAboutAnimationKey, AboutAnimation{3, true});

  open_about_modal(rig.app, rig.context);

  ASSERT_TRUE(rig.app.modal.has_value());
  EXPECT_TRUE(std::holds_alternative<modal::About>(*rig.app.modal));
  const AboutAnimation* record = rig.context.store().find(kAboutAnimationKey);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(*record, (AboutAnimation{12.5, false}));
}

}  // namespace
}  // namespace qo::ui
