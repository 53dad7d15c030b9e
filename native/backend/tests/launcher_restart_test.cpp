/*
 * Checks how the launcher tells whether it can update itself, records its own install, swaps a
 * running AppImage for a new one and starts the new copy after the old process has ended. The
 * support probe reads the environment first, then the launcher's record and the dpkg database, and
 * reports through its result and the global `package_managed_copy`. A replacement is copied to a
 * hidden file beside the running copy and then renamed over it, so an interruption leaves the old
 * copy whole. The tests use private folders and databases, and the restart test runs real
 * processes.
 */
#include "native/backend/launcher_restart.h"

#include <signal.h>
#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "base/child_process.h"
#include "core/catalog.h"
#include "native/install/process.h"
#include "native/install/records.h"
#include "testing/package_databases.h"
#include "testing/scoped_env.h"
#include "testing/temp_home.h"

namespace qo::native::backend {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using qo::testing::read_file;
using qo::testing::write_file;
using namespace std::chrono_literals;

// Taken from the active profile, so the tests hold for whatever id the profile carries.
std::string launcher_id() { return std::string(core::active_brand_profile().launcher_product->id); }

void write_launcher_record(const fs::path& data, core::PackageKind kind, const fs::path& path) {
  ASSERT_TRUE(record_launcher_install(launcher_id(), install::new_install_record("0.6.0", kind, path, {}, false), data));
}

// The probe over a private dpkg database, a private home and this test's
// stand-in for the running program.
class SelfUpdateSupport : public ::testing::Test {
 protected:
  SelfUpdateSupport() {
    // Both variables may be set where the tests run, and either would decide the probe before it
    // looks at a record.
    env_.unset(install::kSandboxMarkerVariable).unset("APPIMAGE");
    write_file(program_, "program");
  }
  fs::path data() const { return databases_.home().data_home() / "qolauncher"; }
  std::optional<install::InstalledLayout> probe(const fs::path& program) {
    package_managed_copy.store(!package_managed_copy.load());  // the probe must set it either way
    return probe_self_update_support(process_environment, program);
  }

