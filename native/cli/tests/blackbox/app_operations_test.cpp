// The app operations of the companion, run as a user runs them one after
// another over the loopback channel: what each prints and returns, and what
// it leaves on disk for the next run to find.
#include <sys/stat.h>

#include <chrono>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include "base/child_process.h"
#include "base/sha256.h"
#include "native/cli/tests/blackbox/companion_world.h"
#include "testing/temp_home.h"

namespace qo::cli::test {
namespace {

using namespace std::chrono_literals;

// The lines of standard error that are not progress lines of `id` in their
// printed form ("{id}: Downloading { done: N, total: M }" and the like).
std::vector<std::string> not_progress(std::string_view err, std::string_view id) {
  const std::regex progress(fmt::format(
      "{}: (Waiting|Verifying|Installing|Removing|InstallerOpen|(Downloading|Reconnecting) \\{{ done: [0-9]+, total: "
      "[0-9]+ \\}})",
      id));
  std::vector<std::string> out;
  for (const std::string& line : lines_of(err)) {
    if (!std::regex_match(line, progress)) out.push_back(line);
  }
  return out;
}

// The program the install records name for `id`, or "" (with a failure).
std::string recorded_program(const CompanionWorld& world, const std::string& id) {
  const auto records = world.records();
  const auto it = records.find(id);
  if (it == records.end()) {
    ADD_FAILURE() << id << " has no install record";
    return {};
  }
  return it->second.path.string();
}

// Every file below `root` whose name holds `part`.
std::vector<std::string> files_named(const fs::path& root, std::string_view part) {
  std::vector<std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (it->path().filename().string().find(part) != std::string::npos) out.push_back(it->path().string());
  }
  return out;
}

class CompanionAppOperations : public CompanionTest {
 protected:
  // Runs the program and expects success with exactly `out` on standard
  // output; standard error is returned for the caller to look at.
  std::string expect_success(std::vector<std::string> args, std::string_view out) {
    const Finished run = world_->run(args);
    EXPECT_TRUE(run.exited && run.code == 0) << describe(run);
    EXPECT_EQ(run.out, out) << fmt::format("{}", fmt::join(args, " "));
    return run.err;
  }
};

TEST_F(CompanionAppOperations, InstallsUpdatesRollsBackLaunchesAndRemovesAnApp) {
  world_->publish("qostudio", "1.0.1");
  const std::string artifact = CompanionWorld::program_of("qostudio", "1.0.1");

  // Install: the success text on stdout, progress lines on stderr, the
  // first of them the queued request and one of them the complete download.
  const std::string err = expect_success({"install", "qostudio"}, "Qorvel Studio installed: 1.0.1\n");
  EXPECT_EQ(not_progress(err, "qostudio"), std::vector<std::string>{}) << err;
  EXPECT_TRUE(err.starts_with("qostudio: Waiting\n")) << err;
  EXPECT_NE(err.find(fmt::format("qostudio: Downloading {{ done: {0}, total: {0} }}\n", artifact.size())),
            std::string::npos)
      << err;
  const std::string program = recorded_program(*world_, "qostudio");
  EXPECT_EQ(qo::testing::read_file(program), artifact);

  // What the next runs find: the version the program reports, and no update.
  expect_success({"launch", "qostudio", "--version"}, "qostudio 1.0.1\n");
  expect_success({"update", "qostudio"}, "Qorvel Studio is up to date\n");

  // A newer release, taken by the update of all apps.
  world_->publish("qostudio", "1.0.2");
  const std::string all = expect_success({"update", "--all"}, "Updated 1 app(s)\n");
  EXPECT_EQ(not_progress(all, "qostudio"), std::vector<std::string>{}) << all;
  expect_success({"launch", "qostudio", "--version"}, "qostudio 1.0.2\n");

  // The record of the updated app: both versions, its one asset, and the
  // earlier revision kept for a rollback. The channel publishes no notes for
  // it, so the record carries the channel's own text for that.
  const std::string updated = CompanionWorld::program_of("qostudio", "1.0.2");
  expect_success({"status", "qostudio"},
                 fmt::format(R"({{
  "id": "qostudio",
  "name": "Qorvel Studio",
  "installed": true,
  "installed_version": "1.0.0 r2",
  "installed_machine_version": "1.0.2",
  "latest_version": "1.0.0 r2",
  "machine_version": "1.0.2",
  "size": {size},
  "status": "installed",
  "blocked": false,
  "reasons": [],
  "release_notes": {{
    "ar": "لا تتوفر ملاحظات لهذا الإصدار.",
    "en": "No release notes are available for this build."
  }},
  "assets": [
    {{
      "name": "qostudio-1.0.2-x86_64.AppImage",
      "size": {size},
      "url": "{url}",
      "sha256": "{sha256}"
    }}
  ],
  "rollback_available": true,
  "update_automatically": true,
  "open": false,
  "open_reason": null
}}
)",
                             fmt::arg("size", updated.size()),
                             fmt::arg("url", world_->site().url(CompanionWorld::artifact_path("qostudio", "1.0.2"))),
                             fmt::arg("sha256", sha256_hex_of(updated))));

  // Back to the revision before, from the installer kept for it.
  expect_success({"rollback", "qostudio"}, "Qorvel Studio: previous version restored / تم استعادة الإصدار السابق\n");
  expect_success({"launch", "qostudio", "--version"}, "qostudio 1.0.1\n");

  // Removed: no record, no program, and the next remove finds nothing.
  const std::string removed = expect_success({"remove", "qostudio"}, "Qorvel Studio was removed\n");
  EXPECT_EQ(not_progress(removed, "qostudio"), std::vector<std::string>{}) << removed;
  EXPECT_FALSE(world_->records().contains("qostudio"));
  EXPECT_FALSE(fs::exists(program));
  const Finished again = world_->run({"remove", "qostudio"});
  EXPECT_EQ(again.code, 4) << describe(again);
  EXPECT_EQ(again.err, "Qorvel Studio is not installed\n");
}

