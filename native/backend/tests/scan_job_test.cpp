// The local-state scan over a per-test home and private package databases:
// what it reports, in which order, what it leaves in the shared record and
// in "installed.json", and the machine report's exact text.
#include <utime.h>

#include <array>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/catalog.h"
#include "native/backend/installed_copies.h"
#include "native/backend/jobs.h"
#include "native/backend/machine_report.h"
#include "native/channels/state.h"
#include "native/install/records.h"
#include "native/install/system_root.h"
#include "native/net/download.h"
#include "testing/channel_fixtures.h"
#include "testing/package_databases.h"
#include "testing/scoped_env.h"
#include "testing/temp_home.h"

namespace qo::native::backend {
namespace {

namespace fs = std::filesystem;
using core::PackageKind;
using install::CopyKind;
using install::InstalledCopy;
using qo::testing::write_file;

// Sets just what the scan tests need; the remaining fields keep their defaults.
core::ProfileProduct product(std::string_view id, std::string_view name) {
  core::ProfileProduct p;
  p.id = id;
  p.name = name;
  return p;
}

// The order matters: the scan reports products in catalogue order, and the tests check events by
// position.
const std::array<core::ProfileProduct, 3> kProducts = {
    product("qoscanone", "Qo Scan One"), product("qoscantwo", "Qo Scan Two"), product("qoscanthree", "Qo Scan Three")};

// Installs the test's profile for the rest of this test's process.
void use_profile(bool publishable, std::span<const core::ProfileProduct> products = kProducts) {
  // Static, so the profile lives on after this call. It is copied from the built-in one the first
  // time, and each call then overwrites the two fields below. `publishable` picks the mode: true
  // for the signed channels, false for plain mode.
  static core::BrandProfile profile = core::BUILTIN_BRAND_PROFILE;
  profile.products = products;
  profile.publishable = publishable;
  ASSERT_TRUE(core::install_brand_profile(profile));
}

install::Record appimage_record(std::string_view version, const fs::path& path) {
  return install::new_install_record(version, PackageKind::AppImage, path, {}, false);
}

// Moves a file's times `age` into the past.
void age_file(const fs::path& path, std::chrono::seconds age) {
  // Works in whole seconds, which is ample for ages counted in days. A failed assertion returns
  // from this helper only, so callers wrap it in `ASSERT_NO_FATAL_FAILURE` to stop as well.
  const auto then = std::chrono::system_clock::now() - age;
  const std::time_t t = std::chrono::system_clock::to_time_t(then);
  const struct utimbuf times{t, t};
  ASSERT_EQ(::utime(path.c_str(), &times), 0);
}

// The pointers lead into `events`, so the vector must outlive the result and must not grow in the
// meantime.
template <class E>
std::vector<const E*> events_of(const std::vector<BackendEvent>& events) {
  std::vector<const E*> found;
  for (const auto& e : events) {
    if (const auto* x = std::get_if<E>(&e)) found.push_back(x);
  }
  return found;
}

// A home with private package databases and an empty system root, the
// launcher's folders in it, a fixed computer, and the shared record built
// from "installed.json" as start-up builds it.
class LocalScan : public ::testing::Test {
 protected:
  // `root_` is declared before `old_root_`, so the temporary folder exists by the time its path is
  // used. The call returns the previous root, which the destructor needs.
  LocalScan() : old_root_(install::set_system_root(root_.path())) {
    // The AppImage and Flatpak runtimes set these variables. Without this, a test run started from
    // inside such a package would look like a packaged launcher.
    env_.unset("APPIMAGE").unset("FLATPAK_ID");
    reset_channel_state();
    set_system_profile_source([] { return native::test::linux_x64_profile(); },
                              [](std::string_view) { return native::test::linux_x64_profile(); });
  }
  ~LocalScan() override {
    // The profile source and the system root are process-wide, so both are put back for later
    // tests. The destructor body runs before the members are destroyed, so the root is switched
    // away while its temporary folder still exists.
    set_system_profile_source({}, {});
    install::set_system_root(old_root_);
  }

