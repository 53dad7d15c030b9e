/*
 * Checks what a product row shows and does in its various states by turning plans and menus into
 * short lines of text and comparing those. A test builds a StateRig, takes a row of Foo offered at
 * 2.1.0, changes the fields it cares about and lets the planning functions decide; describe and
 * entries then write the result out. Command tests go the other way: they run a command and read
 * what reached the backend through take_lines, which empties the record as it reads.
 */
#include "ui/state/action_row.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "testing/log_capture.h"
#include "ui/i18n/formatting.h"
#include "ui/i18n/product_texts.h"
#include "ui/i18n/tests/interface_language.h"
#include "ui/i18n/translate.h"
#include "ui/state/log_targets.h"
#include "ui/state/product_status.h"
#include "ui/state/tests/state_fixtures.h"

namespace qo::ui {
namespace {

using core::ProductStatus;
using test::asset;
using test::release;
using test::StateRig;
using ::testing::ElementsAre;

// The widths in the expected lines, such as 256 for a row of 300, hold for this spacing.
constexpr float kSpacing = 8;
constexpr std::uint64_t kMiB = 1'048'576;
// The system and processor in the file name make Foo installable here; a release with just a
// Windows .msi gives "Not available for this platform" instead.
const std::string kFooAppImage = "foo-2.1.0-linux-x86_64.AppImage";

// The switch has no default, so a compiler that warns about unhandled enumerators can point out a
// command added without a name here; a value outside the enumeration prints as "?".
const char* command_name(RowCommand c) {
  switch (c) {
    case RowCommand::None: return "none";
    case RowCommand::InstallOrUpdate: return "InstallOrUpdate";
    case RowCommand::OpenApp: return "OpenApp";
    case RowCommand::SwitchToApp: return "SwitchToApp";
    case RowCommand::PauseDownload: return "PauseDownload";
    case RowCommand::DiscardDownload: return "DiscardDownload";
    case RowCommand::DownloadOnly: return "DownloadOnly";
    case RowCommand::ReviewUpdate: return "ReviewUpdate";
    case RowCommand::CheckNow: return "CheckNow";
  }
  return "?";
}

// Gives lines such as "cross 'Cancel' 1 -> DiscardDownload", where the number is the button's
// emphasis.
std::string describe(const RowGhostButton& g) {
  return fmt::format("{} '{}' {} -> {}", g.pause ? "pause" : "cross", g.tooltip, g.emphasis, command_name(g.command));
}

// The plan in one line: what a reader of the row sees and what a click does.
std::string describe(const ActionRowPlan& plan) {
  std::string out;
  if (plan.progress) {
    const RowProgress& p = *plan.progress;
    // A bar without a known fraction prints "sweeps", so the fraction it holds is not compared; 20
    // of 50 MB prints 0.40.
    out = fmt::format("bar '{}' {} {}", p.text, p.determinate ? fmt::format("{:.2f}", p.fraction) : "sweeps", p.width);
    // The loop is bounded by button_count and not by the size of buttons, so entries past the
    // count do not show up in the line.
    for (std::size_t i = 0; i < p.button_count; ++i) out += " + " + describe(p.buttons[i]);
  }
  if (plan.button) {
    const RowButton& b = *plan.button;
    // A disabled, secondary button with no command and no hint can do nothing and explain nothing,
    // so it reads as a plain "label", as with "Coming soon". With a hint, such as "Close Foo to
    // update", it stays a "disabled" button.
    if (b.disabled && !b.primary && b.command == RowCommand::None && b.hint.empty()) {
      out = fmt::format("label '{}' {}", b.label, b.min_width);
    } else {
      out = fmt::format("{}{} '{}' {}", b.disabled ? "disabled " : "", b.primary ? "primary" : "secondary", b.label,
                        b.min_width);
      // Written just when there is one, so an expected line without "hint" also proves that the
      // button has none.
      if (!b.hint.empty()) out += fmt::format(" hint '{}'", b.hint);
      out += fmt::format(" -> {}", command_name(b.command));
    }
  }
  if (plan.discard) out += " + " + describe(*plan.discard);
  if (plan.menu_button) out += " + …";
  return out;
}

// Marks the install state as reported. Without it the row shows "Checking…" and the other fields
// do not get to decide.
ProductRow known(ProductRow row) {
  row.local_state_known = true;
  return row;
}

// Foo offered for this computer at 2.1.0.
ProductRow offered_foo(const UiApp& app) {
  // Takes nothing but the product from the rig's first row, so no other state of that row gets
  // into the test.
  ProductRow row = known(ProductRow{app.products[0].product});
  row.latest = LatestRelease{release("Foo", "2.1.0", {asset(kFooAppImage)})};
  return row;
}

ActionRowPlan plan_for(const UiApp& app, const ProductRow& row, float width) {
  // The status is worked out again from the row on each call, so a test can change the row and
  // plan it once more with nothing else to update.
  return plan_action_row(app, row, product_status(row, app.platform_os, app.platform_arch, true), width, kSpacing);
}

TEST(ActionRowWidths, FollowTheRowWidthDownToTheirLeast) {
  // At 300 the three widths are the row less 44, 92 and 88. A row of 0 would make them negative,
  // so they stop at 120, 100 and 90.
  EXPECT_EQ(action_row_widths(300, kSpacing), (ActionRowWidths{256, 208, 212}));
  EXPECT_EQ(action_row_widths(0, kSpacing), (ActionRowWidths{120, 100, 90}));
  EXPECT_EQ(action_row_widths(238, kSpacing), (ActionRowWidths{194, 146, 150}));
}

TEST(ActionRow, ARunningJobShowsItsBarAndOnlyItsOwnButtons) {
  // Held in a named object so that it lasts to the end of the test; the expected texts below are
  // the English ones.
  const test::InterfaceLanguage language("en");
  // True selects the page design and false the classic one; the two differ in their buttons,
  // notices and menus.
  StateRig rig(test::small_profile(true));
  const std::string pause = "pause 'Pause download' 0 -> PauseDownload";
  const std::string cancel_download = "cross 'Cancel download' 1 -> DiscardDownload";
  const std::string cancel = "cross 'Cancel' 1 -> DiscardDownload";
  // Downloading and reconnecting can be paused and cancelled, and those two buttons narrow the bar
  // from 256 to 208. Waiting and the approvals can just be cancelled; verifying, installing,
  // removing and an open setup window offer no button. A total of 0 means the size is unknown, so
  // the bar sweeps and the text gives the amount done alone.
  const struct {
    native::InstallProgress progress;
    std::string want;
  } cases[] = {
      {native::Downloading{20 * kMiB, 50 * kMiB},
       "bar 'Downloading 20 MB of 50 MB · 40%' 0.40 208 + " + pause + " + " + cancel_download},
      {native::Downloading{512, 0}, "bar 'Downloading 1 KB' sweeps 208 + " + pause + " + " + cancel_download},
      {native::Reconnecting{20 * kMiB, 50 * kMiB},
       "bar 'Reconnecting… 20 MB of 50 MB' 0.40 208 + " + pause + " + " + cancel_download},
      {native::Verifying{}, "bar 'Verifying checksum…' sweeps 256"},
      {native::Waiting{}, "bar 'Waiting for another app…' sweeps 256 + " + cancel},
      {native::Installing{}, "bar 'Installing…' sweeps 256"},
      {native::Removing{}, "bar 'Removing…' sweeps 256"},
      {native::Approval{native::ApprovalReason::RemoveAllUsersCopy},
       "bar 'Approve removing the old copy for all users…' sweeps 256 + " + cancel},
      {native::Approval{native::ApprovalReason::Uninstall}, "bar 'Waiting for administrator approval…' sweeps 256 + " + cancel},
      {native::InstallerOpen{}, "bar 'Waiting for the setup window to finish…' sweeps 256"},
  };
  for (const auto& c : cases) {
    // Whatever else the row holds: the job comes first, and no "…".
    ProductRow row = offered_foo(rig.app);
    row.installed = test::installed_copy("2.0.0");
    row.open_state = kOpenSwitchable;
    row.kept_download = native::backend::event::PartialBytes{1, 2};
    row.progress = c.progress;
    // The installed copy, the open state and the kept download set above would each change the row
    // if there were no job, so a match shows that the job is tested before them.
    EXPECT_EQ(describe(plan_for(rig.app, row, 300)), c.want);
  }
}

TEST(ActionRow, DownloadTextsGrowWithTheBarsRoom) {
  const test::InterfaceLanguage language("en");
  StateRig rig(test::small_profile(true));
  // The widths sit on both sides of two limits. A bar of 149 (241 - 92) shows the percentage and
  // the total, 150 has room for both amounts, and 200 (292 - 92) also for the word "Downloading".
  // Without a total the short forms keep the amount done. One byte of three reads "1 KB of 1 KB ·
  // 33%", since sizes are raised to 1 KB but the percentage comes from the bytes.
  const struct {
    native::InstallProgress progress;
    float width;  // bar: width - 92
    std::string text;
  } cases[] = {
      {native::Downloading{20 * kMiB, 50 * kMiB}, 241, "40% of 50 MB"},
      {native::Downloading{20 * kMiB, 50 * kMiB}, 242, "20 MB of 50 MB · 40%"},
      {native::Downloading{20 * kMiB, 50 * kMiB}, 291, "20 MB of 50 MB · 40%"},
      {native::Downloading{20 * kMiB, 50 * kMiB}, 292, "Downloading 20 MB of 50 MB · 40%"},
      {native::Downloading{20 * kMiB, 0}, 291, "20 MB"},
      {native::Downloading{20 * kMiB, 0}, 292, "Downloading 20 MB"},
      {native::Downloading{1, 3}, 292, "Downloading 1 KB of 1 KB · 33%"},
      {native::Reconnecting{20 * kMiB, 50 * kMiB}, 291, "Reconnecting…"},
      {native::Reconnecting{20 * kMiB, 0}, 292, "Reconnecting… 20 MB"},
  };
  for (const auto& c : cases) {
    ProductRow row = offered_foo(rig.app);
    row.progress = c.progress;
    const ActionRowPlan plan = plan_for(rig.app, row, c.width);
    // Ends the test if there is no bar, since the next line reads through the optional.
    ASSERT_TRUE(plan.progress);
    EXPECT_EQ(plan.progress->text, c.text) << c.width;
  }
}

TEST(ActionRow, AKeptDownloadResumesWithTheLabelItsRoomAllowsAndCanBeDiscarded) {
  const test::InterfaceLanguage language("en");
  StateRig rig(test::small_profile(true));
  const std::string discard = " + cross 'Discard download' 1 -> DiscardDownload + …";
  // A button of 149 (237 - 88) says just "Resume", 150 adds the percentage, and 220 (308 - 88) has
  // room for "Resume download". An unknown total leaves the percentage out at any of these widths,
  // and the hint then names the amount done alone. A row of 0 still gets the least width of 90.
  const struct {
    std::uint64_t done, total;
    float width;  // resume: width - 88
    std::string want;
  } cases[] = {
      {20 * kMiB, 50 * kMiB, 237, "primary 'Resume' 149 hint '20 MB of 50 MB downloaded' -> InstallOrUpdate" + discard},
      {20 * kMiB, 50 * kMiB, 238, "primary 'Resume · 40%' 150 hint '20 MB of 50 MB downloaded' -> InstallOrUpdate" + discard},
      {20 * kMiB, 50 * kMiB, 307, "primary 'Resume · 40%' 219 hint '20 MB of 50 MB downloaded' -> InstallOrUpdate" + discard},
      {20 * kMiB, 50 * kMiB, 308,
       "primary 'Resume download · 40%' 220 hint '20 MB of 50 MB downloaded' -> InstallOrUpdate" + discard},
      {512, 0, 308, "primary 'Resume download' 220 hint '1 KB downloaded' -> InstallOrUpdate" + discard},
      {20 * kMiB, 50 * kMiB, 0, "primary 'Resume' 90 hint '20 MB of 50 MB downloaded' -> InstallOrUpdate" + discard},
  };
  for (const auto& c : cases) {
    ProductRow row = offered_foo(rig.app);
    row.kept_download = native::backend::event::PartialBytes{c.done, c.total};
    EXPECT_EQ(describe(plan_for(rig.app, row, c.width)), c.want);
  }
}

TEST(ActionRow, TheFirstCaseThatAppliesDecidesTheButtonInThePageDesign) {
  const test::InterfaceLanguage language("en");
  StateRig rig(test::small_profile(true));
  const std::string retry_hint = " hint 'The download is still here. It's checked again, then installed.'";
  // The function returned keeps a view of the version, not a copy, so the text must outlive the
  // case table; the literals passed below do.
  const auto installed = [](std::string_view version) {
    return [version](ProductRow& r) { r.installed = test::installed_copy(version); };
  };
  // The true in the channel's answer is what blocks the build; alone it turns "Install" into "Not
  // available".
  const auto blocked = [](ProductRow& r) { r.channel_answer = ChannelAnswer{{}, true}; };
  // Setup is a list of small steps, so one case can join several conditions, such as installed,
  // blocked and open at once. A case with no steps is Foo as offered, not installed.
  const struct {
    const char* name;
    std::vector<std::function<void(ProductRow&)>> setup;
    std::string want;
  } cases[] = {
      {"install state not reported yet", {[](ProductRow& r) { r.local_state_known = false; }}, "label 'Checking…' 256 + …"},
      {"offered", {}, "primary 'Install' 256 -> InstallOrUpdate + …"},
      {"offered, the download kept", {[](ProductRow& r) { r.download_kept = true; }},
       "primary 'Retry install' 256" + retry_hint + " -> InstallOrUpdate + …"},
      {"up to date", {installed("2.1.0")}, "secondary 'Open' 256 -> OpenApp + …"},
      {"updatable: the review opens", {installed("2.0.0")}, "primary 'Update to 2.1.0' 256 -> ReviewUpdate + …"},
      {"updatable, the download kept", {installed("2.0.0"), [](ProductRow& r) { r.download_kept = true; }},
       "primary 'Retry update to 2.1.0' 256" + retry_hint + " -> ReviewUpdate + …"},
      {"open and raisable", {installed("2.1.0"), [](ProductRow& r) { r.open_state = kOpenSwitchable; }},
       "secondary 'Switch to it' 256 hint 'Brings the open Foo window to the front' -> SwitchToApp + …"},
      {"open, its window cannot be raised", {installed("2.1.0"), [](ProductRow& r) { r.open_state = kOpenNotSwitchable; }},
       "secondary 'Open' 256 -> OpenApp + …"},
      {"open, the update waits for it",
       {installed("2.0.0"),
        [](ProductRow& r) {
          // Being open does not hold an update back by itself: with open_detail also set the
          // button is disabled and asks to close Foo, while the next case, without it, still opens
          // the review.
          r.open_state = kOpenSwitchable;
          r.open_detail = true;
        }},
       "disabled primary 'Update to 2.1.0' 256 hint 'Close Foo to update' -> none + …"},
      {"open, the update need not wait", {installed("2.0.0"), [](ProductRow& r) { r.open_state = kOpenSwitchable; }},
       "primary 'Update to 2.1.0' 256 -> ReviewUpdate + …"},
      {"open, the update waits but its build is blocked",
       {installed("2.0.0"), blocked,
        [](ProductRow& r) {
          // A blocked build leaves no update to wait for, so the same two fields now lead to
          // opening the installed 2.0.0.
          r.open_state = kOpenSwitchable;
          r.open_detail = true;
        }},
       "secondary 'Open' 256 -> OpenApp + …"},
      {"a kept partial download of a blocked build", {blocked, [](ProductRow& r) {
         // Part of the file is here, yet no "Resume" is offered, because the channel's block is
         // tested before the kept download.
         r.kept_download = native::backend::event::PartialBytes{1, 2};
       }},
       "label 'Not available' 256 + …"},
      {"installed, a kept partial download of a blocked build",
       {installed("2.0.0"), blocked, [](ProductRow& r) { r.kept_download = native::backend::event::PartialBytes{1, 2}; }},
       "secondary 'Open' 256 -> OpenApp + …"},
      {"nothing released", {[](ProductRow& r) { r.latest = LatestRelease{LatestRelease::NoRelease{}}; }},
       "label 'Coming soon' 256 + …"},
      {"released for other computers only",
       {[](ProductRow& r) { r.latest = LatestRelease{release("Foo", "2.1.0", {asset("foo-2.1.0-windows-x64.msi")})}; }},
       "label 'Not available for this platform' 256 + …"},
      {"the check failed", {[](ProductRow& r) { r.latest = LatestRelease{LatestRelease::Failed{"offline"}}; }},
       "primary 'Retry' 256 hint 'Checks the download channel again.' -> CheckNow + …"},
      {"installed, the check failed",
       {installed("2.0.0"), [](ProductRow& r) { r.latest = LatestRelease{LatestRelease::Failed{"offline"}}; }},
       "secondary 'Open' 256 -> OpenApp + …"},
      {"blocked by the channel", {blocked}, "label 'Not available' 256 + …"},
  };
  for (const auto& c : cases) {
    // Adds the case's name to a failure message, which would otherwise show two long lines and no
    // hint of the case.
    SCOPED_TRACE(c.name);
    ProductRow row = offered_foo(rig.app);
    for (const auto& step : c.setup) step(row);
    EXPECT_EQ(describe(plan_for(rig.app, row, 300)), c.want);
  }
}

TEST(ActionRow, TheClassicDesignInstallsUpdatesAtOnceAndShowsNoOpenApp) {
  const test::InterfaceLanguage language("en");
  StateRig rig(test::small_profile(false));
  ProductRow row = offered_foo(rig.app);
  row.installed = test::installed_copy("2.0.0");
  // The command is sent straight from the row; the page design gives the same label but opens the
  // review first.
  EXPECT_EQ(describe(plan_for(rig.app, row, 300)), "primary 'Update to 2.1.0' 256 -> InstallOrUpdate + …");
  row.installed = test::installed_copy("2.1.0");
  // Set to show that the classic design ignores it: the page design would offer "Switch to it"
  // here.
  row.open_state = kOpenSwitchable;
  EXPECT_EQ(describe(plan_for(rig.app, row, 300)), "secondary 'Open' 256 -> OpenApp + …");
  // An installed copy would put "Open" on the button, at least in the page design, so it is
  // removed to let the failed check decide.
  row.installed.reset();
  row.latest = LatestRelease{LatestRelease::Failed{"offline"}};
  EXPECT_EQ(describe(plan_for(rig.app, row, 300)), "label 'Offline' 256 + …") << "no Retry in the classic design";
}

TEST(ActionRow, CatalogueEntriesThisVersionCannotServeAndCopiesThatUpdateThemselves) {
  const test::InterfaceLanguage language("en");
  StateRig rig(test::small_profile(true));
  core::RepositoryProduct dropped = test::repository_product("foo", "Foo");
  dropped.no_longer_listed = true;
  core::RepositoryProduct unknown = test::repository_product("bar", "Bar");
  unknown.source = core::Unsupported{};
  // A true result ends the test here, since the rows below look their products up by id in the
  // published catalogue.
  ASSERT_FALSE(rig.catalogue.state().publish_catalogue(
      std::vector{dropped, unknown, test::repository_product("baz", "Baz", true)}));
  // The release and its Linux AppImage are made up from the product's own name and id, so each row
  // has something to install and the catalogue entry alone decides whether it is supported.
  const auto row_of = [&](std::string_view id, std::optional<std::string_view> installed) {
    ProductRow row = known(ProductRow{rig.catalogue.state().find_profile_product(id)});
    row.latest = LatestRelease{release(row.product->name, "2.1.0", {asset(std::string(id) + "-2.1.0-linux-x86_64.AppImage")})};
    if (installed) row.installed = test::installed_copy(*installed);
    return row;
  };
  const std::string unsupported = "label 'Not supported by this Qorvel Launcher version' 256 + …";
  // An entry that is no longer listed and one whose source is unsupported end in the same label.
  EXPECT_EQ(describe(plan_for(rig.app, row_of("foo", std::nullopt), 300)), unsupported);
  EXPECT_EQ(describe(plan_for(rig.app, row_of("bar", std::nullopt), 300)), unsupported);
  // The copy on disk can still be opened after its entry has gone from the list.
  EXPECT_EQ(describe(plan_for(rig.app, row_of("foo", "2.0.0"), 300)), "secondary 'Open' 256 -> OpenApp + …");
  // A download catalogue's copy takes the newer release itself.
  EXPECT_EQ(describe(plan_for(rig.app, row_of("baz", "2.0.0"), 300)), "secondary 'Open' 256 -> OpenApp + …");
  // Taking newer releases by itself matters just for an installed copy; until then the product is
  // offered like the others.
  EXPECT_EQ(describe(plan_for(rig.app, row_of("baz", std::nullopt), 300)), "primary 'Install' 256 -> InstallOrUpdate + …");
}

TEST(ActionRow, ArabicTextsAndTheDisabledUpdateOfASecondaryKind) {
  const test::InterfaceLanguage language("ar");
  StateRig rig(test::small_profile(true));
  ProductRow row = offered_foo(rig.app);
  row.installed = test::installed_copy("2.0.0");
  row.open_state = kOpenSwitchable;
  row.open_detail = true;
  const ActionRowPlan plan = plan_for(rig.app, row, 300);
  ASSERT_TRUE(plan.button);
  EXPECT_TRUE(plan.button->disabled);
  EXPECT_FALSE(plan.button->primary);
  // Built through the same translation keys instead of written out in Arabic, so a reworded
  // translation does not break the test.
  EXPECT_EQ(plan.button->label, fill_placeholders(translate("Update to {v}"), {{"v", "2.1.0"}}));
  // Without this line a missing translation would pass unseen, because both sides above would fall
  // back to the same English text.
  EXPECT_NE(plan.button->label, "Update to 2.1.0");
  EXPECT_EQ(plan.button->hint, fill_placeholders(translate("Close {name} to update"), {{"name", "Foo"}}));

  // Starts from a new row, so the installed copy and the open state do not carry over into the
  // download case.
  row = offered_foo(rig.app);
  row.progress = native::Downloading{20 * kMiB, 50 * kMiB};
  // The sentence is joined from two translated pieces, the word and the amounts, while the
  // percentage is added as it stands.
  EXPECT_EQ(plan_for(rig.app, row, 300).progress->text,
            fmt::format("{} {}", translate("Downloading"),
                        fill_placeholders(translate("{done} of {total}"), {{"done", "20 MB"}, {"total", "50 MB"}})) +
                " · 40%");
}

TEST(DownloadProgressText, SizesInBinaryUnitsAndDoneAloneWithoutATotal) {
  const test::InterfaceLanguage language("en");
  // Sizes below 1 KB, zero included, are raised to 1 KB.
  EXPECT_EQ(download_progress_text(512, 0), "1 KB");
  EXPECT_EQ(download_progress_text(0, 0), "1 KB");
  // One byte short of 1 MB: the unit is chosen before rounding, so the text reads "1024 KB" and
  // not "1 MB".
  EXPECT_EQ(download_progress_text(1'048'575, 0), "1024 KB");
  EXPECT_EQ(download_progress_text(1'048'576, 0), "1 MB");
  EXPECT_EQ(download_progress_text(1'610'612'736, 3'221'225'472), "1.5 GB of 3.0 GB");
  // A total of 0 gives no suffix, which also keeps the percentage from being divided by zero.
  EXPECT_EQ(percentage_suffix(1, 0), "");
  // Two thirds is 66.7 percent and is rounded to the nearest whole number, not cut to 66.
  EXPECT_EQ(percentage_suffix(2, 3), " · 67%");
  EXPECT_EQ(not_available_here_label(), "Not available for this platform");
}

TEST(RowCommands, SendLogAndHandOverWhatEachControlStandsFor) {
  const test::InterfaceLanguage language("en");
  StateRig rig(test::small_profile(true));
  // Has to exist before the commands run, or their messages would be missed.
  testing::LogCapture log;
  for (const RowCommand c : {RowCommand::InstallOrUpdate, RowCommand::OpenApp, RowCommand::SwitchToApp,
                             RowCommand::PauseDownload, RowCommand::DiscardDownload, RowCommand::DownloadOnly,
                             RowCommand::None}) {
    run_row_command(rig.app, rig.context, "foo", c);
  }
  // Seven commands were run and six lines arrived, in the same order: None sends nothing.
  EXPECT_THAT(rig.backend->take_lines(), ElementsAre("InstallOrUpdate foo", "OpenApp foo", "SwitchToApp foo",
                                                     "PauseDownload foo", "DiscardDownload foo", "DownloadOnly foo"));
  // The other commands leave no message at this level; switching and downloading while the app is
  // open do.
  EXPECT_THAT(log.messages(kShellLogTarget, log::Level::Info),
              ElementsAre("ui: switch to foo asked", "ui: download foo asked while it is open"));

  run_row_command(rig.app, rig.context, "foo", RowCommand::ReviewUpdate);
  // The lines of the loop were taken out above, so anything found here would come from
  // ReviewUpdate.
  EXPECT_TRUE(rig.backend->take_lines().empty()) << "the review sends the update, not the row";
  const ReviewRequest* review = rig.context.store().find(kReviewRequestKey);
  // The request is handed over through the store under this key; the test stops if it is absent
  // because the next line reads through the pointer.
  ASSERT_NE(review, nullptr);
  // One id with update_all false, so the review covers this product and not the whole list.
  EXPECT_EQ(*review, (ReviewRequest{{"foo"}, false}));

  run_row_command(rig.app, rig.context, "foo", RowCommand::CheckNow);
  // A retry from one row checks for updates in general and then scans the local state; "foo"
  // appears in neither line.
  EXPECT_THAT(rig.backend->take_lines(), ElementsAre("CheckForUpdates user", "ScanLocalState"));
}

TEST(OpenAppNotice, SaysTheAppIsOpenAndWhatCanBeDoneWhileItIs) {
  const test::InterfaceLanguage language("en");
  StateRig rig(test::small_profile(true));
  // Without local states there is no notice at all, as the case near the end of this test shows.
  rig.app.local_state_supported = true;
  // Rebuilds the full starting state, an open Foo whose update waits for it, so that each case
  // below changes one thing and is not affected by the one before.
  const auto waiting = [&] {
    ProductRow row = offered_foo(rig.app);
    row.installed = test::installed_copy("2.0.0");
    row.open_state = kOpenSwitchable;
    row.open_detail = true;
    return row;
  };
  const std::string download_hint =
      "Downloads and verifies the update now; it installs when you update with Foo closed";
  const std::string switch_hint = "Brings the open Foo window to the front";

  ProductRow row = waiting();
  EXPECT_EQ(plan_open_app_notice(rig.app, row),
            (OpenAppNotice{"Foo is open", true, true, switch_hint, "", true, download_hint}));
  row.open_state = kOpenNotSwitchable;
  // A window that cannot be raised loses the switch button and its hint, while the early download
  // is still offered.
  EXPECT_EQ(plan_open_app_notice(rig.app, row), (OpenAppNotice{"Foo is open", true, false, "", "", true, download_hint}));
  row = waiting();
  row.download_kept = true;
  // With the whole file already here, the download button gives way to a text saying that it is
  // ready.
  EXPECT_EQ(plan_open_app_notice(rig.app, row),
            (OpenAppNotice{"Foo is open", true, true, switch_hint, "Downloaded, ready to install when Foo is closed",
                           false, ""}));
  row = waiting();
  row.kept_download = native::backend::event::PartialBytes{1, 2};
  EXPECT_EQ(plan_open_app_notice(rig.app, row), (OpenAppNotice{"Foo is open", true, true, switch_hint, "", false, ""}))
      << "a partial download resumes from the row";

  // The bare notice: Foo is open, but nothing waits for it to close. That holds when open_detail
  // is unset, when a job is already running and when the installed version is the latest.
  const OpenAppNotice plain{"Foo is open", false, false, "", "", false, ""};
  row = waiting();
  row.open_detail = false;
  EXPECT_EQ(plan_open_app_notice(rig.app, row), plain);
  row = waiting();
  row.progress = native::Waiting{};
  EXPECT_EQ(plan_open_app_notice(rig.app, row), plain);
  row = waiting();
  row.installed = test::installed_copy("2.1.0");
  EXPECT_EQ(plan_open_app_notice(rig.app, row), plain);

  row = waiting();
  row.open_state = kNotOpen;
  EXPECT_EQ(plan_open_app_notice(rig.app, row), std::nullopt);
  // Needed because the row above is not open and would give no notice anyway, so the unsupported
  // case would pass without testing anything.
  row = waiting();
  rig.app.local_state_supported = false;
  EXPECT_EQ(plan_open_app_notice(rig.app, row), std::nullopt);

  StateRig classic(test::small_profile(false));
  // Switched on so that the classic design is the one remaining reason for having no notice.
  classic.app.local_state_supported = true;
  row = waiting();
  // The helper builds its row from the other rig's product, so the row is pointed at this rig's
  // own before it is planned.
  row.product = classic.app.products[0].product;
  EXPECT_EQ(plan_open_app_notice(classic.app, row), std::nullopt);
}

// The menu in one line per entry: "-" a separator, "(…)" dimmed, "…!" in
// the danger colour, " @ address" what it opens.
std::vector<std::string> entries(const std::vector<ContextMenuItem>& items) {
  std::vector<std::string> out;
  for (const ContextMenuItem& item : items) {
    // Handled before the rest, so a separator's label, address and flags do not appear in the
    // line.
    if (item.action == ContextAction::Separator) {
      out.emplace_back("-");
      continue;
    }
    // The brackets go around the label alone; the danger mark and the address follow outside them,
    // so a dimmed "Uninstall…" would read "(Uninstall…)!".
    std::string line = item.enabled ? item.label : "(" + item.label + ")";
    if (item.danger) line += "!";
    if (!item.address.empty()) line += " @ " + item.address;
    out.push_back(std::move(line));
  }
  return out;
}

// A row of Foo offered at 2.1.0, installed at `installed` when given.
ProductRow foo_in(const UiApp& app, std::optional<std::string_view> installed) {
  ProductRow row = offered_foo(app);
  if (installed) row.installed = test::installed_copy(*installed);
  return row;
}

std::vector<std::string> menu_of(const UiApp& app, const ProductRow& row, bool links) {
  // The platform bytes are fixed at 2 and 0 here and not read from app as in plan_for, so a test
  // that changes app.platform_os changes the menu but not this status.
  return entries(context_menu_items(app, row, product_status(row, 2, 0, true), links));
}

TEST(ProductContextMenu, ItemsFollowTheStatusInThePageDesign) {
  const test::InterfaceLanguage language("en");
  StateRig page(test::small_profile(true));
  const UiApp& app = page.app;
  // The menus below depend on it: without local states the menu lists direct downloads in place of
  // the actions on an installed copy.
  ASSERT_TRUE(app.local_state_supported);

  // Not installed, so there is nothing to open, reinstall or remove. The page link appears because
  // links is true, and its address carries the interface language.
  EXPECT_THAT(menu_of(app, foo_in(app, std::nullopt), true),
              ElementsAre("Release notes", "-", "Product page @ " + build_product_page_url("foo", "en"), "-",
                          "Hide App"));
  // "Reinstall" appears because the installed version is the one offered. Rolling back is listed
  // but dimmed, as no earlier version is kept.
  EXPECT_THAT(menu_of(app, foo_in(app, "2.1.0"), false),
              ElementsAre("Release notes", "Open", "Show in Files", "Reinstall", "(Roll back to previous version)", "-",
                          "Uninstall…!", "-", "Hide App"));
  ProductRow updatable = foo_in(app, "2.0.0");
  // Turns the dimmed roll back entry into a usable one. "Reinstall" is gone, since an older
  // version would be updated and not reinstalled.
  updatable.rollback_available = true;
  EXPECT_THAT(menu_of(app, updatable, false),
              ElementsAre("Release notes", "Open", "Show in Files", "Roll back to previous version", "-", "Uninstall…!",
                          "-", "Hide App"));
  ProductRow blocked = foo_in(app, "2.1.0");
  // The block dims "Reinstall" instead of removing it, so the entry keeps its place in the menu.
  blocked.channel_answer = ChannelAnswer{{}, true};
  EXPECT_THAT(menu_of(app, blocked, false),
              ElementsAre("Release notes", "Open", "Show in Files", "(Reinstall)", "(Roll back to previous version)", "-",
                          "Uninstall…!", "-", "Hide App"));

  ProductRow nothing = known(ProductRow{app.products[0].product});
  // Here app is a const reference to page.app, so the change made through page is seen by the menu
  // built from app.
  page.app.settings.hidden.insert("foo");
  // The separator stays even though nothing comes before it.
  EXPECT_THAT(menu_of(app, nothing, false), ElementsAre("-", "Unhide App")) << "no release: no notes";
}

TEST(ProductContextMenu, TheClassicDesignLinksThreePagesAndHasNoRollBack) {
  const test::InterfaceLanguage language("en");
  StateRig classic(test::small_profile(false));
  const ProductRow row = foo_in(classic.app, "2.1.0");
  const core::CatalogueState& catalogue = classic.catalogue.state();
  // Rolling back is missing altogether here, not dimmed as in the page design, and the three
  // addresses are taken from the catalogue.
  EXPECT_THAT(menu_of(classic.app, row, true),
              ElementsAre("Release notes", "Open", "Show in Files", "Reinstall", "-", "Uninstall…!", "-",
                          "Website @ " + catalogue.product_page_url(*row.product),
                          "GitHub repository @ " + catalogue.product_source_url(*row.product),
                          "All releases @ " + catalogue.product_releases_url(*row.product), "-", "Hide App"));
}

TEST(ProductContextMenu, DownloadAgainOnlyForAKeptCompleteDownloadThatCanBeInstalled) {
  const test::InterfaceLanguage language("en");
  StateRig rig(test::small_profile(true));
  rig.app.local_state_supported = true;
  // The entry needs a complete kept download and a status with something to install. A partial
  // download set beside the complete one is enough to hide it.
  const struct {
    const char* name;
    std::function<void(ProductRow&)> setup;
    bool shown;
  } cases[] = {
      {"installable", [](ProductRow&) {}, true},
      {"updatable", [](ProductRow& r) { r.installed = test::installed_copy("2.0.0"); }, true},
      {"up to date", [](ProductRow& r) { r.installed = test::installed_copy("2.1.0"); }, false},
      {"a partial download too",
       [](ProductRow& r) { r.kept_download = native::backend::event::PartialBytes{1, 2}; }, false},
      {"blocked", [](ProductRow& r) { r.channel_answer = ChannelAnswer{{}, true}; }, false},
      {"nothing kept", [](ProductRow& r) { r.download_kept = false; }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ProductRow row = offered_foo(rig.app);
    // Set before the case's own step, so that "nothing kept" can switch it off again.
    row.download_kept = true;
    c.setup(row);
    const std::vector<std::string> got =
        entries(context_menu_items(rig.app, row, product_status(row, 2, 0, true), false));
    // Looks for the one entry and not the whole menu, so other entries may change without breaking
    // this test.
    EXPECT_EQ(std::find(got.begin(), got.end(), "Download again") != got.end(), c.shown);
  }
  ProductRow row = offered_foo(rig.app);
  row.download_kept = true;
  rig.app.local_state_supported = false;
  // The status is passed in as Available, so the missing local states are the one thing left that
  // can hide the entry.
  EXPECT_THAT(entries(context_menu_items(rig.app, row, ProductStatus::Available, false)),
              ::testing::Not(::testing::Contains("Download again")))
      << "without local states nothing is kept to download again";
}

TEST(ProductContextMenu, WithoutLocalStatesItOffersTheDirectDownloadsOfThisPlatform) {
  const test::InterfaceLanguage language("en");
  StateRig rig(test::small_profile(true));
  rig.app.local_state_supported = false;
  ProductRow row = offered_foo(rig.app);
  // Shows that an installed copy adds no "Open" or "Uninstall…" to the menu when local states are
  // not supported.
  row.installed = test::installed_copy("2.1.0");
  row.latest = LatestRelease{release("Foo", "2.1.0",
                                     {asset("foo-2.1.0-linux-x86_64.AppImage", 48 * kMiB),
                                      asset("foo-2.1.0-linux-x86_64.deb", 40 * kMiB), asset("foo-2.1.0-windows-x64.msi")})};
  // A reference into row.latest, so the release must stay in place while choices walks through it.
  const core::Release& r = *row.latest->release();
  // The download entries are collected with the same helpers that serve package choices elsewhere,
  // which keeps their labels and addresses out of this list.
  std::vector<std::string> want = {"Release notes", "-"};
  const std::vector<std::string> names{"foo"};
  PackageChoices choices{allowed_package_kinds(2), r, names, 2, 0};
  while (auto choice = next_package_choice(choices)) want.push_back(choice->first + " @ " + choice->second);
  // Guards the comparison below: if the helper found nothing, both sides could agree on a menu
  // without downloads.
  ASSERT_EQ(want.size(), 4U) << "the AppImage and the .deb, not the .msi";
  EXPECT_EQ(want[2], "AppImage · 48 MB @ https://example.com/foo-2.1.0-linux-x86_64.AppImage");
  want.insert(want.end(), {"-", "Hide App"});
  EXPECT_EQ(entries(context_menu_items(rig.app, row, ProductStatus::UpToDate, false)), want);

  // 255 is the byte for an unknown system: no download fits it, and the separator in front of the
  // downloads goes with them.
  rig.app.platform_os = 255;
  EXPECT_THAT(entries(context_menu_items(rig.app, row, ProductStatus::UpToDate, false)),
              ElementsAre("Release notes", "-", "Hide App"));
}

TEST(ProductContextMenu, ItemsActOnTheStateAndTheBackend) {
  const test::InterfaceLanguage language("en");
  StateRig rig(test::small_profile(true));
  // The label is a mere "x" because running an item depends on its action, its enabled flag and
  // its address.
  const auto item = [](ContextAction action, bool enabled = true, std::string address = {}) {
    return ContextMenuItem{action, "x", enabled, false, std::move(address)};
  };
  // Sends two commands, the discard first and then the install, so the kept file is gone before
  // the new download is asked for.
  EXPECT_EQ(run_context_item(rig.app, "foo", item(ContextAction::DownloadAgain)), std::nullopt);
  for (const ContextAction a : {ContextAction::Open, ContextAction::Reveal, ContextAction::Reinstall,
                                ContextAction::Rollback, ContextAction::Separator}) {
    run_context_item(rig.app, "foo", item(a));
  }
  // A disabled item sends nothing: the six lines expected below are two from "Download again" and
  // one each from opening, revealing, reinstalling and rolling back.
  run_context_item(rig.app, "foo", item(ContextAction::Reinstall, false));
  EXPECT_THAT(rig.backend->take_lines(), ElementsAre("DiscardDownload foo", "InstallOrUpdate foo", "OpenApp foo",
                                                     "RevealApp foo", "InstallOrUpdate foo", "Rollback foo"));

  run_context_item(rig.app, "foo", item(ContextAction::ReleaseNotes));
  EXPECT_EQ(rig.app.modal, Modal{modal::Notes{"foo"}});
  run_context_item(rig.app, "foo", item(ContextAction::Uninstall));
  // Choosing the entry just opens the dialog for this product.
  EXPECT_EQ(rig.app.modal, Modal{modal::Uninstall{"foo"}});
  EXPECT_TRUE(rig.backend->take_lines().empty()) << "the uninstall waits for its confirmation";
  // The address is handed back to the caller and not opened here; an action such as DownloadAgain
  // returns nothing.
  EXPECT_EQ(run_context_item(rig.app, "foo", item(ContextAction::Link, true, "https://example.com/foo")),
            "https://example.com/foo");

  Settings& s = rig.app.settings;
  run_context_item(rig.app, "foo", item(ContextAction::Hide));
  run_context_item(rig.app, "bar", item(ContextAction::Hide));
  // Set after two products are hidden, so that the first unhide leaves one behind and the second
  // empties the view.
  s.filter = Filter::Hidden;
  run_context_item(rig.app, "foo", item(ContextAction::Unhide));
  EXPECT_EQ(s.filter, Filter::Hidden) << "bar is still hidden";
  run_context_item(rig.app, "bar", item(ContextAction::Unhide));
  EXPECT_TRUE(s.hidden.empty());
  EXPECT_EQ(s.filter, Filter::All) << "the last one unhidden leaves the empty Hidden view";
}

}  // namespace
}  // namespace qo::ui
