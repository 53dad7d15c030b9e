/*
 * Brings a stored install record in line with the version found on the machine, and checks this
 * from the in-memory comparison up to the rewrite of installed.json under the operation lock. The
 * Reconcile tests save a manifest into a temporary data folder, run the call under test and read
 * the file back from disk. Several of them play a second program by saving other records, or by
 * holding the same lock, between those steps. The results depend on that order: the caller's
 * in-memory records may be older than the file, and a save must change one record of the newer
 * file.
 */
#include "native/install/reconcile.h"

#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "core/brand_profile.h"
#include "core/qo_version.h"
#include "native/install/operation_lock.h"
#include "native/net/tests/net_test_support.h"
#include "testing/temp_home.h"

namespace qo::native::install {
namespace {

namespace fs = std::filesystem;
using core::PackageKind;

// Only the version varies, so two records built from the same version are equal as a whole and
// tests can compare full records with it.
Record record_of(std::string version) {
  Record record;
  record.version = std::move(version);
  record.kind = PackageKind::AppImage;
  record.path = "/home/u/Applications/tonewright.AppImage";
  record.installed_at = 1'765'000'000;
  return record;
}

// The location differs on purpose from the path in record_of, so a correction that copied it into
// the record would show.
std::optional<InstalledCopy> copy_of(CopyKind kind, std::string_view version) {
  return InstalledCopy{.kind = kind, .location = "/x", .version = core::parse_version(version)};
}

// The return value, the record and the log must agree: true goes with a changed version and one
// Info line, false with neither. The version is stored as the copy's parsed version prints, so
// "not a version" becomes "2.0.0". A prerelease also replaces its release, 1.3.0 to 1.3.0-rc.1, so
// the rule is "different", not "newer".
TEST(ReconcileCompare, OnlyARecordedCopyWithAnotherVersionCorrects) {
  const struct {
    std::string recorded;
    std::optional<InstalledCopy> copy;
    std::optional<std::string> corrected;  // none: left alone
  } cases[] = {
      {"1.2.0", copy_of(CopyKind::Recorded, "1.2.0"), std::nullopt},
      {"v1.2", copy_of(CopyKind::Recorded, "1.2.0"), std::nullopt},  // read leniently: equal
      {"1.2.0", copy_of(CopyKind::Recorded, "1.3.0"), "1.3.0"},
      {"1.3.0", copy_of(CopyKind::Recorded, "1.3.0+7"), "1.3.0+7"},  // build metadata counts
      {"1.3.0", copy_of(CopyKind::Recorded, "1.3.0-rc.1"), "1.3.0-rc.1"},
      {"not a version", copy_of(CopyKind::Recorded, "2.0.0"), "2.0.0"},
      {"1.2.0", copy_of(CopyKind::DebianPackage, "1.3.0"), std::nullopt},
      {"1.2.0", copy_of(CopyKind::AppImage, "1.3.0"), std::nullopt},
      {"1.2.0", InstalledCopy{.kind = CopyKind::Recorded}, std::nullopt},  // no version
      {"1.2.0", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    // The second record would reveal a correction applied to the wrong id.
    Manifest records{{"tonewright", record_of(c.recorded)}, {"other", record_of("9.9.9")}};
    test::LogCapture capture;
    EXPECT_EQ(compare_recorded_version(records, "tonewright", c.copy), c.corrected.has_value()) << c.recorded;
    EXPECT_EQ(records.at("tonewright").version, c.corrected.value_or(c.recorded));
    EXPECT_EQ(records.at("other").version, "9.9.9");
    const auto info = capture.messages(log::Level::Info);
    if (c.corrected) {
      ASSERT_EQ(info.size(), 1u);
      EXPECT_EQ(info[0], fmt::format("installed.json: tonewright was recorded as {}, Windows reports {}; the record "
                                     "is corrected",
                                     c.recorded, *c.corrected));
    } else {
      // The streamed text is evaluated only when the expectation fails, so info[0] is never read
      // from an empty list.
      EXPECT_TRUE(info.empty()) << info[0];
    }
  }
  // An id without a record gives false, and looking it up must not insert an empty record.
  Manifest none;
  EXPECT_FALSE(compare_recorded_version(none, "tonewright", copy_of(CopyKind::Recorded, "1.0.0")));
  EXPECT_TRUE(none.empty());
}

class Reconcile : public ::testing::Test {
 protected:
  // Members are built before the constructor body runs, so dir_ is ready when data() uses it. The
  // lock tests need this folder too, as they pass it to operation_lock.
  Reconcile() { fs::create_directories(data()); }
  fs::path data() const { return dir_.path() / "data"; }
  fs::path manifest() const { return data() / "installed.json"; }
  // Reads the file again on each call, so it shows what was written and not what a test holds in
  // memory.
  Manifest saved() const { return load_install_manifest(manifest()); }

  qo::testing::TempDir dir_;
};

TEST_F(Reconcile, AnEqualVersionLeavesTheFileUntouched) {
  Manifest records{{"tonewright", record_of("1.2.0")}};
  ASSERT_TRUE(save_install_manifest(records, manifest()));
  const auto before = fs::last_write_time(manifest());
  const std::string bytes = qo::testing::read_file(manifest());
  reconcile_install_record(records, manifest(), "tonewright", copy_of(CopyKind::Recorded, "1.2.0"));
  EXPECT_EQ(qo::testing::read_file(manifest()), bytes);
  // A rewrite of equal records would give the same bytes, so only the write time can show that no
  // save took place.
  EXPECT_EQ(fs::last_write_time(manifest()), before);
}

TEST_F(Reconcile, ACorrectionChangesOnlyThatRecordOfTheFileAsItIsNow) {
  // This becomes the stale view: it knows one app, while the file will hold two by the time of the
  // call.
  Manifest scan{{"tonewright", record_of("1.2.0")}};
  ASSERT_TRUE(save_install_manifest(scan, manifest()));
  // The other program installs another app after this one read the file.
  Manifest other = saved();
  other["notes"] = record_of("4.0.0");
  ASSERT_TRUE(save_install_manifest(other, manifest()));

  // Writing scan out whole would drop "notes". The call has to load the file again, change one
  // version in it and save that, which leaves two records.
  reconcile_install_record(scan, manifest(), "tonewright", copy_of(CopyKind::Recorded, "1.3.0"));
  EXPECT_EQ(scan.at("tonewright").version, "1.3.0");
  const Manifest now = saved();
  ASSERT_EQ(now.size(), 2u);
  EXPECT_EQ(now.at("tonewright").version, "1.3.0");
  EXPECT_EQ(now.at("tonewright").path, record_of("").path);
  EXPECT_EQ(now.at("notes"), record_of("4.0.0")) << "the other program's record survives";
}

// The correction from 1.2.0 to 1.3.0 was worked out from a record the file no longer has. It says
// 2.0.0 in the first pass and has no such record in the second, so the file must stay as the other
// program left it.
TEST_F(Reconcile, ARecordTheOtherProgramChangedOrRemovedIsLeftAsItSaidIt) {
  for (const bool removed : {false, true}) {
    Manifest scan{{"tonewright", record_of("1.2.0")}};
    Manifest other;
    if (!removed) other["tonewright"] = record_of("2.0.0");
    ASSERT_TRUE(save_install_manifest(other, manifest()));
    reconcile_install_record(scan, manifest(), "tonewright", copy_of(CopyKind::Recorded, "1.3.0"));
    EXPECT_EQ(saved(), other) << removed;
  }
}

TEST_F(Reconcile, ABusyLockKeepsTheCorrectionInMemoryOnly) {
  Manifest records{{"tonewright", record_of("1.2.0")}};
  ASSERT_TRUE(save_install_manifest(records, manifest()));
  // Held until the test ends. The lock counts as busy even for its own process, which is what lets
  // one test play both sides.
  auto lock = operation_lock(data());
  ASSERT_TRUE(lock);

  test::LogCapture capture;
  // Without a LockState argument the call takes the lock itself. When that fails, the corrected
  // version stays in memory and the failed save is only a warning.
  reconcile_install_record(records, manifest(), "tonewright", copy_of(CopyKind::Recorded, "1.3.0"));
  EXPECT_EQ(records.at("tonewright").version, "1.3.0");
  EXPECT_EQ(saved().at("tonewright").version, "1.2.0");
  const auto warnings = capture.messages(log::Level::Warn);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_TRUE(warnings[0].starts_with("could not save the corrected install record of tonewright: Another Qorvel "
                                      "app operation is active"))
      << warnings[0];

  // The install job holds the lock itself and says so.
  records.at("tonewright").version = "1.2.0";
  // The version was put back to 1.2.0 first, since an in-memory 1.3.0 would equal the copy and
  // leave nothing to save. Held skips taking the lock, which would fail against the one this test
  // still owns.
  reconcile_install_record(records, manifest(), "tonewright", copy_of(CopyKind::Recorded, "1.3.0"), LockState::Held);
  EXPECT_EQ(saved().at("tonewright").version, "1.3.0");
}

TEST_F(Reconcile, TheLockIsReleasedAfterTheSave) {
  Manifest records{{"tonewright", record_of("1.2.0")}};
  ASSERT_TRUE(save_install_manifest(records, manifest()));
  reconcile_install_record(records, manifest(), "tonewright", copy_of(CopyKind::Recorded, "1.3.0"));
  EXPECT_EQ(saved().at("tonewright").version, "1.3.0");
  EXPECT_TRUE(operation_lock(data()));
}

// The other program saves "installed.json" under the lock after reading it;
// a save of one record waits for it and changes the file it left.
TEST_F(Reconcile, SavingOneRecordWaitsForTheOtherProgramsSaveAndKeepsIt) {
  const std::optional<Record> updated = record_of("1.3.0");
  // An empty optional asks for the record to be removed, a filled one for it to be set.
  for (const auto& ours : {updated, std::optional<Record>()}) {
    SCOPED_TRACE(ours ? "set" : "removed");
    ASSERT_TRUE(save_install_manifest(Manifest{{"tonewright", record_of("1.2.0")}}, manifest()));
    auto theirs_held = operation_lock(data());
    ASSERT_TRUE(theirs_held) << theirs_held.error();
    // Kept in an optional so that finish_theirs can release it in the middle of the test.
    std::optional<OperationLock> theirs(std::move(*theirs_held));
    // Read before our save, so it still has tonewright at 1.2.0. If our save did not wait, writing
    // this later would undo it.
    Manifest their_records = saved();
    their_records["notes"] = record_of("4.0.0");
    // The save comes before the release, so whoever gets the lock next sees "notes". A second call
    // does nothing.
    const auto finish_theirs = [&] {
      if (!theirs) return;
      ASSERT_TRUE(save_install_manifest(their_records, manifest()));
      theirs.reset();
    };
    int asked = 0;
    std::optional<Manifest> given;
    // The first callback is asked while the lock is busy, and true means keep waiting. Here it
    // ends the other program's work, so the next try succeeds and it is asked once. The second
    // callback receives the records after the save.
    auto done = save_install_record(
        manifest(), "tonewright", ours,
        [&] {
          ++asked;
          finish_theirs();
          return true;
        },
        [&](Manifest&& records) { given = std::move(records); });
    finish_theirs();  // theirs ends now, if ours did not wait for it
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(asked, 1);
    const Manifest now = saved();
    EXPECT_EQ(now.at("notes"), record_of("4.0.0")) << "the other program's record survives";
    if (ours) {
      ASSERT_TRUE(now.contains("tonewright")) << "ours survives";
      EXPECT_EQ(now.at("tonewright"), *ours);
    } else {
      EXPECT_FALSE(now.contains("tonewright")) << "the removal survives";
    }
    // An empty optional is unequal to a manifest, so this also proves that the callback ran.
    EXPECT_EQ(given, now);
    EXPECT_TRUE(operation_lock(data())) << "the lock is let go";
  }
}

TEST_F(Reconcile, SavingOneRecordGivesUpWhenTheWaitEnds) {
  const Manifest before{{"tonewright", record_of("1.2.0")}};
  ASSERT_TRUE(save_install_manifest(before, manifest()));
  auto theirs = operation_lock(data());
  ASSERT_TRUE(theirs);
  int asked = 0;
  bool given = false;
  // Answers true, true, then false, so the third question ends the wait. The save then fails with
  // the lock's error, leaves the file alone and hands over no records.
  auto done = save_install_record(
      manifest(), "tonewright", record_of("1.3.0"), [&] { return ++asked < 3; },
      [&](Manifest&&) { given = true; });
  ASSERT_FALSE(done);
  EXPECT_TRUE(done.error().starts_with("Another Qorvel app operation is active")) << done.error();
  EXPECT_EQ(asked, 3);
  EXPECT_EQ(saved(), before);
  EXPECT_FALSE(given);
}

TEST(ReconcileTarget, KeepsInstallersOnlyUnderAPublishableProfile) {
  const LauncherDirs dirs{.data = "/d", .cache = "/c", .keep_installers = true};
  core::BrandProfile profile = core::BUILTIN_BRAND_PROFILE;
  for (const bool publishable : {true, false}) {
    profile.publishable = publishable;
    for (const bool preference : {true, false}) {
      // The flag in dirs is true in all four passes, so a false result cannot have been carried
      // over from it. Only publishable with preference gives true.
      const LauncherDirs target = new_reconcile_target(dirs, preference, profile);
      EXPECT_EQ(target, (LauncherDirs{.data = "/d", .cache = "/c", .keep_installers = publishable && preference}));
    }
  }
  // The folders' own flag is not looked at.
  profile.publishable = true;
  const LauncherDirs off{.data = "/d", .cache = "/c", .keep_installers = false};
  EXPECT_TRUE(new_reconcile_target(off, true, profile).keep_installers);
}

}  // namespace
}  // namespace qo::native::install
