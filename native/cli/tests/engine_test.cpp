// The command engine over the signed loopback channel: a real backend, a
// real update check, real downloads and installs in the test's own home.
#include "native/cli/engine.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/json.h"
#include "base/sha256.h"
#include "core/catalog.h"
#include "native/backend/tests/product_job_fixtures.h"
#include "native/cli/tests/engine_fixtures.h"
#include "native/install/operation_lock.h"
#include "native/install/package_kinds.h"
#include "testing/child_processes.h"
#include "testing/gated_requests.h"

namespace qo::cli {
namespace {

namespace fs = std::filesystem;
using test::kLockBusy;
using Clock = std::chrono::steady_clock;
using Result = CliResult<std::string>;

// Builds a whole expected result, so that one EXPECT_EQ compares both the message and the exit
// code.
Result failure(std::string message, std::uint8_t code) { return fail(CliFailure{std::move(message), code}); }

// Splits at each line end and keeps empty pieces: "a\nb" gives "a" and "b", "a\n" gives "a" and
// "", and empty text gives one empty line. A count of lines therefore also notices a stray line
// end at the close of the text.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  // `start` equals the size after a final line end; the extra pass then adds the empty last piece.
  while (start <= text.size()) {
    const std::size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

// Both helpers repeat what `publish_appimage` puts on the site, so a change to its file names or
// program script has to be made here as well.
class CliEngineThreads : public test::CliEngineHome {
 protected:
  // The path as requested from the site, with the leading slash that the published file name
  // lacks.
  std::string artifact_path(const std::string& id, const std::string& version) const {
    return fmt::format("/files/{}-{}-x86_64.AppImage", id, version);
  }
  std::uint64_t artifact_size(const std::string& version) const {
    return native::install::fixtures::program_script(version).size();
  }
};

TEST_F(CliEngineThreads, ListsTheCatalogueAsRowsOrAsJsonAndOneProductAsJson) {
  publish_appimage("qostudio", "1.0.1");

  const Result rows = run(command::List{});
  ASSERT_TRUE(rows) << rows.error().message;
  // The check published the catalogue the list goes through.
  const auto& products = core::active_brand_profile().products;
  // The checks below read the second product, so a catalogue with a single one must stop the test
  // here.
  ASSERT_GT(products.size(), 1u);
  const std::vector<std::string> lines = lines_of(*rows);
  ASSERT_EQ(lines.size(), products.size()) << *rows;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // The tab is part of the prefix, so an id that merely begins with another product's id does
    // not match.
    EXPECT_TRUE(lines[i].starts_with(std::string(products[i].id) + "\t")) << "catalogue order: " << lines[i];
  }
  // `publish_appimage` splits "1.0.1" at its last dot: "1.0" plus ".0" gives the upstream version
  // 1.0.0, and 1 % 100 gives revision 1, shown as "1.0.0 r1".
  EXPECT_EQ(lines[0], "qostudio\t-\t1.0.0 r1\tnot_installed") << "the release's display text";
  EXPECT_EQ(lines[1], fmt::format("{}\t-\t-\tnot_available_for_platform", products[1].id));

  // The second field of the invocation asks for JSON.
  const Result listed = run(CliInvocation{command::List{}, true});
  ASSERT_TRUE(listed) << listed.error().message;
  const auto array = json::parse_json(*listed);
  ASSERT_TRUE(array && array->is_array()) << *listed;
  ASSERT_EQ(array->items().size(), products.size());

  // "status <id>" prints JSON without "--json", the same object as the list's;
  // the channel has no notes for the build, so the stand-in text in both
  // languages, the Arabic written raw.
  const Result status = run(command::Status{"qostudio"});
  ASSERT_TRUE(status) << status.error().message;
  const std::string script = native::install::fixtures::program_script("1.0.1");
  // The text is a format string, so literal braces are doubled. The size is used twice, because
  // the build's only asset accounts for the product's whole size.
  EXPECT_EQ(*status, fmt::format(R"({{
  "id": "qostudio",
  "name": "Qorvel Studio",
  "installed": false,
  "installed_version": null,
  "installed_machine_version": null,
  "latest_version": "1.0.0 r1",
  "machine_version": "1.0.1",
  "size": {0},
  "status": "not_installed",
  "blocked": false,
  "reasons": [],
  "release_notes": {{
    "ar": "لا تتوفر ملاحظات لهذا الإصدار.",
    "en": "No release notes are available for this build."
  }},
  "assets": [
    {{
      "name": "qostudio-1.0.1-x86_64.AppImage",
      "size": {0},
      "url": "{1}",
      "sha256": "{2}"
    }}
  ],
  "rollback_available": false,
  "update_automatically": false,
  "open": false,
  "open_reason": null
}})",
                                 script.size(), channel_.artifact_url("files/qostudio-1.0.1-x86_64.AppImage"),
                                 sha256_hex_of(script)));
  // Compares parsed values, so the indentation may differ. Index 0 is qostudio, as the first row
  // above has shown.
  EXPECT_EQ(json::parse_json(*status), array->items()[0]);
  EXPECT_EQ(progress_text(), "") << "no operation ran";
}

