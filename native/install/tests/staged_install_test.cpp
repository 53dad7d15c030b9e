/*
 * Drives staged installs on a real temporary home and checks what is left on disk: the program
 * tree, the desktop entry, the kept installers, the history, the marker and the consent calls. An
 * install keeps a verified copy of the installer, stages the new tree beside the old one,
 * exchanges the two, moves the entry into place and only then records the revision. Operation
 * seams let the tests watch or disturb single steps of that order, and they must be reset after
 * use because they outlive the call that set them. Further tests cover package manager installs,
 * self replacement and the path check that guards the product folder.
 */
#include "native/install/staged_install.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "native/install/history.h"
#include "native/install/installer_download.h"
#include "native/install/marker.h"
#include "native/install/operation_steps.h"
#include "native/install/revision_intent.h"
#include "native/install/tests/install_fixtures.h"

namespace qo::native::install {
namespace {

namespace fs = std::filesystem;
using qo::testing::read_file;
using qo::testing::write_file;
using fixtures::Artifact;
using fixtures::names_in;
using fixtures::program_output;
using fixtures::tree_listing;

// The target under which the install lines are logged; the log tests compare it together with
// level and text.
constexpr std::string_view kTarget = "kestrum_launcher_native::install";

// The install wrapper fills in the fixture's folders, control and consent recorder, so a test
// names only what differs: the artifact, its kind and what is already installed.
class StagedInstall : public fixtures::InstallHome {
 protected:
  const core::ProfileProduct& studio_ = builtin_product("qostudio");

  // Without copy and record the call says nothing about an earlier installation. An update passes
  // both: the copy found on the system and the record saved for it. The record is a plain pointer,
  // so it has to outlive the call, and product replaces studio_ when it is set.
  Expected<Record, std::string> install(const Artifact& a, PackageKind kind = PackageKind::AppImage,
                                        const std::optional<InstalledCopy>& copy = std::nullopt,
                                        const Record* record = nullptr, const core::ProfileProduct* product = nullptr) {
    return stage_install(product ? *product : studio_, a.release, a.asset, kind, a.path, copy, record, dirs_,
                         app_dirs_, control_, {}, false, consent_.recorder());
  }
  // Takes the artifacts whose installers should still be kept and adds the history and the intent.
  // The result is sorted because the tests compare it as a whole with the folder's names, so one
  // file too many fails as well as one too few.
  std::vector<std::string> kept_names(std::initializer_list<const Artifact*> artifacts) const {
    std::vector<std::string> names;
    for (const auto* a : artifacts) names.push_back(kept_installer("qostudio", a->asset).filename().string());
    names.push_back("history.json");
    // Nothing here saves the record, which would spend the install's intent.
    names.emplace_back(kRevisionIntentName);
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST_F(StagedInstall, ThreeRevisionsLeaveTheLatestInPlaceAndKeepTheTwoLastInstallers) {
  const Artifact v1 = appimage("qostudio", "1.0.1");
  const Artifact v2 = appimage("qostudio", "1.1.1");
  const Artifact v3 = appimage("qostudio", "1.2.1");
  LogCapture log;

  auto first = install(v1);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->version, "1.0.1");
  EXPECT_EQ(first->kind, PackageKind::AppImage);
  EXPECT_EQ(first->path, appimage_program("qostudio"));
  EXPECT_EQ(first->files, std::vector<fs::path>{entry_path(studio_)});
  EXPECT_FALSE(first->needs_root);
  EXPECT_EQ(program_output(first->path), "1.0.1");
  EXPECT_TRUE(passes_desktop_file_validate(entry_path(studio_)));
  EXPECT_EQ(entry_program_output(studio_), "1.0.1");
  EXPECT_EQ(read_file(entry_path(studio_)).find("Icon="), std::string::npos) << "the staged entry has no icon";
  // After a first install there is no previous revision, so a rollback would have nothing to
  // return to.
  EXPECT_EQ(history("qostudio"), (ProductHistory{SavedArtifact{v1.release, v1.asset, PackageKind::AppImage, *first},
                                                 std::nullopt}));
  EXPECT_EQ(marker_version("qostudio"), "1.0.1");
  EXPECT_EQ(names_in(rollback_folder("qostudio")), kept_names({&v1}));
  EXPECT_EQ(read_file(kept_installer("qostudio", v1.asset)), read_file(v1.path));

  // Copied so that the later comparison with the history's previous revision has the record
  // exactly as the first install returned it.
  const Record installed_first = *first;
  auto second = install(v2, PackageKind::AppImage, InstalledCopy{CopyKind::Recorded, first->path.string()},
                        &installed_first);
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(program_output(appimage_program("qostudio")), "1.1.1");
  EXPECT_EQ(history("qostudio").previous->record, installed_first);
  EXPECT_EQ(history("qostudio").current->asset, v2.asset);

  // Files that are not kept installers stay in the rollback folder.
  write_file(rollback_folder("qostudio") / "notes.txt", "mine");
  // Has the extension of a kept installer but not a full name. Pruning must go by the whole name,
  // otherwise this file would be removed together with the first version's installer.
  write_file(rollback_folder("qostudio") / "0123.AppImage", "short name");
  // Passes neither copy nor record, yet 1.1.1 still becomes the previous revision: that comes from
  // the history and not from the arguments.
  auto third = install(v3);
  ASSERT_TRUE(third) << third.error();
  EXPECT_EQ(program_output(appimage_program("qostudio")), "1.2.1");
  EXPECT_EQ(history("qostudio").current->asset, v3.asset);
  EXPECT_EQ(history("qostudio").previous->asset, v2.asset);
  std::vector<std::string> expected = kept_names({&v2, &v3});
  expected.push_back("0123.AppImage");
  expected.push_back("notes.txt");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names_in(rollback_folder("qostudio")), expected) << "the first version's installer is gone";
  EXPECT_EQ(marker_version("qostudio"), "1.2.1");
  EXPECT_EQ(names_in(app_dirs_.apps), std::vector<std::string>{"qostudio"}) << "no staging folder is left";
  EXPECT_EQ(names_in(app_dirs_.applications), std::vector<std::string>{entry_path(studio_).filename().string()});
  // One call for each of the three installs, updates included.
  EXPECT_EQ(consent_.calls.size(), 3u);
  for (const auto& [data, id] : consent_.calls) {
    EXPECT_EQ(data, dirs_.data);
    EXPECT_EQ(id, "qostudio");
  }
  const auto lines = log.take();
  // Searched for and not compared by position, since the three installs log other lines as well.
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      LogCapture::Line{std::string(kTarget), log::Level::Info,
                                       fmt::format("install: qostudio 1.2.1 from the channel's latest ({})",
                                                   v3.path.string())}),
            lines.end());
}

