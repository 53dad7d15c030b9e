/*
 * Drives sync_tray, the once-a-frame step that turns pending show requests, tray commands and quit
 * requests into an ordered list of window actions. Input is queued first, through channels or
 * flags on the launcher state, then one call is made and its return value, the calls recorded by
 * the fake interface and the log lines are compared. Many tests call it a second time to show that
 * input is consumed, or that an unchanged state costs no menu rebuild. The fixture puts a real
 * tray icon on a private session bus and reads the menu back as a desktop host would, so those
 * checks cover what is published as well as launcher state.
 */
#include "apps/kestrum-launcher/tray_sync.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "apps/kestrum-launcher/drawing_context.h"
#include "apps/kestrum-launcher/tests/desktop_services_support.h"
#include "apps/kestrum-launcher/tests/launcher_app_support.h"
#include "core/catalog.h"
#include "testing/fake_tray_watcher.h"
#include "testing/session_bus.h"

namespace qo::launcher {
namespace {

using namespace std::chrono_literals;
using native::backend::ShowRequest;
using test::RecordedLauncher;
using Action = WindowAction;

// The receiving end is dropped when this function returns, so no test reads the delays the context
// sends. The tests look at actions, calls and logs instead.
std::shared_ptr<DrawingContext> headless_context() {
  auto [sender, receiver] = make_channel<DrawingContext::Delay>();
  return DrawingContext::create_headless(std::move(sender));
}

std::size_t count_of(const std::vector<std::string>& calls, const std::string& call) {
  return static_cast<std::size_t>(std::ranges::count(calls, call));
}

// Requests queued before one frame collapse into at most one action. MakeWay outweighs Show, but
// only an idle launcher quits for it: {Show, MakeWay} while idle gives Quit, whereas two MakeWay
// while busy give a single Show.
TEST(SyncTray, ShowRequestsOfOneFrameGiveOneAction) {
  struct Case {
    const char* name;
    std::vector<ShowRequest> requests;
    bool idle;
    std::vector<Action> expected;
  };
  const std::vector<Case> cases = {
      {"none", {}, true, {}},
      {"three shows", {ShowRequest::Show, ShowRequest::Show, ShowRequest::Show}, true, {Action::Show}},
      {"make way while idle", {ShowRequest::Show, ShowRequest::MakeWay}, true, {Action::Quit}},
      {"make way while busy", {ShowRequest::MakeWay, ShowRequest::MakeWay}, false, {Action::Show}},
  };
  auto context = headless_context();
  for (const Case& c : cases) {
    RecordedLauncher launcher;
    launcher.ui->idle = c.idle;
    for (ShowRequest r : c.requests) ASSERT_TRUE(launcher.show_channel.sender.send(r));
    EXPECT_EQ(sync_tray(launcher.state, *context), c.expected) << c.name;
    // The frame logic has to be the first recorded call, ahead of any tray work, even when no
    // request was queued.
    EXPECT_EQ(launcher.ui->calls.front(), "update_ui_state") << "the frame logic runs first: " << c.name;
    // Nothing was sent since the previous call, so an action here would mean that a request stayed
    // in the channel and would be repeated every frame.
    EXPECT_EQ(sync_tray(launcher.state, *context), std::vector<Action>{}) << "taken once: " << c.name;
  }
}

TEST(SyncTray, WithoutATrayAQuitAskedInTheWindowStillQuitsOnce) {
  core::install_brand_profile(core::BUILTIN_BRAND_PROFILE);
  testing::LogCapture logs;
  RecordedLauncher launcher;
  auto context = headless_context();
  // The quit is asked before the show request is sent, yet Show comes first in the result. The
  // order of actions is fixed by sync_tray, not by the order in which things were asked.
  launcher.state.platform.request_quit();
  ASSERT_TRUE(launcher.show_channel.sender.send(ShowRequest::Show));
  EXPECT_EQ(sync_tray(launcher.state, *context), (std::vector<Action>{Action::Show, Action::Quit}));
  EXPECT_EQ(logs.messages("QorvelLauncher", log::Level::Info), std::vector<std::string>{"quit asked in the window"});
  // Handling the quit also clears the flag. If it stayed set, the next call would return Quit
  // again.
  EXPECT_FALSE(launcher.state.platform.quit_requested());
  EXPECT_EQ(sync_tray(launcher.state, *context), std::vector<Action>{});
  EXPECT_EQ(count_of(launcher.ui->calls, "tray_menu_model"), 0U) << "no tray: no menu work";
}

// A launcher with a real tray on a private bus, seen by gdbus as a host.
class SyncTrayThreads : public ::testing::Test {
 protected:
  // The bus and the watcher are members, so they already run when build_tray looks for a host. The
  // assertions stop a test early, because the helpers below dereference the tray without checking
  // it.
  void SetUp() override {
    core::install_brand_profile(core::BUILTIN_BRAND_PROFILE);
    build_tray(launcher_.state, std::nullopt, launcher_.wake.cell);
    ASSERT_TRUE(launcher_.state.tray.has_value());
    ASSERT_TRUE(launcher_.state.platform.has_tray());
    // The test sends the tray's commands itself.
    auto [sender, receiver] = make_channel<TrayCommand>();
    // Replacing the receiver makes commands_ the source that sync_tray reads, so tests control
    // exactly which commands arrive and in what order.
    commands_ = std::move(sender);
    launcher_.state.tray->commands = std::move(receiver);
  }

