/*
 * Checks what the action row and the notice of an open app draw and send, for a single product
 * whose state the tests write by hand. Each test sets fields of Foo's row, draws a frame and then
 * reads the widget log, the commands recorded by the rig's backend, or the app's own state. Frames
 * here do not run the per-frame logic, so a click sends its command while the row stays as it was
 * until the test changes it. Widgets are found by label in the last frame, so a frame has to
 * follow each change. Reading the recorded commands empties them, so each expectation covers only
 * what came since the one before.
 */
#include "ui/shell/action_row.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <imgui.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "testing/log_capture.h"
#include "ui/i18n/languages.h"
#include "ui/i18n/tests/interface_language.h"
#include "ui/i18n/translate.h"
#include "ui/state/hand_over.h"
#include "ui/state/log_targets.h"
#include "ui/state/product_status.h"
#include "ui/state/tests/state_fixtures.h"
#include "ui/widgets/tests/keyed_frames.h"

namespace qo::ui {
namespace {

using ::testing::ElementsAre;

constexpr std::uint64_t kMiB = 1'048'576;
constexpr float kRowWidth = 400;
constexpr Rect kRowRect{{20, 100}, {20 + kRowWidth, 136}};
// Starts 24 below the row's lower edge at 136, so a widget's height on the screen tells whether it
// belongs to the row or to the notice.
constexpr Rect kNoticeRect{{20, 160}, {20 + kRowWidth, 300}};

// Foo's row and notice, drawn each frame from the rig's state as the
// catalogue would, read from the right in Arabic.
class ActionRowFrames : public ::testing::Test, protected ui::testing::KeyedFrames {
 public:
  // The base gets a callback into this object before `rig` exists, so it may run only later. The
  // body may use foo(), because members are built before it starts.
  ActionRowFrames() : KeyedFrames([this](UiContext& context) { draw(context); }) {
    ProductRow& row = foo();
    row.local_state_known = true;
    row.latest = LatestRelease{test::release("Foo", "2.1.0", {test::asset("foo-2.1.0-linux-x86_64.AppImage")})};
  }

  void draw(UiContext& context) {
    // Asked in every frame, because a test sets its language after the fixture has been built.
    const bool rtl = is_arabic_language_code(current_language().code);
    rig.context.begin_frame(rig.input);
    const ProductRow& row = foo();
    const core::ProductStatus status = product_status(row, rig.app.platform_os, rig.app.platform_arch, true);
    Ui line(context, kRowRect, rtl ? LayoutDirection::RightToLeft : LayoutDirection::LeftToRight, "row",
            CrossAlign::Center);
    action_row(line, rig.app, rig.context, row, status, true, kRowWidth);
    Ui column(context, kNoticeRect, rtl ? ColumnAlign::Right : ColumnAlign::Left, "notice");
    // Called whatever the app's state; for an app that is not open it adds no label.
    open_app_notice(column, rig.app, rig.context, row);
  }

  // The very row that draw reads, so a write through it shows in the next frame.
  ProductRow& foo() { return rig.row("foo"); }
  void click_on(std::string_view label) { click(ui::testing::centre_of(rect_of(label))); }
  void hover(std::string_view label) {
    const ImVec2 at = ui::testing::centre_of(rect_of(label));
    // The pointer rests without a press for two frames, and the tests read the hint from the
    // second.
    frame({at, false});
    frame({at, false});
  }
  // The labels of the last frame, in the order drawn.
  std::vector<std::string> labels() {
    std::vector<std::string> out;
    for (const WidgetRecord& r : frames().widget_log().records()) {
      if (r.info.kind == WidgetKind::Label) out.push_back(r.info.label);
    }
    return out;
  }