  fs::path data() const { return databases_.home().data_home() / "qolauncher"; }
  fs::path cache() const { return databases_.home().cache_home() / "qolauncher"; }
  fs::path manifest_path() const { return data() / "installed.json"; }
  fs::path home() const { return databases_.home().path(); }

  // The shared record as start-up builds it, from the records on disk.
  void build_shared(RepaintWaker waker = {}) {
    // Reads the manifest now. A test must write "installed.json" before this call if the shared
    // record is to know of it; what is written later is in the file alone.
    shared_ = std::make_shared<BackendShared>(std::move(waker), install::load_install_manifest(manifest_path()),
                                              ApiBackoff{});
    shared_->preferences.replace(JobPreferences{{PackageKind::AppImage}, false, false});
  }
  // The preferences are copied into the job, so changing the shared ones afterwards does not
  // affect it. The fixed host makes the file names with "linux-x86_64" match on whatever computer
  // runs the tests.
  ProductJob scan_job() const {
    ProductJob job;
    job.dirs = {data(), cache(), false};
    job.shared = shared_;
    job.preferences = shared_->preferences.copy();
    job.host_os = core::HostOs::Linux;
    job.host_arch = core::HostArch::X64;
    return job;
  }
  // Runs the scan as its starter would, with the flag set; the events it pushed.
  std::vector<BackendEvent> scan() {
    // The job itself only clears the flag; setting it belongs to the starter, whose part this
    // helper plays.
    shared_->scan_running.store(true);
    scan_local_state_job(scan_job());
    EXPECT_FALSE(shared_->scan_running.load()) << "the scan clears its flag";
    return take_events(shared_->event_sink);
  }

