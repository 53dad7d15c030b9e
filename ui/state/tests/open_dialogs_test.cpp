#include "ui/state/open_dialogs.h"

#include <gtest/gtest.h>

#include <functional>
#include <string_view>

#include "ui/state/hand_over.h"
#include "ui/state/tests/state_fixtures.h"

namespace qo::ui {
namespace {

TEST(AnyDialogOpen, ModalFeedAlertReviewRequestAndOpenAddRepositoryCountClosedStatesDoNot) {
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
      {"details drawer only", [](UiApp& app, FrameContext&) { app.selected_product = "foo"; }, false},
      {"unacknowledged feed alert",
       [](UiApp& app, FrameContext&) { app.feed_notices_extra.push_back(test::feed_alert("a")); }, true},
      {"acknowledged feed alert",
       [](UiApp& app, FrameContext&) {
         app.feed_notices_extra.push_back(test::feed_alert("a"));
         app.settings.dismissed_notices.insert("a");
       },
       false},
      {"announcement only (the banners show it)",
       [](UiApp& app, FrameContext&) { app.feed_notices.push_back(test::feed_alert("a")); }, false},
  };
  for (const Case& c : cases) {
    test::StateRig rig(test::small_profile(true));
    c.arrange(rig.app, rig.context);
    EXPECT_EQ(any_dialog_open(rig.app, rig.context), c.open) << c.what;
  }
}

}  // namespace
}  // namespace qo::ui
