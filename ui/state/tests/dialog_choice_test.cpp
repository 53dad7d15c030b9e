/*
 * Pins down what the dialogs decide apart from drawing: their ids, the notice to show, the
 * uninstall sentence, when a cache report is due, their widths and the version text. Each test
 * passes plain values to functions and compares the result, with no window or backend, so the
 * tests share no state and can run in any order.
 */
#include "ui/state/dialog_choice.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace qo::ui {
namespace {

using native::install::CopyKind;
using native::install::InstalledCopy;

core::FeedNotice alert(std::string key, std::string title, std::string body = {},
                       std::optional<std::string> link = std::nullopt) {
  core::FeedNotice n;
  n.key = std::move(key);
  n.title = std::move(title);
  n.body = std::move(body);
  n.link = std::move(link);
  return n;
}

// An id is the kind, a colon and the subject. A dialog without a subject keeps the colon, as in
// "settings:", and a launcher update uses the offer's tag, so another offer gets another id.
TEST(DialogId, EachKindAndProductHasItsOwn) {
  EXPECT_EQ(modal_dialog_id(modal::Notes{"foo"}), "notes:foo");
  EXPECT_NE(modal_dialog_id(modal::Notes{"foo"}), modal_dialog_id(modal::Notes{"bar"}));
  EXPECT_NE(modal_dialog_id(modal::Uninstall{"foo"}), modal_dialog_id(modal::Uninstall{"bar"}));
  EXPECT_NE(modal_dialog_id(modal::Notes{"foo"}), modal_dialog_id(modal::Uninstall{"foo"}));
  EXPECT_EQ(modal_dialog_id(modal::Settings{}), "settings:");
  EXPECT_EQ(modal_dialog_id(modal::About{}), "qorvel-about:");
  core::Release offer;
  offer.tag = "qolauncher-v0.6.0";
  EXPECT_EQ(modal_dialog_id(modal::LauncherUpdate{offer}), "launcher-update:qolauncher-v0.6.0");
  // A pair is never read as another pair.
  EXPECT_NE(dialog_id("notes", "x"), dialog_id("note", "sx"));
  EXPECT_NE(dialog_id("notice", "a"), modal_dialog_id(modal::Notes{"a"}));
}

// The order of the list decides which notice comes next. The result is null once all are
// acknowledged and also for an empty list, so a caller has to test it before use.
TEST(FeedNoticeChoice, TheFirstNotAcknowledgedInListOrder) {
  const std::vector<core::FeedNotice> alerts = {
      alert("first", "First", "One"),
      alert("second", "Second", "Two", "https://example.org/two"),
  };
  const core::FeedNotice* shown = first_unacknowledged_notice(alerts, {});
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(shown->key, "first");
  // The first acknowledged in an earlier run: only the second shows.
  shown = first_unacknowledged_notice(alerts, {"first"});
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(shown->key, "second");
  EXPECT_EQ(first_unacknowledged_notice(alerts, {"first", "second"}), nullptr);
  EXPECT_EQ(first_unacknowledged_notice({}, {}), nullptr);
  // Keys of other notices change nothing.
  EXPECT_EQ(first_unacknowledged_notice(alerts, {"other"})->key, "first");
}

TEST(FeedNoticeChoice, CloneCopiesEveryField) {
  core::FeedNotice notice = alert("k", "T", "B", "https://e.org");
  // The helper leaves this field alone; a value here lets the comparison notice a copy that drops
  // it.
  notice.created_at = 5;
  EXPECT_EQ(clone_feed_notice(notice), notice);
}

TEST(UninstallSentence, ByHowTheProductIsInstalled) {
  const std::string_view package =
      "Your system's package manager will remove it, and may ask for your password. Your documents and settings "
      "stay.";
  const std::string_view plain = "The app will be removed. Your documents and settings stay.";
  struct Case {
    std::optional<CopyKind> kind;
    std::string_view sentence;
  };
  // The three Linux package kinds share a sentence, and macOS and Windows have their own. The
  // remaining kinds get the plain one, as does a product with no installed copy, the nullopt case.
  const Case cases[] = {
      {CopyKind::DebianPackage, package},
      {CopyKind::RpmPackage, package},
      {CopyKind::PacmanPackage, package},
      {CopyKind::MacApplication, "The app will be moved to the Trash. Your documents and settings stay."},
      {CopyKind::WindowsInstaller,
       "Windows will remove it like any installed program. Your documents and settings stay."},
      {CopyKind::Recorded, plain},
      {CopyKind::FlatpakApp, plain},
      {CopyKind::AppImage, plain},
      {CopyKind::SystemBinary, plain},
      {std::nullopt, plain},
  };
  for (const Case& c : cases) {
    std::optional<InstalledCopy> installed;
    if (c.kind) installed = InstalledCopy{.kind = *c.kind};
    EXPECT_EQ(uninstall_sentence(installed), c.sentence) << (c.kind ? static_cast<int>(*c.kind) : -1);
  }
}

// The limit is exclusive: a report received at 10 is still good at 15, exactly five seconds later,
// and due at 15.01.
TEST(DownloadCacheReportDue, NoneKeptOrStoredMoreThanFiveSecondsBefore) {
  EXPECT_TRUE(download_cache_report_due(nullptr, 0));
  const DownloadCacheReport kept{.info = {}, .received_at = 10};
  EXPECT_FALSE(download_cache_report_due(&kept, 10));
  EXPECT_FALSE(download_cache_report_due(&kept, 15));
  EXPECT_TRUE(download_cache_report_due(&kept, 15.01));
}

// The expected widths are the window's width less 80, capped for each dialog and never below 0.
// For the notice, 400 gives 320, 800 gives 720 and is capped at 440, and 50 would give -30 and
// becomes 0. The flag of the settings dialog moves its cap from 520 to 560.
TEST(DialogWidths, FromTheWindowsWidth) {
  EXPECT_EQ(launcher_update_dialog_width(500), 420);
  EXPECT_EQ(launcher_update_dialog_width(560), 480);
  EXPECT_EQ(launcher_update_dialog_width(900), 480);
  EXPECT_EQ(notice_dialog_width(400), 320);
  EXPECT_EQ(notice_dialog_width(800), 440);
  EXPECT_EQ(notice_dialog_width(50), 0);
  EXPECT_EQ(notes_dialog_width(500), 420);
  EXPECT_EQ(notes_dialog_width(1000), 560);
  EXPECT_EQ(settings_dialog_width(1000, true), 560);
  EXPECT_EQ(settings_dialog_width(1000, false), 520);
  EXPECT_EQ(settings_dialog_width(60, true), 0);
  EXPECT_EQ(about_dialog_width(1000), 580);
}

// The text is written out, so it has to change together with the version the build reports.
TEST(RunningLauncherVersion, TheBuildsDisplayForm) { EXPECT_EQ(running_launcher_version(), "0.5.0 r3"); }

}  // namespace
}  // namespace qo::ui