TEST_F(CliEngineThreads, TheLaunchersOwnStatusIsTextUnlessJsonIsAsked) {
  // 0.6.1 reads as 0.6.0 revision 1, which is newer than the running 0.5.3.
  publish_appimage("qolauncher", "0.6.1");
  const Result text = run(command::Status{"qolauncher"});
  ASSERT_TRUE(text) << text.error().message;
  // A dash stands in the text where the JSON below has null: nothing is recorded as installed,
  // although a copy is running.
  EXPECT_EQ(*text,
            "Qorvel Launcher\n"
            "running: 0.5.0 r3 (0.5.3)\n"
            "installed: -\n"
            "channel latest: 0.6.0 r1 (0.6.1)\n"
            "status: update_available");
  const Result as_json = run(CliInvocation{command::Status{"qolauncher"}, true});
  ASSERT_TRUE(as_json) << as_json.error().message;
  EXPECT_EQ(*as_json, R"({
  "id": "qolauncher",
  "name": "Qorvel Launcher",
  "running_version": "0.5.0 r3",
  "running_machine_version": "0.5.3",
  "installed_version": null,
  "installed_machine_version": null,
  "latest_version": "0.6.0 r1",
  "latest_machine_version": "0.6.1",
  "status": "update_available",
  "reason": null,
  "package_managed": false
})");
}

// One app's life in a single test: each step starts from the install record the step before it
// left, so the order matters.
TEST_F(CliEngineThreads, InstallsUpdatesRollsBackLaunchesAndRemovesAnApp) {
  publish_appimage("qostudio", "1.0.1");
  const Result installed = run(command::Install{"qostudio"});
  ASSERT_TRUE(installed) << installed.error().message;
  EXPECT_EQ(*installed, "Qorvel Studio installed: 1.0.1");
  EXPECT_EQ(recorded_version("qostudio"), "1.0.1");
  const std::vector<std::string> progress = lines_of(progress_text());
  const std::uint64_t size = artifact_size("1.0.1");
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.front(), "qostudio: Waiting");
  // Looks for the finished download anywhere in the progress, since further stages may print after
  // it. Done and total must both equal the size of the published script.
  EXPECT_NE(std::find(progress.begin(), progress.end(),
                      fmt::format("qostudio: Downloading {{ done: {0}, total: {0} }}", size)),
            progress.end())
      << progress_text();

  EXPECT_EQ(run(command::Update{"qostudio"}), Result("Qorvel Studio is up to date")) << "nothing newer yet";
  // Install does not accept the launcher itself, although Status and Update do.
  EXPECT_EQ(run(command::Install{"qolauncher"}), failure("Unknown product: qolauncher", kExitUnknownProduct));

  publish_appimage("qostudio", "1.1.1");
  const Result updated = run(command::Update{"qostudio"});
  ASSERT_TRUE(updated) << updated.error().message;
  EXPECT_EQ(recorded_version("qostudio"), "1.1.1");

  // The step back goes to the version installed before the update, although 1.1.1 has been
  // published since.
  const Result rolled_back = run(command::Rollback{"qostudio"});
  ASSERT_TRUE(rolled_back) << rolled_back.error().message;
  EXPECT_EQ(recorded_version("qostudio"), "1.0.1");

  // Run after the rollback, so the printed version also proves that the older program is the one
  // in place.
  EXPECT_EQ(run(command::Launch{"qostudio", {"--version"}}), Result("1.0.1"))
      << "what the installed program printed, its line end left to the printing";

  const Result removed = run(command::Remove{"qostudio"});
  ASSERT_TRUE(removed) << removed.error().message;
  EXPECT_EQ(recorded_version("qostudio"), std::nullopt);
  // The app's builds are still on the channel here, so the refusals can only come from the missing
  // install. The variant's index in the failure message tells which command went wrong.
  for (CliCommand command : {CliCommand{command::Update{"qostudio"}}, CliCommand{command::Remove{"qostudio"}},
                             CliCommand{command::Launch{"qostudio", {}}}, CliCommand{command::Adopt{"qostudio"}}}) {
    EXPECT_EQ(run(command), failure("Qorvel Studio is not installed", kExitNotInstalled)) << command.index();
  }
}