  // The order of these members matters: `program_` is computed from `databases_`, which therefore
  // has to be declared before it.
  qo::testing::PackageDatabases databases_;
  qo::testing::ScopedEnv env_;
  fs::path program_ = databases_.home().path() / "apps" / "qolauncher" / "QorvelLauncher";
};

TEST_F(SelfUpdateSupport, AnAppImageCopyIsItsVariablesPathEvenWithARecord) {
  // The record fits this very program, so without the variable the probe would answer with a
  // tarball layout. The expected AppImage path shows that the variable is asked first.
  write_launcher_record(data(), core::PackageKind::TarGz, program_);
  env_.set("APPIMAGE", "/somewhere/Launcher.AppImage");
  EXPECT_EQ(probe(program_), install::InstalledLayout(install::layout::AppImage{"/somewhere/Launcher.AppImage"}));
  EXPECT_FALSE(package_managed_copy.load());
}

TEST_F(SelfUpdateSupport, ASandboxedCopyCannotUpdateItself) {
  // APPIMAGE alone would allow an update, as the test above shows; the sandbox marker has to
  // outweigh it.
  env_.set("APPIMAGE", "/somewhere/Launcher.AppImage").set(install::kSandboxMarkerVariable, "app.id");
  EXPECT_EQ(probe(program_), std::nullopt);
  EXPECT_FALSE(package_managed_copy.load());
}

TEST_F(SelfUpdateSupport, OnlyATarballOrAppImageRecordOfThisVeryProgramCounts) {
  const fs::path link = databases_.home().path() / "link-to-program";
  fs::create_symlink(program_, link);
  // The record names the link and the probe is given the real file, so plain text comparison would
  // miss the match. The layout returned holds the path of the running program, not the recorded
  // one.
  write_launcher_record(data(), core::PackageKind::TarGz, link);
  EXPECT_EQ(probe(program_), install::InstalledLayout(install::layout::Package{core::PackageKind::TarGz, program_}));
  EXPECT_FALSE(package_managed_copy.load());

  // Same program, but a kind that the launcher does not replace by itself.
  write_launcher_record(data(), core::PackageKind::Deb, program_);
  EXPECT_EQ(probe(program_), std::nullopt);

  // The recorded file does exist, so what rules the record out is that it is a different program,
  // not that it is missing.
  write_file(databases_.home().path() / "other", "x");
  write_launcher_record(data(), core::PackageKind::AppImage, databases_.home().path() / "other");
  EXPECT_EQ(probe(program_), std::nullopt);
}

TEST_F(SelfUpdateSupport, ACopyDpkgHasInstalledIsLeftToThePackageManager) {
  databases_.add_dpkg_status_entry(launcher_id(), "0.5.3");
  // The package brings two programs, and the running one may be either. Both paths are only text
  // here: the test puts nothing in /usr/bin.
  for (const std::string& name : {launcher_id(), launcher_id() + "-cli"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(probe(fs::path("/usr/bin") / name), std::nullopt);
    EXPECT_TRUE(package_managed_copy.load());
  }
  // Elsewhere the package is not asked about.
  EXPECT_EQ(probe(program_), std::nullopt);
  EXPECT_FALSE(package_managed_copy.load());
}

TEST_F(SelfUpdateSupport, APackageThatIsNotInstalledDoesNotOwnTheCopy) {
  // This is the state dpkg keeps for a package that was removed but not purged. The entry and its
  // version are still listed, so finding the name alone is not proof of an installed package.
  databases_.add_dpkg_status_entry(launcher_id(), "0.5.3", "deinstall ok config-files");
  EXPECT_EQ(probe(fs::path("/usr/bin") / launcher_id()), std::nullopt);
  EXPECT_FALSE(package_managed_copy.load());
}

TEST(LauncherRecord, ReplacesOnlyTheLaunchersRecord) {
  qo::testing::TempDir dir;
  install::Manifest records;
  records["other"] = install::new_install_record("1.0.0", core::PackageKind::Deb, "/usr/bin/other", {}, true);
  ASSERT_TRUE(install::save_install_manifest(records, dir.path() / "installed.json"));
  write_launcher_record(dir.path(), core::PackageKind::AppImage, "/old");
  // A second write under the same id takes the place of the first, so two records remain rather
  // than three, and the foreign one is equal in every field.
  write_launcher_record(dir.path(), core::PackageKind::TarGz, "/new");
  const install::Manifest stored = install::load_install_manifest(dir.path() / "installed.json");
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored.at("other"), records.at("other"));
  EXPECT_EQ(stored.at(launcher_id()).path, fs::path("/new"));
  EXPECT_EQ(stored.at(launcher_id()).kind, core::PackageKind::TarGz);
}

// The staged name is a dot, the file name and ".update", in the folder of the running copy. Being
// in the same folder keeps the final rename within one file system, where it replaces the target
// in a single step.
class AppImageReplacement : public ::testing::Test {
 protected:
  AppImageReplacement() {
    write_file(downloaded_, "new launcher");
    write_file(running_, "old launcher");
  }
  qo::testing::TempDir dir_;
  fs::path downloaded_ = dir_.path() / "cache" / "new.AppImage";
  fs::path running_ = dir_.path() / "apps" / "Tool.AppImage";
  fs::path staged_ = dir_.path() / "apps" / ".Tool.AppImage.update";
};

TEST_F(AppImageReplacement, TheNewCopyTakesThePlaceOfTheRunningOne) {
  ASSERT_TRUE(replace_running_appimage(downloaded_, running_));
  EXPECT_EQ(read_file(running_), "new launcher");
  // The mode is set by the replacement itself, since a downloaded file need not be executable.
  EXPECT_EQ(fs::status(running_).permissions() & fs::perms::all, static_cast<fs::perms>(0755));
  EXPECT_FALSE(fs::exists(staged_));
  // The download is copied, not moved, so it is still there afterwards.
  EXPECT_EQ(read_file(downloaded_), "new launcher");
}

TEST_F(AppImageReplacement, ACrashBeforeTheRenameLeavesTheRunningCopyWhole) {
  // The new copy has 12 bytes and this text has more. Writing over it without truncating would
  // leave its tail behind, and the comparison in the callback would fail.
  write_file(staged_, "left over from an earlier attempt, longer than the new copy");
  bool called = false;
  // The callback runs between the finished copy and the rename. Returning false stops there, which
  // stands in for the crash.
  const auto replaced = replace_running_appimage(downloaded_, running_, [&](const fs::path& staged) {
    called = true;
    EXPECT_EQ(staged, staged_);
    EXPECT_EQ(read_file(staged), "new launcher");  // complete before it could be renamed
    return false;
  });
  EXPECT_TRUE(called);
  EXPECT_FALSE(replaced);
  EXPECT_EQ(read_file(running_), "old launcher");
}

TEST_F(AppImageReplacement, ALinkPlantedAtTheStagedNameDoesNotRedirectTheCopy) {
  // A link to a file of someone else's, and a dangling one whose target a
  // write through it would create.
  const fs::path victim = dir_.path() / "elsewhere" / "victim";
  write_file(victim, "not yours");
  const fs::path absent = dir_.path() / "elsewhere" / "created";
  for (const fs::path& target : {victim, absent}) {
    SCOPED_TRACE(target.string());
    // The pass before has already replaced the running copy, so it is set back. The staged name
    // must be free again as well, because `create_symlink` fails on an existing name.
    write_file(running_, "old launcher");
    fs::create_symlink(target, staged_);
    ASSERT_TRUE(replace_running_appimage(downloaded_, running_));
    EXPECT_EQ(read_file(running_), "new launcher");
    // Renaming a planted link would turn the running copy into that link, and reading through it
    // could still look right. So the entry itself is checked.
    EXPECT_FALSE(fs::is_symlink(fs::symlink_status(running_)));
    EXPECT_EQ(fs::status(running_).permissions() & fs::perms::all, static_cast<fs::perms>(0755));
    // `symlink_status` does not follow links. A plain `exists` would report a dangling link as
    // absent and hide a leftover.
    EXPECT_FALSE(fs::exists(fs::symlink_status(staged_)));
  }
  EXPECT_EQ(read_file(victim), "not yours");
  EXPECT_FALSE(fs::exists(fs::symlink_status(absent)));
}

TEST_F(AppImageReplacement, FailuresNameTheRunningCopyAndLeaveItAlone) {
  // The root has no file name from which a staged name could be formed.
  EXPECT_EQ(replace_running_appimage(downloaded_, "/").error(), "the AppImage isn't in a folder");

  const auto missing = replace_running_appimage(dir_.path() / "gone", running_);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), fmt::format("couldn't write next to {} (No such file or directory (os error 2))",
                                         running_.string()));

  // A folder in the way of the rename: the staged copy is removed again.
  const fs::path blocked = dir_.path() / "apps" / "Blocked.AppImage";
  // A file cannot be renamed over a folder, so the copy succeeds and only the last step fails.
  fs::create_directories(blocked / "inside");
  const auto refused = replace_running_appimage(downloaded_, blocked);
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error(), HasSubstr(fmt::format("couldn't replace {} (", blocked.string())));
  EXPECT_FALSE(fs::exists(dir_.path() / "apps" / ".Blocked.AppImage.update"));
  EXPECT_EQ(read_file(running_), "old launcher");
}

