/*
 * Follows requests from the UI state to the backend: a single command, the user's check now and
 * the automatic updates. Each test prepares the rows of a StateRig, calls one of these functions
 * and compares the commands the recording backend collected, and often the log. Taking the lines
 * empties the record, so each expectation covers only the calls since the last take. The set
 * auto_update_queued outlives a call: queuing an update adds its id and version, and check_now
 * clears it.
 */
#include "ui/state/command_bridge.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/log_capture.h"
#include "ui/state/tests/state_fixtures.h"

namespace qo::ui {
namespace {

using test::asset;
using test::release;
using test::small_profile;
using test::StateRig;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
namespace command = native::backend::command;

// Every product installed at 1.0.0 with 2.0.0 published for this computer.
void offer_updates(StateRig& rig) {
  for (ProductRow& row : rig.app.products) {
    row.local_state_known = true;
    row.installed = test::installed_copy("1.0.0");
    row.latest = LatestRelease{
        release(row.product->name, "2.0.0", {asset(std::string(row.id()) + "-2.0.0-linux-x86_64.AppImage")})};
  }
}

// Keeps only install messages of the app's own target, so that a test can compare the whole list
// although other lines were logged. The prefix also leaves out a message that starts with "ui:
// uninstall".
std::vector<std::string> install_lines(const testing::LogCapture& log) {
  std::vector<std::string> out;
  for (const auto& line : log.lines()) {
    if (line.target == "kestrum_launcher_ui::app" && line.message.starts_with("ui: install"))
      out.push_back(line.message);
  }
  return out;
}

// The same row is asked for twice and only the blocked flag differs, so the flag is what holds
// back both the command and its log line. The message stays in the answer the second time and does
// not stop the install.
TEST(SendBackendCommand, DropsTheInstallOfABlockedBuildWithoutAWord) {
  StateRig rig(small_profile(true));
  testing::LogCapture log;
  ProductRow& foo = rig.row("foo");
  foo.latest = LatestRelease{release("Foo", "2.1.0", {asset("foo-2.1.0-linux-x86_64.AppImage")})};
  foo.channel_answer = ChannelAnswer{{{"Needs a newer system", "يحتاج نظامًا أحدث"}}, true};

  send_backend_command(rig.app, command::InstallOrUpdate{"foo"});
  EXPECT_THAT(rig.backend->take_lines(), IsEmpty());
  EXPECT_THAT(install_lines(log), IsEmpty());

  foo.channel_answer->blocked = false;
  send_backend_command(rig.app, command::InstallOrUpdate{"foo"});
  EXPECT_THAT(rig.backend->take_lines(), ElementsAre("InstallOrUpdate foo"));
  EXPECT_THAT(install_lines(log), ElementsAre("ui: install foo asked (installed none, channel 2.1.0)"));
}

// Covers the fallbacks of the log line: a copy without a version reads "Installed", and an id that
// has no row reads "none" for both parts yet is still sent. The uninstall reaches the backend but
// adds no install line.
TEST(SendBackendCommand, LogsEachInstallWithWhatIsInstalledAndWhatTheChannelOffers) {
  StateRig rig(small_profile(true));
  testing::LogCapture log;
  rig.row("foo").installed = test::installed_copy("2.0.0");
  rig.row("foo").latest = LatestRelease{release("Foo", "2.1.0")};
  rig.row("bar").installed = test::installed_copy(std::nullopt);

  send_backend_command(rig.app, command::InstallOrUpdate{"foo"});
  send_backend_command(rig.app, command::InstallOrUpdate{"bar"});
  send_backend_command(rig.app, command::InstallOrUpdate{"missing"});
  send_backend_command(rig.app, command::Uninstall{"foo"});
  EXPECT_THAT(rig.backend->take_lines(),
              ElementsAre("InstallOrUpdate foo", "InstallOrUpdate bar", "InstallOrUpdate missing", "Uninstall foo"));
  EXPECT_THAT(install_lines(log), ElementsAre("ui: install foo asked (installed 2.0.0, channel 2.1.0)",
                                              "ui: install bar asked (installed Installed, channel none)",
                                              "ui: install missing asked (installed none, channel none)"));
}

TEST(CheckNow, AsksForACheckAndAScanAndForgetsTheQueuedUpdates) {
  StateRig rig(small_profile(true));
  rig.app.auto_update_queued = {{"foo", "2.0.0"}};
  // A value no real clock is likely to give during the run, so finding it in last_scan_at shows
  // that the time came from the backend.
  rig.backend->now = 1'800'000'123;
  check_now(rig.app);
  EXPECT_THAT(rig.backend->take_lines(), ElementsAre("CheckForUpdates user", "ScanLocalState"));
  EXPECT_EQ(rig.app.last_scan_at, 1'800'000'123);
  EXPECT_THAT(rig.app.auto_update_queued, IsEmpty());
}

TEST(AutomaticUpdates, TheClassicDesignQueuesEachAppOnceUntilACheckNow) {
  Settings settings = test::test_settings();
  settings.auto_update = true;
  StateRig rig(small_profile(false), settings);
  offer_updates(rig);
  rig.row("bar").download_kept = true;  // a kept installer waits for the user
  // Work already under way holds baz back, which leaves foo as the only row free to be queued.
  rig.row("baz").progress = native::Verifying{};
  testing::LogCapture log;

  queue_automatic_updates(rig.app);
  EXPECT_THAT(rig.backend->take_lines(), ElementsAre("InstallOrUpdate foo"));
  EXPECT_THAT(log.messages("kestrum_launcher_ui::app", log::Level::Info),
              ElementsAre("auto-update: queuing update for foo to 2.0.0",
                          "ui: install foo asked (installed 1.0.0, channel 2.0.0)"));

  queue_automatic_updates(rig.app);
  EXPECT_THAT(rig.backend->take_lines(), IsEmpty()) << "a pair is queued once";

  check_now(rig.app);
  // Drops the check and scan commands that check_now sent itself, so the next expectation sees
  // only the queued update.
  rig.backend->take_commands();
  queue_automatic_updates(rig.app);
  EXPECT_THAT(rig.backend->take_lines(), ElementsAre("InstallOrUpdate foo")) << "a check now queues again";

  // The queue remembers pairs of id and version. Foo at 2.0.0 is in it again by now, but foo at
  // 2.1.0 is a new pair and goes out without another check now.
  rig.row("foo").latest = LatestRelease{release("Foo", "2.1.0", {asset("foo-2.1.0-linux-x86_64.AppImage")})};
  queue_automatic_updates(rig.app);
  EXPECT_THAT(rig.backend->take_lines(), ElementsAre("InstallOrUpdate foo")) << "a newer version is queued";
}

// Lifts one obstacle after another on the same rig. A call that sends nothing must not remember
// the pairs either, or baz would be held back as already queued in the last step.
TEST(AutomaticUpdates, NeedTheSettingTheLocalStatesAndAnUnblockedBuild) {
  Settings settings = test::test_settings();
  StateRig rig(small_profile(false), settings);
  offer_updates(rig);
  queue_automatic_updates(rig.app);
  EXPECT_THAT(rig.backend->take_lines(), IsEmpty()) << "automatic updates are off";

  rig.app.settings.auto_update = true;
  rig.app.local_state_supported = false;
  queue_automatic_updates(rig.app);
  EXPECT_THAT(rig.backend->take_lines(), IsEmpty()) << "no local states";

  rig.app.local_state_supported = true;
  for (ProductRow& row : rig.app.products) row.channel_answer = ChannelAnswer{{}, true};
  // Without any answer from the channel the build does not count as blocked, so baz goes out while
  // the others, blocked with an empty message, stay.
  rig.row("baz").channel_answer.reset();
  queue_automatic_updates(rig.app);
  EXPECT_THAT(rig.backend->take_lines(), ElementsAre("InstallOrUpdate baz"));
}

TEST(AutomaticUpdates, ThePageDesignQueuesOnlyTheLauncherAndNotWhileItUpdates) {
  Settings settings = test::test_settings();
  settings.auto_update = true;
  auto fake = std::make_unique<testing::RecordingBackend>();
  // Set up before the move below, after which the rig holds the backend and fake is null.
  fake->reveal = {"Show in Files", true, true};
  StateRig rig(small_profile(true), settings, std::move(fake));
  offer_updates(rig);
  rig.app.launcher_offer = release("Qorvel Launcher", "0.6.1");
  rig.app.self_update_progress = native::Downloading{10, 100};
  testing::LogCapture log;

  queue_automatic_updates(rig.app);
  EXPECT_THAT(rig.backend->take_lines(), IsEmpty()) << "apps update through the backend; the launcher is busy";

  rig.app.self_update_progress.reset();
  // The first call sends the command and records the launcher's pair; the second finds the pair
  // and sends nothing, hence a single line below.
  queue_automatic_updates(rig.app);
  queue_automatic_updates(rig.app);
  EXPECT_THAT(rig.backend->take_lines(), ElementsAre("UpdateLauncher"));
  EXPECT_THAT(log.messages("kestrum_launcher_ui::app", log::Level::Info),
              ElementsAre("auto-update: queuing launcher self-update to 0.6.1"));
  EXPECT_TRUE(rig.app.auto_update_queued.contains({"qolauncher", "0.6.1"}));

  rig.app.can_self_update = false;
  // A new version makes a new pair, so the record of 0.6.1 cannot be the reason that nothing is
  // sent.
  rig.app.launcher_offer = release("Qorvel Launcher", "0.6.2");
  queue_automatic_updates(rig.app);
  EXPECT_THAT(rig.backend->take_lines(), IsEmpty()) << "a launcher that cannot replace itself";
}

}  // namespace
}  // namespace qo::ui