// The first UpdateAll runs with both apps current and must count 0. The second must count 2, and
// both records are read back so that the number alone is not relied on.
TEST_F(CliEngineThreads, UpdateAllUpdatesEveryAppWithAnUpdate) {
  publish_appimage("qostudio", "1.0.1");
  publish_appimage("qonotes", "1.0.1");
  ASSERT_TRUE(run(command::Install{"qostudio"}));
  ASSERT_TRUE(run(command::Install{"qonotes"}));
  EXPECT_EQ(run(command::UpdateAll{}), Result("Updated 0 app(s)")) << "nothing to update yet";
  publish_appimage("qostudio", "1.1.1");
  publish_appimage("qonotes", "1.1.1");

  EXPECT_EQ(run(command::UpdateAll{}), Result("Updated 2 app(s)"));
  EXPECT_EQ(recorded_version("qostudio"), "1.1.1");
  EXPECT_EQ(recorded_version("qonotes"), "1.1.1");
}

TEST_F(CliEngineThreads, AdoptTakesACopyFoundOnThisComputerUnderManagedUpdates) {
  publish_appimage("qostudio", "1.0.1");
  const fs::path found = home_.path() / "Applications/qostudio-1.0.1-linux-x86_64.AppImage";
  fs::create_directories(found.parent_path());
  qo::testing::write_script(found, "echo 1.0.1");
  // No marker may exist beforehand; otherwise the last check could not show that Adopt wrote it.
  ASSERT_EQ(marker_version("qostudio"), std::nullopt);

  const Result adopted = run(command::Adopt{"qostudio"});
  // Prints the result through the shared `PrintTo`, so a failure shows its code and message.
  EXPECT_EQ(adopted, Result("qostudio is managed by Qorvel Launcher")) << ::testing::PrintToString(adopted);
  EXPECT_EQ(marker_version("qostudio"), "1.0.1");
}

TEST_F(CliEngineThreads, InstallRefusesAnOpenAppAndAnAppWithoutAVerifiedBuild) {
  publish_appimage("qostudio", "1.0.1");
  ASSERT_TRUE(run(command::Install{"qostudio"}));
  {
    // The inner block limits how long the installed program runs, so it no longer counts as open
    // for the check that follows.
    qo::testing::RunningProgram open(appimage_program("qostudio"));
    EXPECT_EQ(run(command::Install{"qostudio"}),
              failure("Qorvel Studio is open. Close Qorvel Studio to update.", kExitAppOpen));
  }
  // The second product is in the catalogue but was never published, so the expected error is a
  // missing release and not an unknown product.
  const std::string other(core::active_brand_profile().products[1].id);
  EXPECT_EQ(run(command::Install{other}),
            failure("No verified release is available for this platform", kExitOperationFailed))
      << "a product the channel does not offer is refused before anything is sent";
}