TEST(CompanionSibling, FindsTheLauncherBesideTheCompanionOnly) {
  qo::testing::TempDir dir;
  write_file(dir.path() / "QorvelLauncher", "launcher");
  write_file(dir.path() / "qolauncher-cli", "cli");
  EXPECT_EQ(companion_sibling_program(dir.path() / "qolauncher-cli"), dir.path() / "QorvelLauncher");
  // Upper case and an ".exe" ending still count as the companion, and the file itself need not
  // exist.
  EXPECT_EQ(companion_sibling_program(dir.path() / "QOLauncher-CLI.exe"), dir.path() / "QorvelLauncher");
  // Any other name comes back unchanged, even with the launcher right beside it. The next line
  // shows the same for a companion that has no launcher next to it.
  EXPECT_EQ(companion_sibling_program(dir.path() / "qolauncher"), dir.path() / "qolauncher");
  EXPECT_EQ(companion_sibling_program("/nowhere/qolauncher-cli"), fs::path("/nowhere/qolauncher-cli"));
}

// Restart threads: the script runs detached and outlives the call.
TEST(LauncherRestartThreads, TheNewCopyStartsOnceTheOldLauncherDiesWithoutAppImageVariables) {
  qo::testing::TempDir dir;
  qo::testing::ScopedEnv env;
  // The restarted program inherits its environment from this process. The canary shows that the
  // named variables are taken out one by one rather than everything being cleared.
  env.set("APPIMAGE", "/old/Launcher.AppImage").set("APPDIR", "/tmp/.mount").set("OWD", "/home")
      .set("KESTRUM_LAUNCHER_PRETEND_VERSION", "0.0.1").set("QO_RESTART_CANARY", "kept");
  const fs::path report = dir.path() / "started.txt";
  // The space in the name checks that the path reaches the restart script as one word.
  const fs::path program = dir.path() / "new launcher";
  // The report is written under another name and then moved, so once it exists it is complete.
  // Doubled braces are how fmt writes a single one.
  write_file(program, fmt::format("#!/bin/sh\n{{ echo \"args:$#\"; env; }} > '{}.part' && mv '{}.part' '{}'\n",
                                  report.string(), report.string(), report.string()));
  fs::permissions(program, static_cast<fs::perms>(0755));

  ChildCommand old_launcher;
  old_launcher.program = "/bin/sleep";
  old_launcher.args = {"30"};
  old_launcher.standard_input = old_launcher.standard_output = old_launcher.standard_error = StandardStream::Null;
  auto old = start_child(old_launcher);
  ASSERT_TRUE(old);

  ASSERT_TRUE(schedule_restart(old->pid, program));
  // The old process would sleep for 30 seconds, so it is surely still running when this pause
  // ends.
  std::this_thread::sleep_for(500ms);
  EXPECT_FALSE(fs::exists(report)) << "started while the old launcher still ran";

  // Reaping is part of the step: a killed child that nobody has waited for keeps its pid, and to a
  // watcher of that pid it would still seem to exist.
  kill_and_reap_child(old->pid);
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!fs::exists(report) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(fs::exists(report));
  const std::string seen = read_file(report);
  EXPECT_THAT(seen, HasSubstr("args:0\n"));
  EXPECT_THAT(seen, HasSubstr("QO_RESTART_CANARY=kept\n"));
  for (const std::string_view name : install::kAppImageVariables) {
    // The leading newline ties the match to the start of a variable's name, so a longer name with
    // the same ending does not count. The "args" line comes first, so even the first variable has
    // a newline before it.
    EXPECT_THAT(seen, Not(HasSubstr(fmt::format("\n{}=", name)))) << name;
  }
  EXPECT_THAT(seen, Not(HasSubstr("KESTRUM_LAUNCHER_PRETEND_VERSION=")));
}

}  // namespace
}  // namespace qo::native::backend