TEST_F(StagedInstall, TheSameArtifactTwiceReusesItsKeptInstallerAndKeepsThePreviousRevision) {
  const Artifact v1 = appimage("qostudio", "1.0.1");
  const Artifact v2 = appimage("qostudio", "1.1.1");
  ASSERT_TRUE(install(v1));
  ASSERT_TRUE(install(v2));
  const auto kept = kept_installer("qostudio", v2.asset);
  // The inode tells a reused file from a replaced one. A new copy is written under a temporary
  // name while the old file still exists, so it would have another inode even with identical
  // bytes.
  struct stat before {};
  ASSERT_EQ(::stat(kept.c_str(), &before), 0);

  ASSERT_TRUE(install(v2));
  struct stat after {};
  ASSERT_EQ(::stat(kept.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino) << "a kept installer that verifies is not copied again";
  // If the repeated install moved current to previous, both would be 1.1.1 and the way back to
  // 1.0.1 would be lost.
  EXPECT_EQ(history("qostudio").previous->asset, v1.asset) << "the identical current does not replace previous";
  EXPECT_EQ(names_in(rollback_folder("qostudio")), kept_names({&v1, &v2}));
}

TEST_F(StagedInstall, AKeptInstallerThatFailsItsCheckIsReplacedByAVerifiedCopy) {
  const Artifact v1 = appimage("qostudio", "1.0.1");
  ASSERT_TRUE(install(v1));
  const auto kept = kept_installer("qostudio", v1.asset);
  std::string damaged = read_file(kept);
  // Flips one bit and leaves the length alone, so the size check passes and only the digest can
  // find the damage. That is why the warning below names SHA-256.
  damaged[2] ^= 1;
  write_file(kept, damaged);
  LogCapture log;

  auto again = install(v1);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(read_file(kept), read_file(v1.path));
  EXPECT_TRUE(verify_download(v1.asset, kept));
  const auto lines = log.take();
  ASSERT_FALSE(lines.empty());
  // The warning must be the first line logged: the damage is found while the installer is being
  // kept, before the install itself is reported.
  EXPECT_EQ(lines.front(),
            (LogCapture::Line{std::string(kTarget), log::Level::Warn,
                              fmt::format("install: qostudio replaces its kept installer {}, which failed its check "
                                          "(Artifact SHA-256 mismatch; installation refused)",
                                          kept.string())}));
}

TEST_F(StagedInstall, RefusalsBeforeTheInstallLeaveTheDiskAsItWas) {
  const Artifact v1 = appimage("qostudio", "1.0.1");
  auto first = install(v1);
  ASSERT_TRUE(first);
  const Record installed = *first;
  const Artifact v2 = appimage("qostudio", "1.1.1");
  Artifact truncated = v2;
  // The file is untouched but the asset now promises one byte more, so the download looks cut
  // short.
  truncated.asset.size += 1;
  // Both ids differ from the valid one by a single character, a dot or a blank. The id becomes a
  // folder name, which is why it is checked before anything is created.
  core::ProfileProduct dotted = studio_;
  dotted.id = "qo.studio";
  core::ProfileProduct blank = studio_;
  blank.id = "qo studio";
  // The same installation with another kind, which makes the AppImage install a change of kind and
  // not an update.
  Record tarball = installed;
  tarball.kind = PackageKind::TarGz;

  // An app whose command line names the installed program is open.
  fixtures::RunningApp running(installed.path);

  // The app stays open through the five cases, though only the last expects to be refused for it.
  // The other four must end with their own error.
  struct Case {
    std::string name;
    const core::ProfileProduct* product;
    const Artifact* artifact;
    std::optional<InstalledCopy> copy;
    const Record* record;
    std::string error;
  };
  // The location is given as a command line with blanks and quotes around the path, and the
  // running program must still be recognised from it.
  const InstalledCopy copy{CopyKind::Recorded, "  \"" + installed.path.string() + "\" "};
  const std::vector<Case> cases = {
      {"dot in the id", &dotted, &v2, std::nullopt, nullptr, "Unsafe product identifier"},
      {"blank in the id", &blank, &v2, std::nullopt, nullptr, "Unsafe product identifier"},
      {"kind change", &studio_, &v2, copy, &tarball,
       "This product is installed as Tarball (.tar.gz). Remove that installation before changing to AppImage."},
      {"file not the asset", &studio_, &truncated, std::nullopt, nullptr,
       "Artifact size mismatch or unsafe file; installation refused"},
      {"app open", &studio_, &v2, copy, &installed, "Qorvel Studio is open. Close Qorvel Studio to update."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Lists the whole home, so a stray staging folder, temporary file or kept installer would show
    // up, not only a changed tree.
    const auto before = tree_listing(home_.path());
    auto result = install(*c.artifact, PackageKind::AppImage, c.copy, c.record, c.product);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.error);
    EXPECT_EQ(tree_listing(home_.path()), before);
  }
  running.stop();
  // Uses the arguments of the last refused case again. Only the closed app differs, so the open
  // app was the sole reason for that refusal.
  EXPECT_TRUE(install(v2, PackageKind::AppImage, copy, &installed)) << "allowed once the app is closed";
}

TEST_F(StagedInstall, AHomeReachedThroughALinkRefusesEveryPerUserInstallBeforeAnythingIsWritten) {
  // The real home is elsewhere; the user's home is a link to it.
  const fs::path real = home_.path() / "real-home";
  fs::create_directories(real);
  const fs::path linked = home_.path() / "home";
  fs::create_directory_symlink(real, linked);
  // Both sets of folders are moved below the link, so the install meets it as a parent folder and
  // not as the last part of a path.
  dirs_.data = linked / ".local/share/qolauncher";
  app_dirs_ = {linked / ".local/share/qorvel/apps", linked / ".local/share/applications"};
  for (const auto kind : {PackageKind::AppImage, PackageKind::TarGz}) {
    const Artifact a = kind == PackageKind::AppImage ? appimage("qostudio", "1.0.1")
                                                     : fixtures::make_tarball(downloads_.path(), "qostudio", "1.0.1");
    // Listed at the real folder, because anything written through the link would land there.
    const auto before = tree_listing(real);
    auto result = install(a, kind);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Installation paths must not contain links");
    EXPECT_EQ(tree_listing(real), before);
  }
}

TEST_F(StagedInstall, AnEntryOfAnotherInstallationIsLeftAloneAndNothingAtTheTreeChanges) {
  const Artifact v1 = appimage("qostudio", "1.0.1");
  ASSERT_TRUE(install(v1));
  const Artifact v2 = appimage("qostudio", "1.1.1");
  // A complete entry that starts a program elsewhere. It is the target of Exec that marks it as
  // foreign, not a defect in the file.
  const std::string foreign = "[Desktop Entry]\nType=Application\nName=Studio\nExec=/opt/studio/studio %F\n";
  struct Case {
    std::string name;
    std::function<void()> prepare;
    std::string error;
  };
  // The cases run on one installation and each overwrites the entry left by the one before. The
  // link points at an existing file, so following it would find a readable entry; it must be
  // refused for being a link.
  const std::vector<Case> cases = {
      {"entry of another program", [&] { write_file(entry_path(studio_), foreign); },
       "An existing desktop entry belongs to another installation"},
      {"entry without a program", [&] { write_file(entry_path(studio_), "[Desktop Entry]\nName=Studio\n"); },
       "An existing desktop entry belongs to another installation"},
      {"entry that is a link",
       [&] {
         write_file(home_.path() / "elsewhere.desktop", foreign);
         fs::remove(entry_path(studio_));
         fs::create_symlink(home_.path() / "elsewhere.desktop", entry_path(studio_));
       },
       "Unsafe desktop entry path"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.prepare();
    // The tree, the entries and the history are listed after prepare, because the altered entry
    // itself must also survive the refusal unchanged.
    const auto before = tree_listing(product_folder("qostudio"));
    const auto entries = tree_listing(app_dirs_.applications);
    const ProductHistory old_history = history("qostudio");
    auto result = install(v2);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.error);
    EXPECT_EQ(tree_listing(product_folder("qostudio")), before);
    EXPECT_EQ(tree_listing(app_dirs_.applications), entries) << "the temporary entry is gone too";
    EXPECT_EQ(names_in(app_dirs_.apps), std::vector<std::string>{"qostudio"}) << "the staging folder is gone";
    EXPECT_EQ(history("qostudio"), old_history);
    EXPECT_EQ(marker_version("qostudio"), "1.0.1");
  }
  // An entry that starts the installed program, or one of ours, is replaced.
  fs::remove(entry_path(studio_));
  // A bare entry, lacking even a name, is accepted as ours because its Exec is the installed
  // program. The quotes around the path must not hinder the comparison.
  write_file(entry_path(studio_), fmt::format("[Desktop Entry]\nExec=\"{}\"\n", appimage_program("qostudio").string()));
  EXPECT_TRUE(install(v2));
  EXPECT_EQ(entry_program_output(studio_), "1.1.1");
}

// Commits that fail after the new tree is in place put the earlier tree back,
// with the exchange and with the two renames of file systems that lack it.
TEST_F(StagedInstall, AnEntryThatCannotBeMovedIntoPlacePutsTheEarlierTreeBack) {
  // The flag selects the way the trees are swapped, so both ways of undoing the swap are tested on
  // one machine.
  for (const bool exchange : {true, false}) {
    SCOPED_TRACE(exchange ? "exchange" : "two renames");
    const Artifact v1 = appimage("qostudio", "1.0.1");
    ASSERT_TRUE(install(v1));
    const auto before = tree_listing(product_folder("qostudio"));
    const ProductHistory old_history = history("qostudio");
    // Just before the entry moves, a folder takes its place, so the move fails.
    set_operation_seams({[&](std::string_view step) {
                           // The hook is called at each step and acts on this one only. By then
                           // the new tree is already in place, so the failure forces a real undo
                           // and not just a cancelled staging.
                           if (step != "earlier tree moved aside") return;
                           fs::remove(entry_path(studio_));
                           // Writing a file below the entry's path turns that path into a folder,
                           // and a file can't be renamed over a folder.
                           write_file(entry_path(studio_) / "inside", "");
                         },
                         exchange});
    const Artifact v2 = appimage("qostudio", "1.1.1");
    auto result = install(v2);
    // Reset before the assertions: a failed ASSERT leaves the test at once, and the hook would
    // then remain set for later tests with references to locals that are gone.
    set_operation_seams({});
    ASSERT_FALSE(result);
    // The text carries the system's own answer to the rename, error 21 on Linux.
    EXPECT_EQ(result.error(), "failed to persist temporary file: Is a directory (os error 21)");
    EXPECT_EQ(tree_listing(product_folder("qostudio")), before);
    EXPECT_EQ(program_output(appimage_program("qostudio")), "1.0.1");
    EXPECT_EQ(names_in(app_dirs_.apps), std::vector<std::string>{"qostudio"});
    EXPECT_EQ(names_in(app_dirs_.applications), std::vector<std::string>{entry_path(studio_).filename().string()})
        << "no temporary entry is left";
    EXPECT_EQ(history("qostudio"), old_history);
    // The entry is a folder at this point, so it needs remove_all. Product folder and data go too,
    // so that the second round begins with a first install again.
    fs::remove_all(entry_path(studio_));
    fs::remove_all(product_folder("qostudio"));
    fs::remove_all(dirs_.data);
  }
}

TEST_F(StagedInstall, AFirstInstallWhoseEntryCannotBeMovedLeavesNoTree) {
  for (const bool exchange : {true, false}) {
    SCOPED_TRACE(exchange ? "exchange" : "two renames");
    set_operation_seams({[&](std::string_view step) {
                           // With no earlier tree there is nothing to move aside, so the hook uses
                           // the step after the temporary entry is written. The folder then stands
                           // in the way of the final move.
                           if (step == "desktop entry written") write_file(entry_path(studio_) / "inside", "");
                         },
                         exchange});
    auto result = install(appimage("qostudio", "1.0.1"));
    set_operation_seams({});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "failed to persist temporary file: Is a directory (os error 21)");
    // The product folder itself may remain, but it must be empty: a first install has no earlier
    // tree to put back, so undoing it means removing the new one.
    EXPECT_EQ(names_in(product_folder("qostudio")), std::vector<std::string>{}) << "no tree is left behind";
    EXPECT_EQ(names_in(app_dirs_.apps), std::vector<std::string>{"qostudio"});
    EXPECT_EQ(names_in(app_dirs_.applications), std::vector<std::string>{entry_path(studio_).filename().string()});
    // Neither history nor marker may name a version, since they would describe a program that is
    // not there.
    EXPECT_EQ(history("qostudio").current, std::nullopt);
    EXPECT_EQ(marker_version("qostudio"), std::nullopt);
    fs::remove_all(entry_path(studio_));
  }
}