TEST_F(CliEngineThreads, AnotherOperationHoldingTheLockEndsAnInstallAtOnce) {
  publish_appimage("qonotes", "1.0.1");
  // Another process, as a second companion in the middle of its install.
  const fs::path data = dirs_.data;
  // The folder is captured by value, which gives the forked process its own copy instead of a
  // reference into the fixture.
  qo::testing::ForkedHolder other([data] {
    // Static, so the lock outlives the function: a local would release it on return, while the
    // process that should hold it is still running.
    static std::optional<native::install::OperationLock> held;
    auto lock = native::install::operation_lock(data);
    if (lock) held.emplace(std::move(*lock));
    return held.has_value();
  });
  // Without a lock held elsewhere, the install below would succeed and the test would prove
  // nothing.
  ASSERT_TRUE(other.holds());
  const Clock::time_point started = Clock::now();
  EXPECT_EQ(run(command::Install{"qonotes"}), failure(std::string(kLockBusy), kExitOperationFailed));
  // A wide margin for a slow machine, which still tells a refusal from waiting for the holder, as
  // nothing ends that process before `kill()` below.
  EXPECT_LT(Clock::now() - started, std::chrono::seconds(30));
  EXPECT_EQ(recorded_version("qonotes"), std::nullopt);
  // The system drops the lock when its process ends, so the second install also shows that the
  // refused one left nothing in its way.
  other.kill();
  EXPECT_EQ(run(command::Install{"qonotes"}), Result("Qorvel Notes installed: 1.0.1")) << "once the other has ended";
}

TEST_F(CliEngineThreads, AnOperationPastItsLimitIsCancelledAndTimesOut) {
  publish_appimage("qostudio", "1.0.1");
  CliEngineOptions quick = options();
  // Long enough for the job to reach its download on a loaded machine.
  quick.product_limit = std::chrono::seconds(4);
  {
    // Declared in a block around the run, so the download stays held while `run` also waits for
    // the job threads. A job that ignored the cancellation would fail that wait after `kPatience`.
    native::backend::test::StalledDownload stalled(site_, artifact_path("qostudio", "1.0.1"), 8);
    EXPECT_EQ(run(CliInvocation{command::Install{"qostudio"}}, quick),
              failure(std::string(kOperationTimedOutText), kExitTimeout));
    // The download is still held: only the requested cancellation let the job end.
  }
  EXPECT_EQ(recorded_version("qostudio"), std::nullopt);
  // Zero bytes done with a known total shows that the limit struck during the download, not in an
  // earlier stage.
  EXPECT_NE(progress_text().find(fmt::format("qostudio: Downloading {{ done: 0, total: {} }}", artifact_size("1.0.1"))),
            std::string::npos)
      << progress_text();
}

TEST_F(CliEngineThreads, AnUpdateOfAllAppsPastItsLimitIsCancelledAndTimesOut) {
  publish_appimage("qostudio", "1.0.1");
  ASSERT_TRUE(run(command::Install{"qostudio"}));
  publish_appimage("qostudio", "1.1.1");
  CliEngineOptions quick = options();
  quick.all_apps_limit = std::chrono::seconds(1);
  // An hour for each product, so only the one-second limit for all apps can end this run.
  quick.product_limit = std::chrono::seconds(3600);
  {
    native::backend::test::StalledDownload stalled(site_, artifact_path("qostudio", "1.1.1"), 8);
    EXPECT_EQ(run(CliInvocation{command::UpdateAll{}}, quick),
              failure(std::string(kOperationTimedOutText), kExitTimeout));
  }
  // The cancelled update must leave the earlier install on record.
  EXPECT_EQ(recorded_version("qostudio"), "1.0.1");
}