TEST_F(CompanionAppOperations, AdoptsAnAppInstalledBesideTheLauncher) {
  world_->publish("qostudio", "1.0.1");
  const fs::path placed = world_->home() / "Applications/qostudio-1.0.1-linux-x86_64.AppImage";
  qo::testing::write_file(placed, CompanionWorld::program_of("qostudio", "1.0.1"));
  ASSERT_EQ(::chmod(placed.c_str(), 0755), 0);

  expect_success({"adopt", "qostudio"}, "qostudio is managed by Qorvel Launcher\n");
  // Adopting takes the copy as it is: nothing is downloaded or moved.
  EXPECT_EQ(qo::testing::read_file(placed), CompanionWorld::program_of("qostudio", "1.0.1"));
  const Finished status = world_->run({"status", "qostudio"});
  EXPECT_EQ(status.code, 0) << describe(status);
  EXPECT_NE(status.out.find("\n  \"installed\": true,\n"), std::string::npos) << status.out;
}

TEST_F(CompanionAppOperations, RefusesAnArtifactFailingItsSignedDigest) {
  world_->publish("qostudio", "1.0.1");
  // The site now serves other bytes of the same length than the index signed.
  std::string forged = CompanionWorld::program_of("qostudio", "1.0.1");
  forged[forged.size() - 2] ^= 0x20;
  world_->site().put(CompanionWorld::artifact_path("qostudio", "1.0.1"), forged);

  const Finished run = world_->run({"install", "qostudio"});
  EXPECT_TRUE(run.exited) << describe(run);
  EXPECT_EQ(run.code, 6) << describe(run);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(not_progress(run.err, "qostudio"),
            std::vector<std::string>{"the download doesn't match its published checksum, so it wasn't installed"})
      << run.err;
  // Nothing installed and nothing recorded; the bad download is gone too.
  EXPECT_FALSE(world_->records().contains("qostudio"));
  EXPECT_EQ(files_named(world_->home(), "qostudio-1.0.1"), std::vector<std::string>{});
}