  test::StateRig rig{test::small_profile(true)};
};

TEST_F(ActionRowFrames, InstallSendsTheInstallAndTheRunningDownloadPausesOrCancels) {
  const test::InterfaceLanguage language("en");
  frame();
  ASSERT_TRUE(widget("Install", WidgetKind::Button));
  ASSERT_TRUE(widget("\u2026", WidgetKind::Button));
  click_on("Install");
  EXPECT_THAT(rig.backend->take_lines(), ElementsAre("InstallOrUpdate foo"));

  // 20 of 50 MiB gives the "40%" in the label. The state is written by hand, as no job runs behind
  // the recorded command.
  foo().progress = native::Downloading{20 * kMiB, 50 * kMiB};
  frame();
  ASSERT_TRUE(widget("Downloading 20 MB of 50 MB · 40%", WidgetKind::ProgressIndicator));
  EXPECT_FALSE(widget("\u2026")) << "no menu while a job runs";
  EXPECT_FALSE(widget("Install"));
  // Pausing leaves the progress set here untouched, so the cancel button is still there for the
  // next click. Cancelling goes out as DiscardDownload.
  click_on("Pause download");
  click_on("Cancel download");
  EXPECT_THAT(rig.backend->take_lines(), ElementsAre("PauseDownload foo", "DiscardDownload foo"));

  foo().progress = native::Installing{};
  frame();
  EXPECT_TRUE(widget("Installing…", WidgetKind::ProgressIndicator));
  EXPECT_FALSE(widget("Pause download"));
  EXPECT_FALSE(widget("Cancel"));
}

TEST_F(ActionRowFrames, AKeptDownloadResumesWithItsHintOrIsDiscarded) {
  const test::InterfaceLanguage language("en");
  foo().kept_download = native::backend::event::PartialBytes{20 * kMiB, 50 * kMiB};
  frame();
  const std::string resume = "Resume download · 40%";
  ASSERT_TRUE(widget(resume, WidgetKind::Button));
  EXPECT_FALSE(widget("20 MB of 50 MB downloaded")) << "the hint waits for the pointer";
  hover(resume);
  EXPECT_TRUE(widget("20 MB of 50 MB downloaded", WidgetKind::Label));
  // Resuming sends the same command as a fresh install. The row keeps its state after the click,
  // so the discard button can be tried next.
  click_on(resume);
  click_on("Discard download");
  EXPECT_THAT(rig.backend->take_lines(), ElementsAre("InstallOrUpdate foo", "DiscardDownload foo"));
}

TEST_F(ActionRowFrames, ARunningAppSwitchesAndItsWaitingUpdateExplainsItself) {
  const test::InterfaceLanguage language("en");
  qo::testing::LogCapture log;
  // The same version as the release on offer, so there is no update and the row offers only the
  // switch.
  foo().installed = test::installed_copy("2.1.0");
  foo().open_state = kOpenSwitchable;
  frame();
  EXPECT_THAT(labels(), ElementsAre("Foo is open"));
  click_on("Switch to it");
  EXPECT_THAT(rig.backend->take_lines(), ElementsAre("SwitchToApp foo"));
  EXPECT_THAT(log.messages(kShellLogTarget, log::Level::Info), ElementsAre("ui: switch to foo asked"));

  // Now older than 2.1.0, and with open_detail set the update has to wait until the app is closed.
  foo().installed = test::installed_copy("2.0.0");
  foo().open_detail = true;
  frame();
  const auto update = widget("Update to 2.1.0", WidgetKind::Button);
  ASSERT_TRUE(update);
  EXPECT_FALSE(update->info.enabled);
  hover("Update to 2.1.0");
  EXPECT_TRUE(widget("Close Foo to update", WidgetKind::Label)) << "the hint shows over the dimmed button";
  click_on("Update to 2.1.0");
  EXPECT_FALSE(rig.context.store().find(kReviewRequestKey)) << "a dimmed button does nothing";

  // The notice offers the switch and the download meanwhile.
  const auto notice_switch = widget("Switch to it", WidgetKind::Button);
  ASSERT_TRUE(notice_switch);
  // Its upper edge has to lie below 136, the row's lower edge. This shows that the switch has
  // moved from the row to the notice.
  EXPECT_GT(notice_switch->rect.min.y, kRowRect.max.y) << "the notice's own button, under the row";
  click_on("Switch to it");
  click_on("Download update");
  EXPECT_THAT(rig.backend->take_lines(), ElementsAre("SwitchToApp foo", "DownloadOnly foo"));
  // Unlike the recorded commands, the log is not emptied by reading, so the switch from the first
  // half is listed again.
  EXPECT_THAT(log.messages(kShellLogTarget, log::Level::Info),
              ElementsAre("ui: switch to foo asked", "ui: switch to foo asked", "ui: download foo asked while it is open"));

  // Closed, the same update is offered for review.
  foo().open_state = kNotOpen;
  frame();
  EXPECT_TRUE(labels().empty());
  ASSERT_TRUE(widget("Update to 2.1.0")->info.enabled);
  click_on("Update to 2.1.0");
  const ReviewRequest* review = rig.context.store().find(kReviewRequestKey);
  ASSERT_NE(review, nullptr);
  EXPECT_EQ(*review, (ReviewRequest{{"foo"}, false}));
  EXPECT_TRUE(rig.backend->take_lines().empty()) << "the review sends the update";
}

TEST_F(ActionRowFrames, TheMenuButtonOpensTheContextMenuWhoseItemsAct) {
  const test::InterfaceLanguage language("en");
  // This is what puts "Download again" into the menu of an app that is not installed.
  foo().download_kept = true;
  frame();
  EXPECT_TRUE(menu_entries().empty());
  click_on("\u2026");
  EXPECT_THAT(menu_entries(), ElementsAre("Release notes", "Download again", "Product page", "Hide App"));
  const Rect first = rect_of("Release notes");
  EXPECT_GE(first.width(), 200) << "the popup is at least 200 wide";
  EXPECT_GE(first.min.y, rect_of("\u2026").max.y) << "it hangs under its button";

  click_on("Download again");
  // The order matters: the kept file is discarded first, so that the install after it fetches a
  // new one.
  EXPECT_THAT(rig.backend->take_lines(), ElementsAre("DiscardDownload foo", "InstallOrUpdate foo"));
  EXPECT_TRUE(menu_entries().empty()) << "choosing closes the menu";

  foo().download_kept = false;
  // With an installed copy the menu gains the entries that act on it, and the test names them all
  // in order, so a new or moved entry fails here.
  foo().installed = test::installed_copy("2.1.0");
  frame();
  click_on("\u2026");
  EXPECT_THAT(menu_entries(), ElementsAre("Release notes", "Open", "Show in Files", "Reinstall",
                                          "Roll back to previous version", "Uninstall…", "Product page", "Hide App"));
  click_on("Uninstall…");
  EXPECT_EQ(rig.app.modal, Modal{modal::Uninstall{"foo"}});
  // The uninstall request is still in app.modal, but these frames draw no dialogs, so nothing
  // covers the row and the menu opens again.
  click_on("\u2026");
  click_on("Release notes");
  EXPECT_EQ(rig.app.modal, Modal{modal::Notes{"foo"}});
  click_on("\u2026");
  click_on("Show in Files");
  EXPECT_THAT(rig.backend->take_lines(), ElementsAre("RevealApp foo"));
  click_on("\u2026");
  click_on("Hide App");
  // Hiding is kept in the settings under the app's id. The row is still drawn here, so the menu
  // can be opened once more to see the entry turned round.
  EXPECT_TRUE(rig.app.settings.hidden.contains("foo"));
  click_on("\u2026");
  EXPECT_THAT(menu_entries(), ::testing::Contains("Unhide App"));
}

TEST_F(ActionRowFrames, ArabicRowsRunFromTheRight) {
  const test::InterfaceLanguage language("ar");
  foo().installed = test::installed_copy("2.0.0");
  foo().open_state = kOpenSwitchable;
  foo().open_detail = true;
  frame();
  // The labels are built through the same translation calls, so the test checks places and does
  // not depend on the Arabic wording.
  const std::string update = fill_placeholders(translate("Update to {v}"), {{"v", "2.1.0"}});
  const Rect button = rect_of(update);
  const Rect more = rect_of("\u2026");
  // The right edge is 20 + 400 = 420, for the row and for the notice alike.
  EXPECT_FLOAT_EQ(button.max.x, kRowRect.max.x) << "the main button stands at the right edge";
  EXPECT_LT(more.max.x, button.min.x) << "and the menu button at its left";

  const std::string open = fill_placeholders(translate("{name} is open"), {{"name", "Foo"}});
  const Rect text = rect_of(open);
  const Rect switch_button = rect_of(std::string(translate("Switch to it")));
  EXPECT_FLOAT_EQ(text.max.x, kNoticeRect.max.x) << "the notice starts at the right";
  EXPECT_LT(switch_button.max.x, text.min.x) << "its button follows at the left";
  const Rect download = rect_of(std::string(translate("Download update")));
  EXPECT_FLOAT_EQ(download.max.x, kNoticeRect.max.x);

  click_on("\u2026");
  // The popup is as wide as its entry plus the window padding on both sides. That sum, taken from
  // the button's right edge, gives the left edge it would otherwise have, and the assertion first
  // makes sure that this is below 0.
  const Rect entry = rect_of(std::string(translate("Release notes")));
  // The button stands too near the window's left edge for the popup to hang
  // from its right edge, so it hangs from its left edge, inside the window.
  ASSERT_LT(more.max.x - entry.width() - 2 * ImGui::GetStyle().WindowPadding.x, 0);
  // The entry begins one padding inside the popup, so taking that off gives the popup's own left
  // edge; one pixel is allowed for rounding.
  EXPECT_NEAR(entry.min.x - ImGui::GetStyle().WindowPadding.x, more.min.x, 1.0F)
      << "the popup flips to its button's left edge";
}

}  // namespace
}  // namespace qo::ui