  const qo::testing::PackageDatabases databases_;
  qo::testing::TempDir root_;
  fs::path old_root_;
  qo::testing::ScopedEnv env_;
  std::shared_ptr<BackendShared> shared_;
};

TEST_F(LocalScan, ReportsTheMachineThenEveryProductsStateThenItsKeptDownloads) {
  ASSERT_NO_FATAL_FAILURE(use_profile(true));
  const fs::path one = home() / "Applications/qoscanone.AppImage";
  write_file(one, "#!/bin/sh\n");
  ASSERT_TRUE(install::save_install_manifest({{"qoscanone", appimage_record("1.0.0", one)}}, manifest_path()));
  // No record mentions this file. The scan has to find it in the folder and take the version 2.5.0
  // from its name.
  const fs::path three = home() / "Applications/qoscanthree-2.5.0-linux-x86_64.AppImage";
  write_file(three, "#!/bin/sh\n");
  build_shared();
  // What an earlier scan knew of a product that is gone now.
  shared_->app_states.with([](auto& states) {
    // Neither a record nor a file backs this entry, so the scan must report the product as absent
    // and also drop what was remembered.
    states["qoscantwo"] = InstalledCopy{CopyKind::AppImage, "/gone/qoscantwo.AppImage", std::nullopt};
  });

  const std::vector<BackendEvent> events = scan();

  const InstalledCopy recorded{CopyKind::Recorded, one.string(), core::parse_version("1.0.0")};
  const InstalledCopy detected{CopyKind::AppImage, three.string(), core::parse_version("2.5.0")};
  // One machine report, three product states, and two download events for each of the three
  // products.
  ASSERT_EQ(events.size(), 1u + 3u + 6u);
  EXPECT_EQ(events[0], BackendEvent(event::MachineReport{*machine_report_json(native::test::linux_x64_profile())}));
  EXPECT_EQ(events[1], BackendEvent(event::AppState{"qoscanone", recorded}));
  EXPECT_EQ(events[2], BackendEvent(event::AppState{"qoscantwo", std::nullopt}));
  EXPECT_EQ(events[3], BackendEvent(event::AppState{"qoscanthree", detected}));
  // The download events come in pairs after all the states: the first product has positions 4 and
  // 5, the third 8 and 9.
  for (std::size_t i = 0; i < kProducts.size(); ++i) {
    const std::string id(kProducts[i].id);
    EXPECT_EQ(events[4 + 2 * i], BackendEvent(event::PartialDownload{std::nullopt, id}));
    EXPECT_EQ(events[5 + 2 * i], BackendEvent(event::DownloadKept{id, false}));
  }
  EXPECT_EQ(shared_->app_states.copy(),
            (std::map<std::string, InstalledCopy>{{"qoscanone", recorded}, {"qoscanthree", detected}}))
      << "a product no longer found loses its entry";
  EXPECT_EQ(shared_->installed.copy(), install::load_install_manifest(manifest_path()));
}

TEST_F(LocalScan, TheSignedChannelsKeepOldDownloads) {
  ASSERT_NO_FATAL_FAILURE(use_profile(true));
  const fs::path downloads = cache() / "downloads";
  const std::array<fs::path, 3> files = {downloads / "qoscanone-1.0.0.AppImage.10.part",
                                         downloads / "qoscanone-1.0.0.AppImage", downloads / "qoscantwo.AppImage"};
  // Two of these ages, 31 days for the partial file and 8 for the whole one, are enough for
  // removal in plain mode, as the next test shows. Here the scan must leave all three files alone.
  const std::array<int, 3> days = {31, 8, 6};
  for (std::size_t i = 0; i < files.size(); ++i) {
    write_file(files[i], "abc");
    ASSERT_NO_FATAL_FAILURE(age_file(files[i], std::chrono::hours(24 * days[i])));
  }
  build_shared();
  scan();
  for (const fs::path& f : files) EXPECT_TRUE(fs::exists(f)) << f;
}

TEST_F(LocalScan, PlainModeRemovesStaleDownloadsSendsNoMachineReportAndReportsKeptInstallers) {
  ASSERT_NO_FATAL_FAILURE(use_profile(false));
  const fs::path downloads = cache() / "downloads";
  // The last name belongs to no product in the catalogue, so the clean-up goes by age and not by
  // owner.
  const std::array<fs::path, 3> stale = {downloads / "qoscantwo-1.0.0.AppImage.10.part",
                                         downloads / "qoscantwo-1.0.0.AppImage", downloads / "other.bin"};
  const std::array<int, 3> stale_days = {31, 8, 8};
  for (std::size_t i = 0; i < stale.size(); ++i) {
    write_file(stale[i], "abc");
    ASSERT_NO_FATAL_FAILURE(age_file(stale[i], std::chrono::hours(24 * stale_days[i])));
  }
  const fs::path young_partial = downloads / "qoscantwo-1.1.0.AppImage.10.part";
  const fs::path young_file = downloads / "qoscantwo-1.1.0.AppImage";
  write_file(young_partial, "abc");
  // Partial files get the longer limit. At 29 days this one stays and at 31 one is removed, while
  // a whole file stays at 6 days and is gone at 8.
  ASSERT_NO_FATAL_FAILURE(age_file(young_partial, std::chrono::hours(24 * 29)));
  write_file(young_file, "abc");
  ASSERT_NO_FATAL_FAILURE(age_file(young_file, std::chrono::hours(24 * 6)));
  // The installer an update would fetch lies there whole; the job's kinds pick it.
  const fs::path kept = downloads / "qoscanone-1.2.0-linux-x86_64.AppImage";
  write_file(kept, "abcd");
  core::Release release;
  release.tag = "1.2.0";
  // The archive is listed first, yet the job allows AppImage alone, so the second asset has to be
  // chosen. Its size of 4 equals the length of "abcd", which makes the file on disk a complete
  // download.
  release.assets = {{"qoscanone-1.2.0-linux-x86_64.tar.gz", 9, "https://download.example/t", std::nullopt},
                    {kept.filename().string(), 4, "https://download.example/a", std::nullopt}};
  build_shared();
  // Stores the offer by hand, so the scan knows which file an update would fetch without any
  // channel being asked.
  shared_->channel_verdicts.with([&](auto& v) { v["qoscanone"] = Offered{release}; });

  const auto events = scan();
  EXPECT_TRUE(events_of<event::MachineReport>(events).empty());
  for (const fs::path& f : stale) EXPECT_FALSE(fs::exists(f)) << f;
  EXPECT_TRUE(fs::exists(young_partial));
  EXPECT_TRUE(fs::exists(young_file));
  // Without the machine report, each position is one lower than in the signed mode: the states
  // take 0 to 2 and the first product's download pair takes 3 and 4.
  ASSERT_EQ(events.size(), 3u + 6u);
  // The complete file counts as kept and not as partial, so the two events of the pair give
  // different answers.
  EXPECT_EQ(events[3], BackendEvent(event::PartialDownload{std::nullopt, "qoscanone"}));
  EXPECT_EQ(events[4], BackendEvent(event::DownloadKept{"qoscanone", true}));
}

TEST_F(LocalScan, AnEmptyCatalogueSendsOnlyTheMachineReportAndClearsTheFlag) {
  // The empty span replaces the default three products, so the loops over the catalogue have
  // nothing to visit.
  ASSERT_NO_FATAL_FAILURE(use_profile(true, {}));
  build_shared();
  const auto events = scan();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<event::MachineReport>(events[0]));
}

TEST_F(LocalScan, AScanThatThrowsStillClearsTheFlag) {
  ASSERT_NO_FATAL_FAILURE(use_profile(true));
  build_shared();
  set_system_profile_source([]() -> machine::Profile { throw std::runtime_error("probe broke"); }, {});
  shared_->scan_running.store(true);
  // Calls the job directly because `scan` would be left by the exception before it could check the
  // flag. The flag has to be cleared while the exception passes through; if it stayed set, the
  // program would go on believing that a scan runs.
  EXPECT_THROW(scan_local_state_job(scan_job()), std::runtime_error);
  EXPECT_FALSE(shared_->scan_running.load());
}

// The other program saves "installed.json" while the scan runs: a product it
// installed stays in the file, and a record changed since the scan read the
// records is never put back to what the scan read.
TEST_F(LocalScan, RecordsSavedMeanwhileSurviveAndAreNeverPutBack) {
  ASSERT_NO_FATAL_FAILURE(use_profile(true));
  const fs::path one = home() / "Applications/qoscanone.AppImage";
  const fs::path two = home() / "Applications/qoscantwo.AppImage";
  const fs::path three = home() / "apps/qoscanthree/qoscanthree";
  for (const fs::path& p : {one, two, three}) write_file(p, "#!/bin/sh\n");
  const install::Record first = appimage_record("1.0.0", one);
  ASSERT_TRUE(install::save_install_manifest({{"qoscanone", first}, {"qoscantwo", appimage_record("1.0.0", two)}},
                                             manifest_path()));

  // Once the first product is reported (the waker's second call, after the
  // machine report), an install elsewhere updates the second product and
  // adds the third, and this program's memory follows the update.
  std::atomic<int> wakes = 0;
  // Both records differ from what the scan will have read: one is a newer version of a known
  // product, the other a product that was not recorded at all.
  const install::Record updated = appimage_record("2.0.0", two);
  const install::Record added = install::new_install_record("3.0.0", PackageKind::TarGz, three, {}, false);
  build_shared([&] {
    // The waker runs for each event pushed. The counter lets the change happen once, on the second
    // call, which falls between the first product's report and the rest of the scan.
    if (++wakes != 2) return;
    install::Manifest file = install::load_install_manifest(manifest_path());
    file["qoscantwo"] = updated;
    file["qoscanthree"] = added;
    ASSERT_TRUE(install::save_install_manifest(file, manifest_path()));
    // This runs on the scan's own thread and takes the lock of the records, so the scan must not
    // hold that lock while it pushes an event.
    shared_->installed.with([&](install::Manifest& live) { live["qoscantwo"] = updated; });
  });
  // Even before the scan, the file holds a record this program never read.
  install::Manifest before = install::load_install_manifest(manifest_path());
  // Written after `build_shared`, so memory lacks it, and the catalogue does not list it either. A
  // scan that saved its own view of the records over the file would lose it.
  before["qoscanfour"] = appimage_record("4.0.0", home() / "four");
  ASSERT_TRUE(install::save_install_manifest(before, manifest_path()));

  const auto events = scan();
  // Fewer wakes would mean that the change in the middle never took place, and the checks below
  // would prove nothing.
  ASSERT_GE(wakes.load(), 2);
  ASSERT_TRUE(std::holds_alternative<event::AppState>(events.at(1)));
  const install::Manifest file = install::load_install_manifest(manifest_path());
  // Two records from the start, one added before the scan and one added during it.
  ASSERT_EQ(file.size(), 4u);
  EXPECT_EQ(file.at("qoscanone"), first);
  EXPECT_EQ(file.at("qoscantwo").version, "2.0.0") << "the update is not undone";
  EXPECT_EQ(file.at("qoscanthree"), added);
  EXPECT_EQ(file.at("qoscanfour").version, "4.0.0");
  EXPECT_EQ(shared_->installed.copy().at("qoscantwo").version, "2.0.0");
}

// An install job that ends after the scan copied the records, or one that
// still runs, reports its product itself: the scan neither stores nor sends
// what it found from the records it copied.
TEST_F(LocalScan, LeavesAProductToItsJobWhenItsRecordChangedOrItsJobRuns) {
  ASSERT_NO_FATAL_FAILURE(use_profile(true));
  const fs::path one = home() / "Applications/qoscanone.AppImage";
  const fs::path two = home() / "Applications/qoscantwo.AppImage";
  const fs::path two_new = home() / "Applications/qoscantwo-2.0.0.AppImage";
  for (const fs::path& p : {one, two, two_new}) write_file(p, "#!/bin/sh\n");
  const install::Record old_record = appimage_record("1.0.0", two);
  const install::Record new_record = appimage_record("2.0.0", two_new);
  // What the job would publish itself. It names the new file and version, so it cannot be mistaken
  // for a result the scan drew from the old record.
  const InstalledCopy by_job{CopyKind::Recorded, two_new.string(), core::parse_version("2.0.0")};
  struct Case {
    std::string name;
    bool job_runs;           // a job of the product runs through the whole scan
    bool ends_meanwhile;     // it ends once the first product is reported
  };
  // The two cases reach the same result by different signs: in the first the live record no longer
  // equals the copy the scan works from, in the second a control for the product is present.
  for (const Case& c : {Case{"an install ends after the copy", false, true}, Case{"its job runs", true, false}}) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(install::save_install_manifest(
        {{"qoscanone", appimage_record("1.0.0", one)}, {"qoscantwo", old_record}}, manifest_path()));
    std::atomic<int> wakes = 0;
    // What the install job does at its end: the record first, then the state.
    build_shared([&] {
      if (++wakes != 2 || !c.ends_meanwhile) return;
      // Changes memory only; the file still holds version 1.0.0, so the scan has to compare with
      // the live record and not with the file.
      shared_->installed.with([&](install::Manifest& live) { live["qoscantwo"] = new_record; });
      shared_->app_states.with([&](auto& states) { states["qoscantwo"] = by_job; });
    });
    if (c.job_runs) {
      shared_->app_states.with([&](auto& states) { states["qoscantwo"] = by_job; });
      // The control stays in the map throughout, so the product counts as busy at whatever moment
      // the scan looks.
      shared_->job_controls.with(
          [](auto& controls) { controls["qoscantwo"] = std::make_shared<JobControl>(JobControlState::Run); });
    }
    const install::Manifest records_before = shared_->installed.copy();

    const auto events = scan();

    ASSERT_GE(wakes.load(), 2);
    std::vector<std::string> reported;
    for (const event::AppState* state : events_of<event::AppState>(events)) reported.push_back(state->product);
    // The skipped product is missing from the middle, while the one after it is still reported:
    // leaving one product to its job does not end the scan.
    EXPECT_EQ(reported, (std::vector<std::string>{"qoscanone", "qoscanthree"}));
    EXPECT_EQ(shared_->app_states.copy().at("qoscantwo"), by_job) << "the job's state is not undone";
    // After an install that ended meanwhile, its new record must remain; with a job still running,
    // the record is the one from before the scan.
    EXPECT_EQ(shared_->installed.copy().at("qoscantwo"),
              c.ends_meanwhile ? new_record : records_before.at("qoscantwo"));
  }
}