// At every step of an update the product folder holds a whole tree: the
// exchange never leaves it without "current".
TEST_F(StagedInstall, TheCommitNeverLeavesTheProductWithoutATree) {
  const Artifact v1 = appimage("qostudio", "1.0.1");
  ASSERT_TRUE(install(v1));
  std::map<std::string, std::string> seen;
  // At each step the program is started and its answer stored under the step's name. If a step
  // came twice, the later answer would replace the first.
  set_operation_seams({[&](std::string_view step) {
                         std::error_code ec;
                         // The error code overload reports a missing path as false and does not
                         // throw, so a gap in the commit shows up as "missing" in the map.
                         seen[std::string(step)] = fs::is_regular_file(appimage_program("qostudio"), ec)
                                                       ? program_output(appimage_program("qostudio"))
                                                       : "missing";
                       },
                       true});
  ASSERT_TRUE(install(appimage("qostudio", "1.1.1")));
  set_operation_seams({});
  // The answer changes once: up to "desktop entry written" the old program runs, from "trees
  // exchanged" on the new one. "kept installer written" and "revision named" stand at the end of
  // the list but belong to the part before the swap. As the whole map is compared, an added or
  // renamed step has to be entered here too.
  const std::map<std::string, std::string> expected = {
      {"installer kept", "1.0.1"},         {"history writable", "1.0.1"},        {"staging folder created", "1.0.1"},
      {"new tree staged", "1.0.1"},        {"desktop entry written", "1.0.1"},   {"trees exchanged", "1.1.1"},
      {"earlier tree moved aside", "1.1.1"}, {"desktop entry in place", "1.1.1"}, {"staging folder removed", "1.1.1"},
      {"artifact applied", "1.1.1"},       {"history recorded", "1.1.1"},        {"rollback folder pruned", "1.1.1"},
      {"marker written", "1.1.1"},         {"consent recorded", "1.1.1"},        {"kept installer written", "1.0.1"},
      {"revision named", "1.0.1"},
  };
  EXPECT_EQ(seen, expected);
}

