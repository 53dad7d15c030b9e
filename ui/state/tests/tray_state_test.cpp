/*
 * Checks what the tray menu lists and what its update, open, remove and update-all actions do.
 * Each test puts rows of a StateRig into a state with offer() and hold_open(), calls one tray
 * function, and compares the entries, the commands the recording backend received and the lines
 * logged. The state can change between building the menu and a click, so the actions are tested
 * against the rows as they stand at the call. Removal sends no command but opens a confirmation
 * dialog.
 */
#include "ui/state/tray_state.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "testing/log_capture.h"
#include "ui/state/product_status.h"
#include "ui/state/tests/state_fixtures.h"

namespace qo::ui {
namespace {

using test::asset;
using test::release;
using test::small_profile;
using test::StateRig;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Has to equal the target the tray code logs under. With a mismatch the captured list is empty,
// and the cases that expect no line would pass without proving anything.
constexpr std::string_view kTarget = "kestrum_launcher_ui::qo_shell::tray_state";

std::vector<std::string> tray_lines(const testing::LogCapture& log) { return log.messages(kTarget, log::Level::Info); }

// Installed at `installed`, `latest` published for this computer as
// "{name} {shown}".
void offer(ProductRow& row, std::string_view installed, std::string_view latest, std::string_view shown) {
  row.local_state_known = true;
  row.installed = test::installed_copy(installed);
  // The asset name carries the system and the processor, for example
  // foo-1.3.0-linux-x86_64.AppImage, so that the release suits the rig's platform.
  core::Release r = release(row.product->name, latest,
                            {asset(std::string(row.id()) + "-" + std::string(latest) + "-linux-x86_64.AppImage")});
  // Replaces the name release() built from the version, so the shown text can differ from it:
  // version 1.3.0 may be named "Foo 1.3.0 r1".
  r.name = std::string(row.product->name) + " " + std::string(shown);
  row.latest = LatestRelease{std::move(r)};
}

// A backend that reports how products are installed.
std::unique_ptr<testing::RecordingBackend> reporting() {
  auto fake = std::make_unique<testing::RecordingBackend>();
  // Filled in before the backend is handed to the rig, whose constructor already builds the app
  // with it.
  fake->reveal = {"Show in Files", true, true};
  return fake;
}

void hold_open(ProductRow& row, bool update_waits = true) {
  row.open_state = kOpenSwitchable;
  // True means the update has to wait until the app is closed. With false the app may be running
  // and is still updated.
  row.open_detail = update_waits;
}

TEST(TrayMenuModel, GivesEachInstalledAppItsVersionUpdateAndState) {
  struct Case {
    const char* name;
    bool publishable;
    std::function<void(StateRig&, ProductRow&)> setup;
    // No value means that the app must not be listed at all.
    std::optional<TrayAppEntry> want;
  };
  // Installed 1.2.300 is expected to be shown as 1.2.3. The page design shows the release's name
  // without the product, "1.3.0 r1", and the classic design its version, "1.3.0".
  const auto update = [](ProductRow& row) { offer(row, "1.2.300", "1.3.0", "1.3.0 r1"); };
  const std::vector<Case> cases = {
      {"not installed", true, [](StateRig&, ProductRow&) {}, std::nullopt},
      {"installed without a version", true,
       [](StateRig&, ProductRow& row) { row.installed = test::installed_copy(std::nullopt); },
       TrayAppEntry{"foo", "Foo", "Installed", std::nullopt, false, false}},
      {"an update in the page design", true, [&](StateRig&, ProductRow& row) { update(row); },
       TrayAppEntry{"foo", "Foo", "1.2.3", "1.3.0 r1", false, false}},
      {"an update in the classic design", false, [&](StateRig&, ProductRow& row) { update(row); },
       TrayAppEntry{"foo", "Foo", "1.2.3", "1.3.0", false, false}},
      {"the published release installed", true,
       [](StateRig&, ProductRow& row) { offer(row, "2.0.0", "2.0.0", "2.0.0 stable"); },
       TrayAppEntry{"foo", "Foo", "2.0.0 stable", std::nullopt, false, false}},
      {"only the build metadata differs", true,
       [](StateRig&, ProductRow& row) { offer(row, "2.0.0+7", "2.0.0+8", "2.0.0 stable"); },
       TrayAppEntry{"foo", "Foo", "2.0.0+7", std::nullopt, false, false}},
      {"a download runs", true,
       [&](StateRig&, ProductRow& row) {
         update(row);
         // The update is offered first, so its absence from the entry is due to the running
         // download, which sets the busy flag instead.
         row.progress = native::Downloading{10, 100};
       },
       TrayAppEntry{"foo", "Foo", "1.2.3", std::nullopt, true, false}},
      {"open, its update waits", true,
       [&](StateRig&, ProductRow& row) {
         update(row);
         // A waiting update stays visible in the entry, and the last flag marks that the app is
         // open.
         hold_open(row);
       },
       TrayAppEntry{"foo", "Foo", "1.2.3", "1.3.0 r1", false, true}},
      {"running, its update need not wait", true,
       [&](StateRig&, ProductRow& row) {
         update(row);
         hold_open(row, false);
       },
       TrayAppEntry{"foo", "Foo", "1.2.3", "1.3.0 r1", false, false}},
      {"the build is blocked", true,
       [&](StateRig&, ProductRow& row) {
         update(row);
         // The second member marks the build as blocked, which withdraws the update although a
         // newer release is still recorded in the row.
         row.channel_answer = ChannelAnswer{{}, true};
       },
       TrayAppEntry{"foo", "Foo", "1.2.3", std::nullopt, false, false}},
      {"local states not reported", true,
       [&](StateRig& rig, ProductRow& row) {
         update(row);
         // Changes the app and not the row: the installed version is still listed, but without an
         // update.
         rig.app.local_state_supported = false;
       },
       TrayAppEntry{"foo", "Foo", "1.2.3", std::nullopt, false, false}},
      {"the copy updates itself while open", true,
       [&](StateRig& rig, ProductRow& row) {
         // The last argument makes the record come from a download catalogue. That source is what
         // lets the copy update itself while open.
         EXPECT_FALSE(
             rig.catalogue.state().publish_catalogue(std::vector{test::repository_product("foo", "Foo", true)}));
         update(row);
         // Offered, but the copy takes it by itself.
         EXPECT_EQ(product_status(row, rig.app.platform_os, rig.app.platform_arch, true),
                   core::ProductStatus::UpdateAvailable);
         // Together with the status check above, this shows that an update exists and is left out
         // on account of this rule, not for want of an offer.
         EXPECT_TRUE(can_update_while_open(row));
       },
       TrayAppEntry{"foo", "Foo", "1.2.3", std::nullopt, false, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StateRig rig(small_profile(c.publishable), test::test_settings(), reporting());
    c.setup(rig, rig.row("foo"));
    const std::vector<TrayAppEntry> model = tray_menu_model(rig.app);
    if (c.want) {
      // Asks for exactly one entry, so bar and baz, which are not installed, must not show up.
      EXPECT_THAT(model, ElementsAre(*c.want));
    } else {
      EXPECT_THAT(model, IsEmpty());
    }
  }
}

TEST(TrayMenuModel, ListsTheInstalledAppsInRowOrderButNeverTheLauncher) {
  StateRig rig(small_profile(true), test::test_settings(), reporting());
  // The test profile's own products do not include the launcher, so its row is made by hand.
  ProductRow launcher;
  launcher.product = window_profile().launcher_product;
  ASSERT_NE(launcher.product, nullptr);
  ASSERT_EQ(launcher.id(), test::kLauncherId);
  // Put in front, where it would come first if it were not filtered out. Inserting may move the
  // rows, so references to them are taken only afterwards.
  rig.app.products.insert(rig.app.products.begin(), std::move(launcher));
  // The launcher is installed and has an update, so nothing but its identity can keep it off the
  // list.
  offer(rig.app.products.front(), "0.6.0", "0.6.1", "0.6.1");
  // baz is set up before foo, yet foo is expected first: the order is that of the rows.
  offer(rig.row("baz"), "1.0.0", "1.0.0", "1.0.0");
  rig.row("foo").installed = test::installed_copy("3.1.4");

  std::vector<std::string> ids;
  for (const TrayAppEntry& entry : tray_menu_model(rig.app)) ids.push_back(entry.id);
  EXPECT_THAT(ids, ElementsAre("foo", "baz"));

  // The step form yields the same entries, then nothing.
  TrayApps rows{rig.app};
  EXPECT_EQ(next_tray_app(rows)->id, "foo");
  EXPECT_EQ(next_tray_app(rows)->id, "baz");
  EXPECT_EQ(next_tray_app(rows), std::nullopt);
  // Asking again past the end must keep giving nothing.
  EXPECT_EQ(next_tray_app(rows), std::nullopt);
}

TEST(TrayUpdate, UpdatesAnAppThatCanBeUpdatedNowAndRefusesAnOpenOne) {
  struct Case {
    const char* name;
    std::string_view id;
    std::function<void(ProductRow&)> setup;
    std::vector<std::string> commands;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {"updatable", "foo", [](ProductRow&) {}, {"InstallOrUpdate foo"}, {"tray: update foo"}},
      {"running, its update need not wait",
       "foo",
       [](ProductRow& row) { hold_open(row, false); },
       {"InstallOrUpdate foo"},
       {"tray: update foo"}},
      {"opened after the menu was built",
       "foo",
       [](ProductRow& row) { hold_open(row); },
       {},
       {"tray: update foo refused: Foo is open"}},
      {"its update already runs", "foo", [](ProductRow& row) { row.progress = native::Waiting{}; }, {}, {}},
      {"open and updating",
       "foo",
       [](ProductRow& row) {
         // Being open is checked before a running update: with both, the refusal is logged, while
         // a running update alone is passed over silently.
         hold_open(row);
         row.progress = native::Waiting{};
       },
       {},
       {"tray: update foo refused: Foo is open"}},
      {"not installed", "foo", [](ProductRow& row) { row.installed.reset(); }, {}, {}},
      {"not installed, marked open",
       "foo",
       [](ProductRow& row) {
         // Being installed is checked before being open, so this case logs no refusal.
         row.installed.reset();
         hold_open(row);
       },
       {},
       {}},
      {"no such product", "nothing", [](ProductRow&) {}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StateRig rig(small_profile(true), test::test_settings(), reporting());
    // foo starts out updatable in every case and setup then changes one thing or two. For the
    // unknown id it stays updatable, which shows that no other app is updated in its place.
    offer(rig.row("foo"), "1.0.0", "2.0.0", "2.0.0");
    c.setup(rig.row("foo"));
    // Starts after the setup, so that it holds just the lines of the call under test.
    testing::LogCapture log;
    tray_update(rig.app, c.id);
    EXPECT_EQ(rig.backend->take_lines(), c.commands);
    EXPECT_EQ(tray_lines(log), c.lines);
  }
}

TEST(TrayOpen, OpensOnlyAnInstalledApp) {
  StateRig rig(small_profile(true), test::test_settings(), reporting());
  rig.row("foo").installed = test::installed_copy("1.0.0");
  // An installed copy without a known version can still be opened.
  rig.row("bar").installed = test::installed_copy(std::nullopt);
  for (const std::string_view id : {"foo", "bar", "baz", "nothing"}) {
    SCOPED_TRACE(std::string(id));
    testing::LogCapture log;
    tray_open(rig.app, id);
    const bool installed = id == "foo" || id == "bar";
    // Taking the lines also clears them, as the rig is shared by all four ids. Otherwise "OpenApp
    // foo" would turn up again in bar's turn.
    EXPECT_EQ(rig.backend->take_lines(),
              installed ? std::vector<std::string>{"OpenApp " + std::string(id)} : std::vector<std::string>{});
    EXPECT_EQ(tray_lines(log),
              installed ? std::vector<std::string>{"tray: open " + std::string(id)} : std::vector<std::string>{});
  }
}

TEST(TrayRemove, ReplacesAnyOpenDialogByTheConfirmationOfAnIdleInstalledApp) {
  const std::vector<std::pair<const char*, std::optional<Modal>>> open_before = {
      {"none", std::nullopt},
      {"About", Modal{modal::About{}}},
      {"Settings", Modal{modal::Settings{}}},
      {"another app's notes", Modal{modal::Notes{"bar"}}},
      {"another app's removal", Modal{modal::Uninstall{"bar"}}},
      {"the launcher's update", Modal{modal::LauncherUpdate{release("Qorvel Launcher", "0.6.1")}}},
  };
  for (const auto& [name, before] : open_before) {
    SCOPED_TRACE(name);
    StateRig rig(small_profile(true), test::test_settings(), reporting());
    rig.row("foo").installed = test::installed_copy("1.0.0");
    // From here on the requests must be refused: foo is busy, bar is not installed, and "nothing"
    // is not a product.
    rig.app.modal = before;
    testing::LogCapture log;
    tray_remove(rig.app, "foo");
    EXPECT_EQ(rig.app.modal, Modal{modal::Uninstall{"foo"}});
    EXPECT_THAT(tray_lines(log), ElementsAre("tray: remove foo asked; confirmation shown in the window"));
    EXPECT_THAT(rig.backend->take_lines(), IsEmpty()) << "nothing is removed before the confirmation";
  }

  StateRig rig(small_profile(true), test::test_settings(), reporting());
  rig.row("foo").installed = test::installed_copy("1.0.0");
  rig.row("foo").progress = native::Downloading{10, 100};
  // A dialog is open beforehand so that a refusal that closed or replaced it would be noticed.
  rig.app.modal = modal::About{};
  testing::LogCapture log;
  for (const std::string_view id : {"foo", "bar", "nothing"}) tray_remove(rig.app, id);
  EXPECT_EQ(rig.app.modal, Modal{modal::About{}}) << "a download runs, or nothing is installed";
  EXPECT_THAT(tray_lines(log), IsEmpty());
  EXPECT_THAT(rig.backend->take_lines(), IsEmpty());
}

TEST(TrayUpdateAll, CountsTheUpdatesAndNamesTheAppsThatWaitWhileOpen) {
  struct Case {
    const char* name;
    std::function<void(StateRig&)> setup;
    std::vector<std::string> commands;
    std::vector<std::string> lines;
  };
  const auto all = [](StateRig& rig) {
    // Covers the products' rows only; the launcher's update is kept in fields of the app and is
    // added by launcher_offer.
    for (ProductRow& row : rig.app.products) offer(row, "1.0.0", "2.0.0", "2.0.0");
  };
  const auto launcher_offer = [](StateRig& rig) {
    // Both fields are needed: a later case clears this one and the offer no longer counts.
    rig.app.can_self_update = true;
    rig.app.launcher_offer = release("Qorvel Launcher", "0.6.1");
  };
  const std::vector<Case> cases = {
      {"nothing to update", [](StateRig&) {}, {}, {"tray: update all (0 updates)"}},
      {"one updatable, one open, the launcher's own",
       [&](StateRig& rig) {
         offer(rig.row("foo"), "1.0.0", "2.0.0", "2.0.0");
         offer(rig.row("bar"), "1.0.0", "2.0.0", "2.0.0");
         // An open app is named as skipped and not counted, so foo and the launcher make the 2
         // updates.
         hold_open(rig.row("bar"));
         launcher_offer(rig);
       },
       {"UpdateApps"},
       {"tray: update all skips open apps: Bar", "tray: update all (2 updates)"}},
      {"two open, one updatable",
       [&](StateRig& rig) {
         all(rig);
         hold_open(rig.row("foo"));
         hold_open(rig.row("baz"));
       },
       {"UpdateApps"},
       {"tray: update all skips open apps: Foo, Baz", "tray: update all (1 updates)"}},
      {"only open apps left",
       [&](StateRig& rig) {
         all(rig);
         hold_open(rig.row("foo"));
         hold_open(rig.row("baz"));
         // bar is already updating, so nothing is left to start. The skipped apps are still
         // logged, but no command is sent.
         rig.row("bar").progress = native::Waiting{};
       },
       {},
       {"tray: update all skips open apps: Foo, Baz", "tray: update all (0 updates)"}},
      {"the launcher's own alone",
       [&](StateRig& rig) { launcher_offer(rig); },
       {"UpdateApps"},
       {"tray: update all (1 updates)"}},
      {"the launcher is updating already",
       [&](StateRig& rig) {
         launcher_offer(rig);
         rig.app.self_update_progress = native::Downloading{10, 100};
       },
       {},
       {"tray: update all (0 updates)"}},
      {"the launcher cannot replace itself",
       [&](StateRig& rig) {
         launcher_offer(rig);
         rig.app.can_self_update = false;
       },
       {},
       {"tray: update all (0 updates)"}},
      {"local states not reported",
       [&](StateRig& rig) {
         all(rig);
         // foo is open, yet no skip line is expected: without reported local states there is no
         // update that could be waiting.
         hold_open(rig.row("foo"));
         rig.app.local_state_supported = false;
       },
       {},
       {"tray: update all (0 updates)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StateRig rig(small_profile(true), test::test_settings(), reporting());
    c.setup(rig);
    testing::LogCapture log;
    tray_update_all(rig.app);
    // One UpdateApps covers all the updates, the launcher's included. With a count of 0 it is not
    // sent, though the count is still logged.
    EXPECT_EQ(rig.backend->take_lines(), c.commands);
    EXPECT_EQ(tray_lines(log), c.lines);
  }
}

}  // namespace
}  // namespace qo::ui