using LocalScanThreads = LocalScan;

// The scan on its own thread while another job reads and changes the same
// maps and takes its three locks together.
TEST_F(LocalScanThreads, RunsBesideAJobThatReadsAndChangesTheSharedRecord) {
  ASSERT_NO_FATAL_FAILURE(use_profile(true));
  const fs::path one = home() / "Applications/qoscanone.AppImage";
  write_file(one, "#!/bin/sh\n");
  ASSERT_TRUE(install::save_install_manifest({{"qoscanone", appimage_record("1.0.0", one)}}, manifest_path()));
  build_shared();
  const std::vector<PackageKind> kinds = {PackageKind::AppImage};

  std::vector<BackendEvent> events;
  // Set before the thread exists. Otherwise the loop below could see false and end at once, or
  // this store could overwrite the scan's own clearing and leave the loop running forever.
  shared_->scan_running.store(true);
  std::thread scanner(scan_local_state_job, scan_job());
  int rounds = 0;
  while (shared_->scan_running.load()) {
    ++rounds;
    record_allowed_package_kinds(*shared_);
    EXPECT_EQ(kept_download_path(kProducts[1], *shared_, cache(), core::HostOs::Linux, core::HostArch::X64, kinds),
              std::nullopt);
    shared_->installed.with([&](install::Manifest& live) {
      // The version changes every round, so the records really are modified while the scan reads
      // them. The id is outside the catalogue, so the number of states reported stays at three.
      live["qoscanfour"] = appimage_record(fmt::format("1.0.{}", rounds), home() / "four");
    });
    (void)lookup_app_state(*shared_, "qoscanone");
    // Takes events while the scan is still pushing them, so the sink is shared by both threads as
    // well.
    for (auto& e : take_events(shared_->event_sink)) events.push_back(std::move(e));
  }
  scanner.join();
  // The scan may push its last events after the loop's final take and before it clears the flag;
  // this second take, made once the thread has ended, collects them.
  for (auto& e : take_events(shared_->event_sink)) events.push_back(std::move(e));

  EXPECT_EQ(events_of<event::MachineReport>(events).size(), 1u);
  EXPECT_EQ(events_of<event::AppState>(events).size(), 3u);
  EXPECT_EQ(events_of<event::DownloadKept>(events).size(), 3u);
  record_allowed_package_kinds(*shared_);
  EXPECT_EQ(lookup_refreshed_product_value("qoscanone"), (std::vector<PackageKind>{PackageKind::AppImage}));
  EXPECT_EQ(lookup_refreshed_product_value("qoscantwo"), kinds);
  // The scan may finish before the loop looks at the flag for the first time. Then no round ran
  // and no record was added, which is a valid outcome.
  EXPECT_EQ(shared_->installed.copy().count("qoscanfour"), rounds > 0 ? 1u : 0u);
}