// A power cut must leave the old or the new version: every file and folder of
// the new tree and the kept installer are flushed before a name points at
// them, and the new names before the old tree is deleted.
TEST_F(StagedInstall, TheNewVersionIsOnDiskBeforeTheOldTreeGoes) {
  // Holds two versions of one kind, because the order of flushes matters for the update, where an
  // old tree is deleted.
  struct Case {
    PackageKind kind;
    Artifact v1, v2;
  };
  const std::vector<Case> cases = {
      {PackageKind::AppImage, appimage("qostudio", "1.0.1"), appimage("qostudio", "1.1.1")},
      {PackageKind::TarGz, fixtures::make_tarball(downloads_.path(), "qostudio", "1.0.1"),
       fixtures::make_tarball(downloads_.path(), "qostudio", "1.1.1")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(package_kind_label(c.kind));
    auto first = install(c.v1, c.kind);
    ASSERT_TRUE(first) << first.error();
    // A copy that is passed back as the saved record, so the second install runs as an update.
    const Record earlier = *first;

    // Steps and flushes in the order they happen; flushed paths by what they are.
    std::vector<std::string> events;
    // Turns a flushed path into a stable label, since the staging folder and the temporary file
    // have varying names. For example "<apps>/.install-x/current/bin/qostudio" becomes "new
    // tree/bin/qostudio", and the staged "current" folder itself becomes "new tree/". A path that
    // fits no rule is returned as it is.
    const auto what = [&](const fs::path& synced) -> std::string {
      const fs::path in_apps = synced.lexically_relative(app_dirs_.apps);
      const auto part = in_apps.begin();
      // The order of the tests matters: the iterator may be read only once the path is known not
      // to be empty, and its successor only once it is known not to be the end.
      if (!in_apps.empty() && part->native().starts_with(".install-") && std::next(part) != in_apps.end() &&
          *std::next(part) == "current") {
        fs::path rest;
        // Starts two parts in, behind the staging folder and "current", so the rest is relative to
        // the tree's root.
        for (auto it = std::next(part, 2); it != in_apps.end(); ++it) rest /= *it;
        return "new tree/" + rest.string();
      }
      if (synced.parent_path() == rollback_folder("qostudio") && synced.filename().native().starts_with(".tmp")) {
        return "kept installer";
      }
      if (synced == rollback_folder("qostudio")) return "rollback folder";
      if (synced == product_folder("qostudio")) return "product folder";
      if (synced == app_dirs_.applications) return "applications folder";
      return synced.string();
    };
    OperationSeams seams;
    seams.at_step = [&](std::string_view step) { events.push_back("step " + std::string(step)); };
    // Steps and flushes go into the same list, which makes positions in it comparable.
    seams.at_sync = [&](const fs::path& synced) { events.push_back("sync " + what(synced)); };
    set_operation_seams(seams);
    auto second = install(c.v2, c.kind, InstalledCopy{CopyKind::Recorded, earlier.path.string()}, &earlier);
    set_operation_seams({});
    ASSERT_TRUE(second) << second.error();

    // Gives the position of the first such event. A missing one is reported by EXPECT_NE and
    // yields the end of the list, so the test goes on but has already failed.
    const auto at = [&](const std::string& event) {
      const auto found = std::find(events.begin(), events.end(), event);
      EXPECT_NE(found, events.end()) << event << " never happened";
      return found - events.begin();
    };
    // From this moment the product's name leads to the new tree, so whatever it needs must have
    // been flushed earlier.
    const auto exchanged = at("step trees exchanged");
    // The chain for the kept installer: its bytes are flushed under the temporary name, then it
    // gets its final name, then the folder holding that name is flushed, and all this comes before
    // the exchange.
    EXPECT_LT(at("sync kept installer"), at("step kept installer written"));
    EXPECT_LT(at("step kept installer written"), at("sync rollback folder"));
    EXPECT_LT(at("sync rollback folder"), exchanged);
    // The empty name stands for the tree's root. The other names are read from the installed tree
    // after the update, so a file that was never flushed is found by its missing event.
    std::vector<std::string> tree{""};
    for (const auto& [name, content] : tree_listing(current_tree("qostudio"))) tree.push_back(name);
    for (const std::string& name : tree) {
      SCOPED_TRACE(name);
      const auto synced = at("sync new tree/" + name);
      EXPECT_LT(synced, exchanged);
      // The root has no parent inside the tree. For the others the contents come before the
      // folder: "bin/qostudio" before "bin", and "bin" before the root.
      if (!name.empty()) {
        EXPECT_LT(synced, at("sync new tree/" + fs::path(name).parent_path().string())) << "flushed after the folder that holds it";
      }
    }
    // After the exchange the staging folder holds the old tree, so removing it deletes the version
    // a power cut could otherwise fall back on.
    const auto old_tree_deleted = at("step staging folder removed");
    // These two folders hold the new names. As the first flush counts, a flush made before the
    // entry is in place would fail the test as well.
    for (const std::string_view folder : {"product folder", "applications folder"}) {
      EXPECT_LT(at("step desktop entry in place"), at("sync " + std::string(folder)));
      EXPECT_LT(at("sync " + std::string(folder)), old_tree_deleted);
    }
    // The next kind must begin as a first install, without a tree, a history or an entry of the
    // previous kind.
    fs::remove_all(product_folder("qostudio"));
    fs::remove_all(dirs_.data);
    fs::remove_all(entry_path(studio_));
  }
}

TEST_F(StagedInstall, ATarballIsUnpackedAndItsProgramStartedByTheEntry) {
  const Artifact v1 = fixtures::make_tarball(downloads_.path(), "qostudio", "1.0.1");
  auto first = install(v1, PackageKind::TarGz);
  ASSERT_TRUE(first) << first.error();
  // The path lies directly below the current tree, so the archive's own top folder is not repeated
  // in it.
  EXPECT_EQ(first->path, current_tree("qostudio") / "bin/qostudio") << "the archive's top folder is the tree";
  EXPECT_EQ(program_output(first->path), "1.0.1");
  EXPECT_TRUE(passes_desktop_file_validate(entry_path(studio_)));
  EXPECT_EQ(entry_program_output(studio_), "1.0.1");
  EXPECT_EQ(read_file(current_tree("qostudio") / "README"), "read me");

  const Artifact v2 = fixtures::make_tarball(downloads_.path(), "qostudio", "1.1.1");
  const Record record = *first;
  // The record names the same kind as the new artifact; a different kind would be refused before
  // unpacking.
  auto second = install(v2, PackageKind::TarGz, InstalledCopy{CopyKind::Recorded, first->path.string()}, &record);
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(program_output(second->path), "1.1.1");
  EXPECT_EQ(history("qostudio").previous->kind, PackageKind::TarGz);
}

TEST_F(StagedInstall, MarkerAndConsentFailuresAreLoggedAndTheInstallStillSucceeds) {
  // An ordinary file at this path keeps the marker's folder from being created, whatever the
  // user's rights.
  write_file(dirs_.data / "managed", "a file where the marker folder belongs");
  // Makes the recorder answer with this error, which has to appear word for word at the end of the
  // second warning.
  consent_.failure = "update-policy.json is busy";
  LogCapture log;
  auto result = install(appimage("qostudio", "1.0.1"));
  ASSERT_TRUE(result) << result.error();
  std::vector<std::string> warnings;
  for (const auto& line : log.take()) {
    if (line.level == log::Level::Warn) warnings.push_back(line.message);
  }
  // Two separate warnings in the order of the steps: the failed marker must not keep the consent
  // from being tried.
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_TRUE(warnings[0].starts_with("qostudio was installed, but managed-update registration failed: "))
      << warnings[0];
  EXPECT_EQ(warnings[1], "qostudio was installed, but automatic-update consent could not be saved: "
                         "update-policy.json is busy");
}

TEST_F(StagedInstall, OnlyTheLauncherReplacesItselfAndItsRunningCopyDoesNotBlockIt) {
  const auto& profile = core::BUILTIN_BRAND_PROFILE;
  const Artifact studio = appimage("qostudio", "1.0.1");
  // An ordinary product is refused although its artifact is valid, so the product alone decides.
  auto refused = install_self_replacement(studio_, studio.release, studio.asset, PackageKind::AppImage, studio.path,
                                          dirs_, app_dirs_, control_, {}, consent_.recorder());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Only the running launcher can use deferred self replacement");

  // Built with the profile's launcher id, because the installer has to belong to the product it
  // replaces.
  const Artifact launcher = appimage(profile.launcher_id, "0.6.1");
  auto replaced = install_self_replacement(*profile.launcher_product, launcher.release, launcher.asset,
                                           PackageKind::AppImage, launcher.path, dirs_, app_dirs_, control_, {},
                                           consent_.recorder());
  ASSERT_TRUE(replaced) << replaced.error();
  EXPECT_EQ(program_output(replaced->path), "0.6.1");
}

TEST_F(StagedInstall, KindsWithoutAStagedRoadAreRefusedByName) {
  const Artifact a = appimage("qostudio", "1.0.1");
  // The file is a working AppImage in each round and only the stated kind changes, so the refusal
  // rests on the kind and not on the contents. apply_artifact is called directly, without the
  // checks and records of stage_install around it.
  for (const auto& [kind, label] : std::vector<std::pair<PackageKind, std::string>>{
           {PackageKind::Msi, "Installer (.msi)"},
           {PackageKind::PortableZip, "Portable (.zip)"},
           {PackageKind::Dmg, "Disk image (.dmg)"},
           {PackageKind::Flatpak, "Flatpak bundle"}}) {
    auto result = apply_artifact(studio_, a.release, a.asset, kind, a.path, app_dirs_, control_, {});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), label + " isn't supported on this system");
  }
}