  std::string bus_name() const { return launcher_.state.tray->icon->bus_name(); }

  // The menu once hosts see `label` in it.
  std::vector<test::ShownEntry> menu_with(const std::string& label) {
    // If the label does not appear before the polling ends, the last menu read is returned without
    // it. Callers therefore still check find_entry for null before using the entry.
    std::vector<test::ShownEntry> menu;
    testing::eventually([&] {
      menu = test::shown_menu(bus_name());
      return test::find_entry(menu, label) != nullptr;
    });
    return menu;
  }

  // Counts Info lines of the tray target, one for each successful rebuild. A failed build logs at
  // Warn and is not counted.
  std::size_t rebuilds() const { return logs_.messages("QorvelLauncher::tray", log::Level::Info).size(); }

  // Member order matters: C++ destroys members in reverse, so the launcher and its tray icon go
  // before the log capture, the watcher and finally the bus they depend on.
  qo::testing::SessionBus bus_;
  qo::testing::FakeTrayWatcher watcher_;
  testing::LogCapture logs_;
  RecordedLauncher launcher_;
  Sender<TrayCommand> commands_;
  std::shared_ptr<DrawingContext> context_ = headless_context();
};

TEST_F(SyncTrayThreads, CommandsAreHandledInTheirOrder) {
  using Kind = TrayCommand::Kind;
  for (TrayCommand command : std::vector<TrayCommand>{{Kind::ToggleWindow, ""},
                                                      {Kind::OpenApp, "qostudio"},
                                                      {Kind::RemoveApp, "qonotes"},
                                                      {Kind::CheckForUpdates, ""},
                                                      {Kind::UpdateApp, "qostudio"},
                                                      {Kind::UpdateAll, ""},
                                                      {Kind::ShowWindow, ""}}) {
    commands_.try_send(command);
  }
  launcher_.ui->take_calls();
  // Seven commands give three window actions, while five of them reach a handler in the interface.
  // The two lists overlap: one of those five also brings the window up.
  EXPECT_EQ(sync_tray(launcher_.state, *context_), (std::vector<Action>{Action::Toggle, Action::Show, Action::Show}));
  std::vector<std::string> handlers;
  for (const auto& call : launcher_.ui->calls) {
    // tray_menu_model shares the prefix but is the query for menu contents, not the handler of a
    // command, so it is left out. check_now lacks the prefix and is picked up separately, which
    // keeps its place in the order.
    if (call.starts_with("tray_") && call != "tray_menu_model") handlers.push_back(call);
    if (call == "check_now") handlers.push_back(call);
  }
  EXPECT_EQ(handlers, (std::vector<std::string>{"tray_open qostudio", "tray_remove qonotes", "check_now",
                                                "tray_update qostudio", "tray_update_all"}));
  EXPECT_EQ(logs_.messages("QorvelLauncher", log::Level::Info), std::vector<std::string>{"tray: check for updates"});
}

TEST_F(SyncTrayThreads, ExitCompletelyAndAQuitAskedInTheWindowGiveTwoQuitsInOrder) {
  // The menu's event handler normally sets this flag when the exit entry is clicked. The command
  // is sent directly here, so the flag is raised by hand to see it go back to 0.
  launcher_.wake.cell->tray_quit_pending = 1;
  commands_.try_send({TrayCommand::Kind::ExitCompletely, ""});
  launcher_.state.platform.request_quit();
  // Unlike show requests, quits from different sources are not merged: the tray command gives the
  // first and the window's request the second.
  EXPECT_EQ(sync_tray(launcher_.state, *context_), (std::vector<Action>{Action::Quit, Action::Quit}));
  EXPECT_EQ(launcher_.wake.cell->tray_quit_pending.load(), 0) << "the tray-quit watchdog stands down";
}

// The rebuild count is followed through the whole test: 1 after the first sync, still 1 after two
// unchanged ones, 2 with an app update, 3 with the launcher's own update and 4 after the language
// change.
TEST_F(SyncTrayThreads, TheMenuIsRebuiltOnlyWhenWhatItShowsChanged) {
  EXPECT_EQ(sync_tray(launcher_.state, *context_), std::vector<Action>{});
  EXPECT_EQ(logs_.messages("QorvelLauncher::tray", log::Level::Info),
            std::vector<std::string>{"tray menu rebuilt: 0 installed apps, 0 updates"});
  EXPECT_EQ(launcher_.state.tray->tool_tip, "Qorvel Launcher");
  auto menu = menu_with("Update all (0)");
  ASSERT_NE(test::find_entry(menu, "Update all (0)"), nullptr);
  // With nothing to update the entry is still shown, but greyed out.
  EXPECT_FALSE(test::find_entry(menu, "Update all (0)")->enabled);

  sync_tray(launcher_.state, *context_);
  sync_tray(launcher_.state, *context_);
  EXPECT_EQ(rebuilds(), 1U) << "an unchanged snapshot rebuilds nothing";

  // One update: the singular tool tip and an enabled "Update all (1)".
  launcher_.ui->updatable_ids = {"qostudio"};
  sync_tray(launcher_.state, *context_);
  EXPECT_EQ(rebuilds(), 2U);
  EXPECT_EQ(logs_.messages("QorvelLauncher::tray", log::Level::Info).back(),
            "tray menu rebuilt: 0 installed apps, 1 updates");
  EXPECT_EQ(launcher_.state.tray->tool_tip, "Qorvel Launcher \u00b7 1 update available");
  menu = menu_with("Update all (1)");
  ASSERT_NE(test::find_entry(menu, "Update all (1)"), nullptr);
  EXPECT_TRUE(test::find_entry(menu, "Update all (1)")->enabled);
  // The field checked above is the launcher's own copy. This asks the icon over the bus, to prove
  // that the new text was published too.
  const std::string tool_tip = test::gdbus_call(bus_name(), TrayService::kItemPath, "org.freedesktop.DBus.Properties.Get",
                                                {"org.kde.StatusNotifierItem", "ToolTip"});
  EXPECT_NE(tool_tip.find("Qorvel Launcher \u00b7 1 update available"), std::string::npos) << tool_tip;

  // The launcher's own update counts as one more.
  launcher_.ui->launcher_update_startable = true;
  sync_tray(launcher_.state, *context_);
  EXPECT_EQ(launcher_.state.tray->tool_tip, "Qorvel Launcher \u00b7 2 updates available");

  // A language change alone rebuilds, with the translated labels.
  launcher_.ui->language = 1;
  launcher_.ui->translations = {{"Check for updates", "Check now (ru)"}};
  // Drops the calls recorded so far, so that the format_plural count below covers only the sync
  // after the language change.
  launcher_.ui->take_calls();
  sync_tray(launcher_.state, *context_);
  EXPECT_EQ(rebuilds(), 4U);
  EXPECT_EQ(launcher_.state.tray->snapshot->language, "ru");
  EXPECT_NE(test::find_entry(menu_with("Check now (ru)"), "Check now (ru)"), nullptr);
  EXPECT_EQ(count_of(launcher_.ui->calls, "format_plural 1 2"), 1U) << "the tool tip in the new language";
}

TEST_F(SyncTrayThreads, TheMenuTakesTheDirectionOfTheInterfaceLanguage) {
  auto direction = [&] {
    // gdbus prints the reply as a tuple holding a variant, followed by a newline, which is why the
    // expected strings look like (<'rtl'>,) with a line end.
    return test::gdbus_call(bus_name(), TrayService::kMenuPath, "org.freedesktop.DBus.Properties.Get",
                            {"com.canonical.dbusmenu", "TextDirection"});
  };
  struct Step {
    std::size_t language;
    const char* shown;
  };
  // English, Arabic (the last code), Japanese, then Arabic again.
  for (const Step& step : {Step{0, "(<'ltr'>,)\n"}, Step{11, "(<'rtl'>,)\n"}, Step{10, "(<'ltr'>,)\n"},
                           Step{11, "(<'rtl'>,)\n"}}) {
    launcher_.ui->language = step.language;
    sync_tray(launcher_.state, *context_);
    // Polled, since a host may see the new direction a little after sync_tray returns.
    EXPECT_TRUE(testing::eventually([&] { return direction() == step.shown; }))
        << language_code(step.language) << ": " << direction();
  }
}

TEST_F(SyncTrayThreads, AMenuThatCannotBeBuiltIsLoggedAndTriedOnlyAfterAChange) {
  // Publishes a good menu first, so there is an old one to keep when the next build fails.
  sync_tray(launcher_.state, *context_);
  ui::TrayAppEntry broken;
  broken.id = "qostudio";
  // The explicit length of 7 keeps the NUL: six letters plus the terminator. Built from the
  // literal alone, the string would end at "Studio" and the build would succeed.
  broken.name = std::string("Studio\0", 7);  // no D-Bus label can hold a NUL
  broken.version = "1.0";
  launcher_.ui->tray_entries = {broken};
  sync_tray(launcher_.state, *context_);
  // The entries are the same as in the failed attempt, so this call must not try again. A retry
  // would show as a second warning, and in use as one every frame.
  sync_tray(launcher_.state, *context_);
  const auto warnings = logs_.messages("QorvelLauncher::tray", log::Level::Warn);
  ASSERT_EQ(warnings.size(), 1U);
  EXPECT_TRUE(warnings[0].starts_with("tray menu not rebuilt: ")) << warnings[0];
  EXPECT_NE(test::find_entry(test::shown_menu(bus_name()), "Update all (0)"), nullptr) << "the old menu stays";
}

TEST(SyncTrayNoHostThreads, WithoutATrayHostShowAndQuitAreStillHandled) {
  core::install_brand_profile(core::BUILTIN_BRAND_PROFILE);
  qo::testing::SessionBus bus;  // no watcher on it
  testing::LogCapture logs;
  RecordedLauncher launcher;
  build_tray(launcher.state, std::nullopt, launcher.wake.cell);
  // The attempt is recorded even though it failed, which keeps "tried without success" apart from
  // "not tried yet" while the tray itself stays empty.
  EXPECT_TRUE(launcher.state.tray_attempted);
  EXPECT_FALSE(launcher.state.tray.has_value());
  EXPECT_FALSE(launcher.state.platform.has_tray());
  const auto warnings = logs.messages("QorvelLauncher", log::Level::Warn);
  ASSERT_EQ(warnings.size(), 1U);
  EXPECT_TRUE(warnings[0].starts_with("no tray icon: ")) << warnings[0];

  auto context = headless_context();
  ASSERT_TRUE(launcher.show_channel.sender.send(ShowRequest::Show));
  launcher.state.platform.request_quit();
  EXPECT_EQ(sync_tray(launcher.state, *context), (std::vector<Action>{Action::Show, Action::Quit}));
}

TEST(BuildTrayThreads, StoredSettingsReplaceTheInterfacesOnes) {
  core::install_brand_profile(core::BUILTIN_BRAND_PROFILE);
  qo::testing::SessionBus bus;
  RecordedLauncher launcher;
  ui::Settings stored = ui::default_settings();
  stored.close_to_tray = false;
  stored.language = "de";
  build_tray(launcher.state, stored, launcher.wake.cell);
  EXPECT_EQ(launcher.settings, stored);
  // The launcher must hold the very cell it was given, since the tray's quit flag is set and
  // cleared through it.
  EXPECT_EQ(launcher.state.tray_cell, launcher.wake.cell);
}

}  // namespace
}  // namespace qo::launcher
