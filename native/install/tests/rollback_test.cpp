/*
 * Runs rollbacks end to end on disk: fixture installers go through stage_install,
 * restore_previous_revision then swaps the revisions, and the outcome is read back from the
 * started program, the history, the marker and the folder of kept installers. A successful
 * rollback needs two earlier installs of different versions, because the history holds one current
 * and one previous revision. Refusals are proved by comparing a listing of the home taken before
 * the call with one taken after it.
 */
#include "native/install/rollback.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "native/install/history.h"
#include "native/install/operation_lock.h"
#include "native/install/records.h"
#include "native/install/revision_intent.h"
#include "native/install/staged_install.h"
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

class Rollback : public fixtures::InstallHome {
 protected:
  const core::ProfileProduct& studio_ = builtin_product("qostudio");
  const Artifact v1_ = appimage("qostudio", "1.0.1");
  const Artifact v2_ = appimage("qostudio", "1.1.1");

  // Throws on failure because the ASSERT macros of GoogleTest return without a value and can't be
  // used in a function that returns a Record. The exception fails the test before a rollback runs
  // on a half-prepared state.
  Record install(const Artifact& a, PackageKind kind = PackageKind::AppImage) {
    auto record = stage_install(studio_, a.release, a.asset, kind, a.path, std::nullopt, nullptr, dirs_, app_dirs_,
                                control_, {}, false, consent_.recorder());
    if (!record) throw std::runtime_error(record.error());
    return *record;
  }
  Expected<Record, std::string> rollback() {
    return restore_previous_revision(studio_, dirs_, app_dirs_, control_, {});
  }
  // Both installers stay after a rollback in either direction, next to the history and the intent.
  // The names are sorted because they are compared as whole vectors and the installer names depend
  // on the assets.
  std::vector<std::string> kept_names() const {
    std::vector<std::string> names = {kept_installer("qostudio", v1_.asset).filename().string(),
                                      kept_installer("qostudio", v2_.asset).filename().string(), "history.json",
                                      std::string(kRevisionIntentName)};
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST_F(Rollback, TwoRollbacksInARowReturnToTheVersionBeforeTheFirst) {
  install(v1_);
  const Record second = install(v2_);
  EXPECT_TRUE(rollback_available(studio_, dirs_));
  std::vector<InstallProgress> seen;

  // Called directly because the rollback() helper passes an empty callback, while this test also
  // collects the progress reports.
  auto back = restore_previous_revision(studio_, dirs_, app_dirs_, control_,
                                        [&](const InstallProgress& p) { seen.push_back(p); });
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->version, "1.0.1");
  EXPECT_EQ(program_output(appimage_program("qostudio")), "1.0.1");
  EXPECT_EQ(entry_program_output(studio_), "1.0.1");
  EXPECT_TRUE(passes_desktop_file_validate(entry_path(studio_)));
  ProductHistory h = history("qostudio");
  ASSERT_TRUE(h.current && h.previous);
  EXPECT_EQ(h.current->asset, v1_.asset);
  EXPECT_EQ(h.current->record, *back);
  EXPECT_EQ(h.previous->record, second) << "the old current moves to previous unchanged";
  EXPECT_EQ(marker_version("qostudio"), "1.0.1");
  EXPECT_EQ(names_in(rollback_folder("qostudio")), kept_names());
  EXPECT_EQ(seen, std::vector<InstallProgress>{Installing{}});
  // The two calls come from the two installs above, so a third would have to come from the
  // rollback.
  EXPECT_EQ(consent_.calls.size(), 2u) << "a rollback records no consent";

  // The same pair is swapped again: current 1.0.1 with previous 1.1.1 becomes current 1.1.1 with
  // previous 1.0.1. This works only while the installer of the newer version is still kept.
  auto forth = rollback();
  ASSERT_TRUE(forth) << forth.error();
  EXPECT_EQ(forth->version, "1.1.1");
  EXPECT_EQ(program_output(appimage_program("qostudio")), "1.1.1");
  h = history("qostudio");
  EXPECT_EQ(h.current->asset, v2_.asset);
  EXPECT_EQ(h.previous->asset, v1_.asset);
  EXPECT_EQ(marker_version("qostudio"), "1.1.1");
  EXPECT_EQ(names_in(rollback_folder("qostudio")), kept_names()) << "no kept installer is deleted";
  EXPECT_EQ(names_in(app_dirs_.apps), std::vector<std::string>{"qostudio"});
}

// The rollback's record is saved by its caller after it returns; the next
// holder of the lock tells from "installed.json" whether that happened, and a
// rollback under that hold finishes the one that did not get there.
TEST_F(Rollback, ARollbackWhoseRecordWasNotSavedIsFinishedByTheNextOne) {
  // Each case decides what "installed.json" holds when the second rollback starts. If it holds the
  // restored record, the first rollback counts as finished and the next one swaps on to 1.1.1.
  // With the older record or none it counts as interrupted, and 1.0.1 is completed instead.
  struct Case {
    std::string name;
    std::function<std::optional<Record>(const Record& updated, const Record& restored)> saved;
    std::string version_after;
  };
  const std::vector<Case> cases = {
      {"the record of before the rollback", [](const Record& updated, const Record&) { return updated; }, "1.0.1"},
      {"the record the rollback returned", [](const Record&, const Record& restored) { return restored; }, "1.1.1"},
      {"no record", [](const Record&, const Record&) { return std::nullopt; }, "1.0.1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    install(v1_);
    const Record updated = install(v2_);
    auto back = rollback();
    ASSERT_TRUE(back) << back.error();
    Manifest records;
    // For nullopt the manifest is still written, but without an entry for the product.
    if (auto record = c.saved(updated, *back)) records["qostudio"] = *record;
    ASSERT_TRUE(save_install_manifest(records, dirs_.data / "installed.json"));
    // Taken after the first rollback, so current is already 1.0.1 here. Finishing that rollback
    // must not swap the two revisions a second time.
    const ProductHistory swapped = history("qostudio");

    // Taken after "installed.json" is written, because the holder of the lock judges the first
    // rollback by that file.
    auto held = operation_lock(dirs_.data);
    ASSERT_TRUE(held) << held.error();
    auto again = rollback();
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(again->version, c.version_after);
    EXPECT_EQ(program_output(appimage_program("qostudio")), c.version_after);
    EXPECT_EQ(history("qostudio").current->record, *again);
    EXPECT_EQ(marker_version("qostudio"), c.version_after);
    if (c.version_after == "1.0.1") {
      EXPECT_EQ(*again, *back) << "the interrupted rollback's own record";
      EXPECT_EQ(history("qostudio"), swapped);
    }
    // The next case starts again from a first install, so the history, the trees and the entries
    // of this one have to go.
    fs::remove_all(dirs_.data);
    fs::remove_all(app_dirs_.apps);
    fs::remove_all(app_dirs_.applications);
  }
}

TEST_F(Rollback, ARefusedRollbackChangesNothing) {
  // The last two cases expect the rollback to be offered and still to fail: a recorded previous
  // revision is enough for rollback_available, while the current entry and the installer's bytes
  // are checked by the rollback itself.
  struct Case {
    std::string name;
    std::function<void()> prepare;
    bool available;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"no history", [] {}, false, "No previous verified revision is available"},
      {"only one revision", [&] { install(v1_); }, false, "No previous verified revision is available"},
      {"previous without current",
       [&] {
         install(v1_);
         install(v2_);
         ProductHistory h = history("qostudio");
         h.current.reset();
         ASSERT_TRUE(write_rollback_history("qostudio", dirs_.data, h));
       },
       true, "No current installation is recorded"},
      {"kept installer truncated",
       [&] {
         install(v1_);
         install(v2_);
         const auto kept = kept_installer("qostudio", v1_.asset);
         const std::string bytes = read_file(kept);
         // One byte short of the recorded size, so the refusal names the size and not the digest.
         write_file(kept, bytes.substr(0, bytes.size() - 1));
       },
       true, "Artifact size mismatch or unsafe file; installation refused"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A failed ASSERT inside prepare only returns from the lambda. This wrapper notices it and
    // ends the test.
    ASSERT_NO_FATAL_FAILURE(c.prepare());
    EXPECT_EQ(rollback_available(studio_, dirs_), c.available);
    // Listed after prepare, so that the state it set up, damage included, is what the refusal has
    // to preserve.
    const auto before = tree_listing(home_.path());
    auto result = rollback();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.error);
    EXPECT_EQ(tree_listing(home_.path()), before);
    fs::remove_all(dirs_.data);
    fs::remove_all(app_dirs_.apps);
    fs::remove_all(app_dirs_.applications);
  }
}

TEST_F(Rollback, AnOpenAppRefusesTheRollbackAndNothingIsReinstalled) {
  install(v1_);
  const Record current = install(v2_);
  fixtures::RunningApp running(current.path);
  const auto before = tree_listing(home_.path());
  auto result = rollback();
  // Stopped only once the rollback has answered, so the refusal falls while the program runs, and
  // before the assertions, which may leave the test early.
  running.stop();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Qorvel Studio is open. Close Qorvel Studio to restore the previous version.");
  EXPECT_EQ(tree_listing(home_.path()), before);
}

TEST_F(Rollback, RollbackAppTakesThisUsersAppFolders) {
  install(v1_);
  install(v2_);
  // No app folders are passed here, so the function has to arrive by itself at the folders the
  // fixture installed into; the path check below compares the two.
  auto back = rollback_app(studio_, dirs_, control_, {});
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->path, appimage_program("qostudio"));
  EXPECT_EQ(program_output(back->path), "1.0.1");
}

}  // namespace
}  // namespace qo::native::install