TEST_F(CompanionAppOperations, RefusesToUpdateAnAppThatIsOpen) {
  world_->publish("qostudio", "1.0.1");
  expect_success({"install", "qostudio"}, "Qorvel Studio installed: 1.0.1\n");
  world_->publish("qostudio", "1.0.2");

  // The installed program itself, running.
  ChildCommand app;
  app.program = recorded_program(*world_, "qostudio");
  app.args = {"--stay"};
  app.standard_input = StandardStream::Null;
  app.standard_output = StandardStream::Null;
  app.standard_error = StandardStream::Null;
  auto started = start_child(app);
  ASSERT_TRUE(started) << "the installed app did not start";

  const Finished refused = world_->run({"update", "qostudio"});
  kill_and_reap_child(started->pid);
  EXPECT_TRUE(refused.exited) << describe(refused);
  EXPECT_EQ(refused.code, 8) << describe(refused);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err, "Qorvel Studio is open. Close Qorvel Studio to update.\n");
  expect_success({"launch", "qostudio", "--version"}, "qostudio 1.0.1\n");

  // Closed, it updates.
  expect_success({"update", "qostudio"}, "Qorvel Studio updated to 1.0.2\n");
}

TEST_F(CompanionAppOperations, UpdatingTheLauncherInstallsItButStartsNothing) {
  // The copy the companion belongs to is an AppImage; the next release's
  // program leaves a file behind when anything starts it.
  const fs::path copy = world_->home() / "Launcher.AppImage";
  qo::testing::write_file(copy, "the running launcher");
  const fs::path started = world_->home() / "started.txt";
  world_->publish("qolauncher", "0.6.1",
                  fmt::format("#!/bin/sh\necho started > '{}'\n", started.string()));
  const Finished run = world_->run({"update", "qolauncher"}, {{"APPIMAGE", copy.string()}});
  EXPECT_TRUE(run.exited && run.code == 0) << describe(run);
  EXPECT_EQ(run.out, "Qorvel Launcher update verified; it is installed when this command exits\n");
  ASSERT_TRUE(world_->records().contains("qolauncher")) << describe(run);
  EXPECT_TRUE(fs::is_regular_file(world_->records().at("qolauncher").path));
  // A restart would start the new copy at once, the companion having ended.
  std::this_thread::sleep_for(3s);
  EXPECT_FALSE(fs::exists(started)) << "the companion started the launcher";
}

TEST_F(CompanionAppOperations, RefusesANewInstallOfAProductTheRepositoryDoesNotList) {
  world_->publish_repository(builtin_products({"qolauncher", "qostudio", "qocanvas"}));
  // The repository document says so, whatever the channel offers.
  world_->publish("qocanvas", "1.0.1");
  const Finished run = world_->run({"install", "qocanvas", "--allow-unsigned"}, world_->repository_env());
  EXPECT_TRUE(run.exited) << describe(run);
  EXPECT_EQ(run.code, 9) << describe(run);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, std::string(kGateWarning) +
                         "Qorvel Canvas is not offered for new installs at the moment. Copies already installed keep "
                         "working and can still be updated and removed.\n");
  EXPECT_FALSE(world_->records().contains("qocanvas"));
}

TEST_F(CompanionAppOperations, RefusesAChannelIndexWithOneByteChanged) {
  world_->publish("qostudio", "1.0.1");
  const std::string path = world_->channel().index_path();
  std::string index = world_->site().get(path);
  // One letter of the artifact's name: still a well-formed index, no longer the signed one.
  const std::size_t at = index.find("qostudio-1.0.1");
  ASSERT_NE(at, std::string::npos);
  index[at] = 'Q';
  world_->site().put(path, index);

  const Finished run = world_->run({"install", "qostudio"});
  EXPECT_TRUE(run.exited) << describe(run);
  EXPECT_EQ(run.code, 5) << describe(run);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err,
            "The download index signature is invalid. Installing and updating are disabled. / توقيع فهرس التنزيلات "
            "غير صالح. التثبيت والتحديث معطّلان.\n");
  EXPECT_FALSE(world_->records().contains("qostudio"));
}

}  // namespace
}  // namespace qo::cli::test