TEST_F(CliEngineThreads, ACheckThatDoesNotFinishInTimeFailsEveryCommand) {
  // Holds back the answers for the channel index, so the update check cannot finish until `open()`
  // is called.
  native::test::GatedRequests held(site_, channel_.index_path());
  CliEngineOptions quick = options();
  quick.check_patience = std::chrono::seconds(0);
  const Clock::time_point started = Clock::now();
  // Calls the engine directly, because `run` would go on to wait for the job threads while the
  // index is still held, and that time would count in `took`. The app is not installed either, so
  // a timeout here shows that the check comes before the command's own tests.
  const Result result = run_cli_command(CliInvocation{command::Remove{"qostudio"}}, quick);
  const auto took = Clock::now() - started;
  EXPECT_EQ(result, failure(std::string(kUpdateCheckTimedOutText), kExitTimeout));
  // Elapsed time is compared in whole seconds: 0.9 s counts as 0, which is not more than the 0
  // allowed, so the timeout comes at 1 s at the earliest.
  EXPECT_GE(took, std::chrono::seconds(1)) << "more than the whole seconds allowed";
  EXPECT_LT(took, std::chrono::seconds(10));
  // Lets the held check finish, since `TearDown` waits for the threads of this run.
  held.open();
}

// Unsigned channels need both the variable and the flag. Each is tried here without the other, and
// each refusal names the missing half.
TEST_F(CliEngineThreads, TheGateComesBeforeAnythingIsBuilt) {
  env_.set("QOLAUNCHER_ALLOW_UNSIGNED", "1");
  EXPECT_EQ(run(command::List{}), failure(std::string(kGateNeedsFlagText), kExitTrustRefused));
  env_.unset("QOLAUNCHER_ALLOW_UNSIGNED");
  // The third field of the invocation is the flag; the variable was cleared just above.
  EXPECT_EQ(run(CliInvocation{command::List{}, false, true}),
            failure(std::string(kGateNeedsVariableText), kExitTrustRefused));
  EXPECT_FALSE(fs::exists(dirs_.data)) << "no backend was built";
  EXPECT_EQ(site_.requests(), 0);
}

TEST_F(CliEngineThreads, TheDryRunSwitchStopsOnlyTheLaunchersOwnInstaller) {
  // This launcher copy is an AppImage that can replace itself.
  const fs::path own = home_.path() / "Applications/qolauncher.AppImage";
  fs::create_directories(own.parent_path());
  qo::testing::write_script(own, "echo 0.5.3");
  const std::string before = qo::testing::read_file(own);
  // Names the script above as the file this launcher runs from, which makes it the target of a
  // self-update.
  env_.set("APPIMAGE", own.string());
  publish_appimage("qolauncher", "0.6.1");
  publish_appimage("qostudio", "1.0.1");
  // Must be off beforehand, so that finding it on after the run shows the invocation's fourth
  // field turned it on.
  ASSERT_FALSE(native::install::install_dry_run());

  const Result launcher = run(CliInvocation{command::Update{"qolauncher"}, false, false, true});
  EXPECT_TRUE(native::install::install_dry_run()) << "the switch is set for the rest of the process";
  EXPECT_EQ(launcher, Result("Dry run: the self-update to Qorvel Launcher 0.6.0 r1 was downloaded and verified; "
                             "stopped before the installer. Nothing was replaced."));
  // The contents are compared as well as the message, since the message alone would not show that
  // the file was left alone.
  EXPECT_EQ(qo::testing::read_file(own), before) << "the running copy is untouched";
  EXPECT_EQ(recorded_version("qolauncher"), std::nullopt);

  // From here on the launcher no longer counts as an AppImage, and the app's install is tested
  // with the switch still on from the run before.
  env_.unset("APPIMAGE");
  const Result installed = run(CliInvocation{command::Install{"qostudio"}, false, false, true});
  ASSERT_TRUE(installed) << installed.error().message;
  EXPECT_EQ(recorded_version("qostudio"), "1.0.1") << "an app's install goes on as without the option";
}

}  // namespace
}  // namespace qo::cli