class StagedPackageInstall : public StagedInstall {
 protected:
  fixtures::PackageTools tools_;
};

TEST_F(StagedPackageInstall, ADebianPackageGoesThroughThePackageManagerAndMustReportTheManifestsVersion) {
  // The third argument is the version the package itself reports and the fourth the one the
  // manifest promises. Here they agree; further down they are made to differ.
  const Artifact deb = fixtures::make_deb(downloads_.path(), "qostudio", "1.2.3", "1.2.3");
  auto installed = install(deb, PackageKind::Deb);
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(installed->version, "1.2.3");
  EXPECT_EQ(installed->kind, PackageKind::Deb);
  EXPECT_EQ(installed->path, tools_.program("qostudio"));
  // The package manager owns the installed files, so the record lists none and instead notes that
  // root rights are needed.
  EXPECT_TRUE(installed->files.empty());
  EXPECT_TRUE(installed->needs_root);
  EXPECT_EQ(program_output(installed->path), "qostudio 1.2.3");
  EXPECT_EQ(history("qostudio").current->kind, PackageKind::Deb);
  EXPECT_EQ(marker_version("qostudio"), "1.2.3");
  // Asserted before the call is read below, because indexing an empty list would be undefined. A
  // single call also means the user is asked for rights once.
  ASSERT_EQ(tools_.stand_ins().calls("pkexec").size(), 1u);
  // The package manager got a checked copy of the kept installer, by the same name.
  const fs::path handed = tools_.stand_ins().calls("pkexec")[0].back();
  EXPECT_EQ(handed.filename(), deb.path.filename());
  // Same name but another folder: the package manager is not given the downloaded file itself,
  // which could still change after the check.
  EXPECT_NE(handed.parent_path(), deb.path.parent_path());

  // A package that installs but reports another version than the manifest.
  const qo::testing::TempDir other;
  // The package calls itself 1.2.4 while the manifest promises 1.2.3, so the difference shows only
  // after the package manager has installed it.
  const Artifact newer = fixtures::make_deb(other.path(), "qostudio", "1.2.4", "1.2.3");
  const Record record = *installed;
  // Describes the copy as the package manager knows it, with version and package name besides the
  // program's path.
  const InstalledCopy copy{CopyKind::DebianPackage, installed->path.string(), core::parse_version("1.2.3"),
                           "qostudio"};
  auto refused = install(newer, PackageKind::Deb, copy, &record);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "The package manager reports version 1.2.4, but the authenticated manifest promises 1.2.3");
  EXPECT_EQ(tools_.installed("qostudio"), "1.2.4 install ok installed") << "the package stays installed";
  // History and marker still describe the first package although 1.2.4 is now installed: a version
  // that contradicts the manifest is not recorded, and the package is not taken back.
  EXPECT_EQ(history("qostudio").current->asset, deb.asset);
  EXPECT_EQ(marker_version("qostudio"), "1.2.3");
}