TEST(MachineReport, WritesEveryKeyInOrderWithNullsForWhatWasNotLearned) {
  machine::Profile bare;
  bare.os = machine::OsFamily::Linux;
  bare.native_arch = machine::CpuArch::X64;
  bare.process_arch = machine::CpuArch::X64;
  // The quotes must be escaped in the report, while the two-byte UTF-8 character passes through
  // unchanged.
  bare.os_name = "Debian \"bookworm\" \xd8\xb9";

  // Starts as a copy of `bare`, so what is not set below stays unknown. `windows_ubr` is one such
  // field and remains null even beside a known build number.
  machine::Profile full = bare;
  full.os_version = "12";
  // A known false must differ from an unknown value, which is written as null. The zero for the
  // free disk space below makes the same point for numbers.
  full.rosetta_installed = false;
  full.distro_id = "debian";
  full.id_like = {"a", "b"};
  full.package_family = machine::PackageFamily::Deb;
  full.libc = machine::Libc{machine::LibcKind::Musl, std::nullopt};
  full.session = machine::SessionKind::Wayland;
  full.cpu = {"Brand", 4, 8, {"avx2"}};
  full.ram_mb = 16384;
  full.disk_free_mb = 0;
  full.gpus = {{"GPU", std::nullopt, 512}};
  full.notes = {"a note"};
  full.emulated = true;
  full.windows_build = 22631;

  // The expected texts are split around the two bytes because escapes have no meaning inside raw
  // literals. In the first text, unknown values are null, while lists are written empty and
  // `package_family` and `emulated` show their defaults.
  const struct {
    const machine::Profile* profile;
    std::string_view expected;
  } cases[] = {
      {&bare,
       R"({"os":"linux","os_name":"Debian \"bookworm\" )"
       "\xd8\xb9"
       R"(","os_version":null,"windows_build":null,"windows_ubr":null,"native_arch":"x64",)"
       R"("process_arch":"x64","emulated":false,"rosetta_installed":null,"distro_id":null,"id_like":[],)"
       R"("package_family":"other","libc":null,"session":null,)"
       R"("cpu":{"brand":null,"physical_cores":null,"logical_cores":null,"features":[]},)"
       R"("ram_mb":null,"disk_free_mb":null,"gpus":[],"notes":[]})"},
      {&full,
       R"({"os":"linux","os_name":"Debian \"bookworm\" )"
       "\xd8\xb9"
       R"(","os_version":"12","windows_build":22631,"windows_ubr":null,"native_arch":"x64",)"
       R"("process_arch":"x64","emulated":true,"rosetta_installed":false,"distro_id":"debian","id_like":["a","b"],)"
       R"("package_family":"deb","libc":{"kind":"musl","version":null},"session":"wayland",)"
       R"("cpu":{"brand":"Brand","physical_cores":4,"logical_cores":8,"features":["avx2"]},)"
       R"("ram_mb":16384,"disk_free_mb":0,"gpus":[{"name":"GPU","vendor":null,"vram_mb":512}],"notes":["a note"]})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(machine_report_json(*c.profile), std::string(c.expected));
    // Reading the text back must give an equal profile, so a key that the writer and the reader
    // treat differently is noticed here.
    EXPECT_EQ(machine::read_machine_report(c.expected), *c.profile) << "the front end reads it back";
  }

  machine::Profile broken = bare;
  // The byte 0xff never occurs in valid UTF-8, so the name cannot be put into JSON text, and the
  // result is empty instead of a damaged report.
  broken.gpus = {{"GPU \xff", std::nullopt, std::nullopt}};
  EXPECT_EQ(machine_report_json(broken), std::nullopt) << "a report no reader would accept is not sent";
}

}  // namespace
}  // namespace qo::native::backend