// Only "real" and the link to it are created. The accepted paths below "current" do not exist, so
// the check has to work for places that are yet to be written.
TEST(PathWithin, AcceptsOnlyPathsStrictlyInsideWithoutDotDotOrLinks) {
  qo::testing::TempDir dir;
  const fs::path folder = dir.path() / "apps/qostudio";
  fs::create_directories(folder / "real");
  fs::create_directory_symlink(folder / "real", folder / "link");
  struct Case {
    fs::path folder;
    fs::path path;
    std::optional<std::string> error;
  };
  const std::string outside = "Installation is outside the managed product folder";
  // The folder itself is not inside itself, even when written with a dot, while a trailing slash
  // on the folder changes nothing. "qostudio-other" begins with the folder's text but is another
  // component, so a comparison of strings would wrongly accept it. Relative paths are refused even
  // where one contains the other. Dot-dot gets its own error, and a link is refused as the last
  // part, as a parent or within the folder argument.
  const std::vector<Case> cases = {
      {folder, folder / "current", std::nullopt},
      {folder, folder / "current/deeper/still", std::nullopt},
      {folder, folder / "./current", std::nullopt},
      {folder / "", folder / "current", std::nullopt},
      {folder, folder, outside},
      {folder, folder / ".", outside},
      {folder, dir.path() / "apps/qostudio-other/current", outside},
      {folder, dir.path() / "apps", outside},
      {"apps/qostudio", "apps/qostudio/current", outside},
      {folder, "current", outside},
      {folder, folder / "current/../../elsewhere", "Unsafe installation path"},
      {folder, folder / "link/current", "Installation paths must not contain links"},
      {folder, folder / "link", "Installation paths must not contain links"},
      {folder / "link", folder / "link/current", "Installation paths must not contain links"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.string());
    auto result = path_within(c.folder, c.path);
    // Without an expected error the path must be accepted; otherwise the exact text is compared,
    // since the three refusals mean different things.
    if (c.error) {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), *c.error);
    } else {
      EXPECT_TRUE(result) << result.error();
    }
  }
}

}  // namespace
}  // namespace qo::native::install
