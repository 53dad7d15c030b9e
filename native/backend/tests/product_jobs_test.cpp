// The install, rollback and download-only jobs over real components: a signed
// loopback channel, real downloads and real installs in a home of the test's
// own, with the events and "installed.json" each job leaves behind.
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/catalog.h"
#include "native/backend/tests/plain_profile.h"
#include "native/backend/install_job.h"
#include "native/backend/tests/product_job_fixtures.h"
#include "native/install/marker.h"
#include "native/install/operation_lock.h"
#include "native/net/download.h"
#include "testing/child_processes.h"

namespace qo::native::backend {
namespace {

namespace fs = std::filesystem;
using install::builtin_product;
using qo::testing::read_file;
using Lines = std::vector<std::string>;

constexpr std::string_view kRestored = "Qorvel Studio: previous version restored / تم استعادة الإصدار السابق";

// Builds the expected text of an AppState event from a record the test has read back, so the path
// comes from the install itself and just its agreement with the event is checked. The form must
// match what describe prints for that event.
std::string app_state_line(std::string_view id, const install::Record& record) {
  return fmt::format("AppState {} kind 0 at {} version {}", id, record.path.string(), record.version);
}

using test::plain_profile;

// Drives the job bodies on the test's own thread: run enters the product in the running jobs,
// calls the body and drains the event queue, and recorded then ties "installed.json" to the
// records in memory. run_road chains both through one product's whole life. A test that must alter
// the job record first, or change its control while it runs, calls job_for and the body itself.
class ProductJobs : public test::ProductJobHome {
 protected:
  // The job record stores the product's address, so whatever is passed to job_for has to outlive
  // the job.
  const core::ProfileProduct& studio_ = builtin_product("qostudio");

  // Runs the install job for `product` and returns its events; the product
  // must be free and the end pushed after it became free.
  std::vector<BackendEvent> run(const std::function<void(ProductJob)>& body, const core::ProfileProduct& product,
                                bool uninstall = false) {
    // The waker reads watched_ at each push, so it must name this product before the body starts.
    // The flags of earlier runs are cleared because they are matched with this run's events by
    // position.
    watched_ = std::string(product.id);
    running_at_push_.clear();
    // job_for is evaluated first, so the product already counts as running when the body begins.
    // The body returns only when the job is over, which makes it sound to take the events straight
    // afterwards.
    body(job_for(product, uninstall));
    auto taken = events();
    EXPECT_FALSE(running(product.id));
    // The waker adds one flag per pushed event, so flag i belongs to event i. Events left in the
    // queue by an earlier job would break this, so a test that calls a body directly has to take
    // its events before the next run.
    EXPECT_EQ(running_at_push_.size(), taken.size());
    // The size check is repeated because EXPECT doesn't stop the function and the indexing below
    // relies on it. With five events, flag 3 must be true and flag 4 false: the product is freed
    // between the last two pushes. A job that pushes a single event, as one refused by the lock
    // does, has no earlier push to compare and skips this.
    if (taken.size() >= 2 && running_at_push_.size() == taken.size()) {
      EXPECT_TRUE(running_at_push_[taken.size() - 2]) << "the product was freed early";
      EXPECT_FALSE(running_at_push_.back()) << "the end came while the product still counted as running";
    }
    return taken;
  }
  // Reads the record from the file and requires the memory to hold the same set of records. That
  // makes it unfit for tests where the two are meant to differ, such as a save that fails.
  install::Record recorded(std::string_view id) {
    const auto records = on_disk();
    const auto it = records.find(std::string(id));
    if (it == records.end()) {
      // A fatal ASSERT can't be used in a function that returns a value, so the failure is added
      // by hand and an empty record goes back; the caller carries on and its own checks fail too.
      ADD_FAILURE() << id << " has no record in installed.json";
      return {};
    }
    EXPECT_EQ(shared_->installed.copy(), records) << "the records in memory are those of the file";
    return it->second;
  }

  // Install, update, rollback and uninstall of one product, each checked
  // through its events, its record and the program it leaves in place.
  void run_road(const core::ProfileProduct& product,
                const std::function<std::pair<std::string, std::string>(const std::string& version)>& artifact) {
    // The steps build on each other: the update needs the first install, the rollback needs the
    // version the update replaced, and the uninstall removes what the rollback put back.
    // `artifact` gives the file name and bytes for a version, so the same road serves any package
    // kind.
    const std::string id(product.id);
    const auto [first_name, first_bytes] = artifact("1.0.1");
    // publish gets the upstream version and its default revision 1: upstream 1.0.0 at revision 1
    // is installed as 1.0.1. The wrapper is needed because an ASSERT inside publish returns from
    // publish alone.
    ASSERT_NO_FATAL_FAILURE(publish(product, first_name, first_bytes, "1.0.0"));
    auto events = run(install_job, product);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(test::describe(events.front()), fmt::format("Progress {} Downloading", id));
    const install::Record v1 = recorded(id);
    EXPECT_EQ(v1.version, "1.0.1");
    EXPECT_EQ(install::fixtures::program_output(v1.path), "1.0.1");
    // The order is part of the check: first what is left of the download, then the product's
    // state, then whether it can roll back, and the end last. After a first install there is no
    // earlier version, so rollback is false.
    EXPECT_EQ(test::after_progress(events),
              (Lines{fmt::format("PartialDownload {} none", id), fmt::format("DownloadKept {} false", id),
                     app_state_line(id, v1), fmt::format("RollbackAvailability {} false", id),
                     fmt::format("OperationFinished {} ok: {} installed: 1.0.1", id, product.name)}));
    EXPECT_EQ(lookup_app_state(*shared_, id), (install::InstalledCopy{install::CopyKind::Recorded, v1.path.string(),
                                                                       core::parse_version("1.0.1")}));

    const auto [second_name, second_bytes] = artifact("1.1.1");
    ASSERT_NO_FATAL_FAILURE(publish(product, second_name, second_bytes, "1.1.0"));
    events = run(install_job, product);
    const install::Record v2 = recorded(id);
    EXPECT_EQ(v2.version, "1.1.1");
    EXPECT_EQ(install::fixtures::program_output(v2.path), "1.1.1");
    // Same order as for the first install, but now 1.0.1 has been replaced, so rollback becomes
    // available and the closing text says "updated to" instead of "installed:".
    EXPECT_EQ(test::after_progress(events),
              (Lines{fmt::format("PartialDownload {} none", id), fmt::format("DownloadKept {} false", id),
                     app_state_line(id, v2), fmt::format("RollbackAvailability {} true", id),
                     fmt::format("OperationFinished {} ok: {} updated to 1.1.1", id, product.name)}));

    // A rollback reports no PartialDownload or DownloadKept. Rollback stays available after it,
    // although 1.0.1 is the version in place again.
    events = run(rollback_job, product);
    const install::Record back = recorded(id);
    EXPECT_EQ(back.version, "1.0.1");
    EXPECT_EQ(install::fixtures::program_output(back.path), "1.0.1");
    EXPECT_EQ(test::after_progress(events),
              (Lines{app_state_line(id, back), fmt::format("RollbackAvailability {} true", id),
                     fmt::format("OperationFinished {} ok: {}: previous version restored / تم استعادة الإصدار "
                                 "السابق",
                                 id, product.name)}));

    // Removal goes through install_job as well, chosen by the uninstall flag in the job record. It
    // therefore also reports the two download lines that a rollback leaves out.
    events = run(install_job, product, true);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(test::describe(events.front()), fmt::format("Progress {} Removing", id));
    EXPECT_EQ(test::after_progress(events),
              (Lines{fmt::format("PartialDownload {} none", id), fmt::format("DownloadKept {} false", id),
                     fmt::format("AppState {} none", id), fmt::format("RollbackAvailability {} false", id),
                     fmt::format("OperationFinished {} ok: {} was removed", id, product.name)}));
    // The removal has to show in four places: the file, the records in memory, the program's own
    // path and the state lookup. `back` was read before the uninstall, since its path can't be
    // found in the records any more.
    EXPECT_FALSE(on_disk().contains(id));
    EXPECT_EQ(shared_->installed.copy(), on_disk());
    EXPECT_FALSE(fs::exists(back.path));
    EXPECT_EQ(lookup_app_state(*shared_, id), std::nullopt);
  }
};

TEST_F(ProductJobs, AnAppImageIsInstalledUpdatedRolledBackAndRemoved) {
  // The published bytes are a small script that prints its version, which is how run_road can tell
  // from program_output which version is really in place.
  run_road(studio_, [](const std::string& version) {
    return std::pair{fmt::format("qostudio-{}-x86_64.AppImage", version), install::fixtures::program_script(version)};
  });
}

TEST_F(ProductJobs, ATarballIsInstalledUpdatedRolledBackAndRemoved) {
  // The tarball is built on disk first and then read back, because publish takes a file name and
  // bytes rather than a path.
  run_road(builtin_product("qonotes"), [this](const std::string& version) {
    const auto tarball = install::fixtures::make_tarball(downloads_.path(), "qonotes", version);
    return std::pair{tarball.path.filename().string(), read_file(tarball.path)};
  });
}

TEST_F(ProductJobs, TheKeepInstallersPreferenceLeavesTheInstallerInTheDownloadCache) {
  ASSERT_NO_FATAL_FAILURE(publish_appimage(studio_, "1.0.1"));
  preferences_.keep_installers = true;
  const auto events = run(install_job, studio_);
  const Lines after = test::after_progress(events);
  // Guards the index below. The five lines are the ones a plain install gives in run_road: partial
  // download, kept download, state, rollback and the end.
  ASSERT_EQ(after.size(), 5u);
  EXPECT_EQ(after[1], "DownloadKept qostudio true");
  EXPECT_TRUE(fs::is_regular_file(dirs_.cache / "downloads/qostudio-1.0.1-x86_64.AppImage"));
}

TEST_F(ProductJobs, UninstallOfAProductThatIsNotInstalledFailsAndStillReportsItsState) {
  ASSERT_NO_FATAL_FAILURE(publish_appimage(studio_, "1.0.1"));
  // A release is on offer here, so the failure comes from the product not being installed and not
  // from the lack of something to download.
  const auto events = run(install_job, studio_, true);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(test::describe(events.front()), "Progress qostudio Removing");
  EXPECT_EQ(test::after_progress(events),
            (Lines{"PartialDownload qostudio none", "DownloadKept qostudio false", "AppState qostudio none",
                   "RollbackAvailability qostudio false", "OperationFinished qostudio failed: Qorvel Studio isn't installed"}));
  EXPECT_FALSE(fs::exists(manifest_path())) << "nothing was removed, so nothing was saved";
}

TEST_F(ProductJobs, WhileAnotherProcessHoldsTheOperationLockLockedJobsEndAtOnce) {
  ASSERT_NO_FATAL_FAILURE(publish_appimage(studio_, "1.0.1"));
  // The lock is put on the heap and not freed, because a local one would be released as soon as
  // the lambda returned; this way the child process keeps it. The holder lives to the end of the
  // test, so the download-only run after the loop also happens while the lock is taken.
  qo::testing::ForkedHolder holder([&] { return (new auto(install::operation_lock(dirs_.data)))->has_value(); });
  ASSERT_TRUE(holder.holds());
  struct Case {
    std::string name;
    std::function<void(ProductJob)> body;
    bool uninstall;
  };
  const std::vector<Case> cases = {
      {"install", install_job, false}, {"uninstall", install_job, true}, {"rollback", rollback_job, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int requests = site_.requests();
    const auto events = run(c.body, studio_, c.uninstall);
    // describe_all is used instead of after_progress so that a progress report would fail the test
    // too: a refused job may push its end and nothing else.
    EXPECT_EQ(test::describe_all(events), Lines{fmt::format("OperationFinished qostudio failed: {}", test::kLockBusy)});
    EXPECT_EQ(site_.requests(), requests) << "nothing was downloaded";
    EXPECT_FALSE(fs::exists(manifest_path()));
    EXPECT_EQ(lookup_app_state(*shared_, "qostudio"), std::nullopt);
  }
  // The download-only job takes no operation lock.
  const auto events = run(download_only_job, studio_);
  const Lines after = test::after_progress(events);
  ASSERT_FALSE(after.empty());
  EXPECT_TRUE(after.back().starts_with("OperationFinished qostudio ok: ")) << after.back();
}

TEST_F(ProductJobs, RefusalsBeforeTheDownloadEndWithTheProductsState) {
  ASSERT_NO_FATAL_FAILURE(publish_appimage(studio_, "1.0.1"));
  // Copied before the loops, because each case overwrites the shared verdict and some of them need
  // the real offer back.
  const ChannelVerdict offered = shared_->channel_verdicts.copy().at("qostudio");
  struct Case {
    std::string name;
    std::function<void(ProductJob&)> change;
    std::optional<ChannelVerdict> verdict;
    std::string text;
  };
  // A case breaks one thing: either `change` alters the job record while the real offer stands, or
  // the verdict is replaced while the record stays whole. An empty verdict means the product has
  // no entry at all. The three verdicts without a release share one text, so the reason inside
  // Unavailable isn't shown to the user.
  const std::vector<Case> cases = {
      {"no secure connections", [](ProductJob& j) { j.http_agents.reset(); }, offered,
       "secure connections aren't available on this system"},
      {"no known operating system", [](ProductJob& j) { j.host_os.reset(); }, offered, "this system isn't supported"},
      {"no verdict yet", [](ProductJob&) {}, std::nullopt,
       "the latest release hasn't been found yet. Check for updates first."},
      {"a refusal", [](ProductJob&) {}, Unavailable{"the channel is down"},
       "the latest release hasn't been found yet. Check for updates first."},
      {"nothing listed", [](ProductJob&) {}, NotListed{},
       "the latest release hasn't been found yet. Check for updates first."},
      {"no artifact for this computer", [](ProductJob&) {}, Offered{install::fixtures::release_of("9.9.9")},
       "Qorvel Studio 9.9.9 has no download for Linux x64"},
  };
  struct Job {
    std::string name;
    std::function<void(ProductJob)> body;
    Lines ends;  // what follows the kept-download events
  };
  const std::vector<Job> jobs = {
      {"install", install_job, {"AppState qostudio none", "RollbackAvailability qostudio false"}},
      {"download only", download_only_job, {}},
  };
  for (const auto& j : jobs) {
    for (const auto& c : cases) {
      SCOPED_TRACE(j.name + ": " + c.name);
      // The erase is needed even when a verdict follows, since emplace leaves an existing entry as
      // it is and the last case's verdict would remain. Without a verdict, the erase alone makes
      // the "no verdict yet" case.
      shared_->channel_verdicts.with([&](auto& verdicts) {
        verdicts.erase("qostudio");
        if (c.verdict) verdicts.emplace("qostudio", *c.verdict);
      });
      install::LogCapture log;
      const int requests = site_.requests();
      // run can't be used here because the job record must be changed between job_for and the
      // body, so its preparation of the watched product and the flags is repeated by hand.
      watched_ = "qostudio";
      running_at_push_.clear();
      ProductJob job = job_for(studio_);
      c.change(job);
      j.body(std::move(job));
      // The two download lines come first for both jobs, then the job's own lines, then the end.
      // The install adds its state and rollback lines; download-only adds nothing, so it ends
      // after three events.
      Lines expected = {"PartialDownload qostudio none", "DownloadKept qostudio false"};
      expected.insert(expected.end(), j.ends.begin(), j.ends.end());
      expected.push_back("OperationFinished qostudio failed: " + c.text);
      EXPECT_EQ(test::describe_all(events()), expected);
      EXPECT_FALSE(running("qostudio"));
      EXPECT_EQ(site_.requests(), requests);
      // The download-only job is also expected to log its failure. The lines are filtered by
      // target, so other components may log freely, but the backend must log exactly this one
      // line.
      if (j.name == "download only") {
        std::vector<std::string> warnings;
        for (const auto& line : log.take()) {
          if (line.target == "kestrum_launcher_native::backend") warnings.push_back(line.message);
        }
        EXPECT_EQ(warnings, Lines{"qostudio: download-only job failed: " + c.text});
      }
    }
  }
}

TEST_F(ProductJobs, AUserPauseEndsTheInstallWithPausedAndTheNextRequestFinishesIt) {
  // A 1 MiB installer, so the download still runs when the pause comes.
  ASSERT_NO_FATAL_FAILURE(publish_appimage(studio_, "1.0.1", "#" + std::string(1 << 20, 'x') + "\n"));
  ProductJob job = job_for(studio_);
  // The record is moved into the job below, so the control is kept here first. Both pointers share
  // one JobControl, which is how a later store reaches the running job.
  const std::shared_ptr<JobControl> control = job.control;
  // The first report of the download comes with its answer's head, before
  // any byte of the body is kept.
  on_push_ = [&] { control->store(JobControlState::Pause); };
  install_job(std::move(job));
  // The callback refers to the local `control`, while the fixture that holds it outlives the test
  // body, so it is emptied as soon as the paused job is over.
  on_push_ = {};
  Lines after = test::after_progress(events());
  ASSERT_FALSE(after.empty());
  EXPECT_EQ(after.back(), "OperationFinished qostudio failed: paused");
  EXPECT_FALSE(fs::exists(manifest_path()));

  // job_for makes a new control that starts at Run, so the Pause stored in the old one has no
  // effect on this request.
  after = test::after_progress(run(install_job, studio_));
  ASSERT_FALSE(after.empty());
  EXPECT_EQ(after.back(), "OperationFinished qostudio ok: Qorvel Studio installed: 1.0.1");
}

TEST(ProductJobTexts, APausedDownloadIsExplainedUnlessTheUserAskedForIt) {
  struct Case {
    std::string failure;
    JobControlState control;
    std::string shown;
  };
  // The text is replaced when the failure is exactly "paused" and the control is neither Pause nor
  // Cancel. So "paused" with Run becomes the explanation, as does the unnamed value 7, while
  // "paused " with its trailing space passes through unchanged.
  const std::vector<Case> cases = {
      {"paused", JobControlState::Run, std::string(kConnectionKeepsDropping)},
      {"paused", JobControlState::Pause, "paused"},
      {"paused", JobControlState::Cancel, "paused"},
      {"paused", static_cast<JobControlState>(7), std::string(kConnectionKeepsDropping)},
      {"cancelled", JobControlState::Run, "cancelled"},
      {"paused ", JobControlState::Run, "paused "},
      {"the file is no longer on the release page", JobControlState::Run, "the file is no longer on the release page"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(stopped_download_text(c.failure, c.control), c.shown)
        << c.failure << " with control " << static_cast<int>(c.control);
  }
  EXPECT_EQ(kConnectionKeepsDropping,
            "The download paused because the connection keeps dropping. Press Resume to continue where it stopped.");
}

TEST(ProductJobTexts, ABatchFailureCountsAsDoneOnlyWhenTheNewVersionIsThere) {
  // The wording matters: the last case drops the part about handling several apps together and is
  // then not counted as done, though the new version is there.
  const std::string batch =
      "the system installer stopped with error 100 while handling 3 apps together. Try them one at a time.";
  // Separates two kinds of absence: copy(nullopt) is a copy that exists but whose version is
  // unknown, whereas a bare nullopt in the table means there is no copy at all.
  auto copy = [](std::optional<std::string_view> version) {
    return install::InstalledCopy{install::CopyKind::DebianPackage, "/usr/bin/qonotes",
                                  version ? core::parse_version(*version) : std::nullopt};
  };
  using Copy = std::optional<install::InstalledCopy>;
  struct Case {
    std::string name;
    std::string failure;
    std::optional<std::string_view> release;
    Copy earlier;
    Copy later;
    bool done;
  };
  // The cases count as done when the later copy is at least the release and the earlier one was
  // not there yet. With release 1.2.3, going from 1.2.2 to 1.2.3 is done; 1.2.3 before and after
  // is not, because nothing shows that the batch did it. An unknown release or later version gives
  // no proof either, but an unknown earlier version doesn't stand in the way.
  const std::vector<Case> cases = {
      {"a first install that arrived", batch, "1.2.3", std::nullopt, copy("1.2.3"), true},
      {"an update that arrived", batch, "1.2.3", copy("1.2.2"), copy("1.2.3"), true},
      {"an earlier copy of unknown version", batch, "1.2.3", copy(std::nullopt), copy("1.2.3"), true},
      {"a later copy newer still", batch, "1.2.3", std::nullopt, copy("1.3.0"), true},
      {"the later copy is older", batch, "1.2.3", copy("1.2.2"), copy("1.2.2"), false},
      {"no later copy", batch, "1.2.3", std::nullopt, std::nullopt, false},
      {"a later copy of unknown version", batch, "1.2.3", std::nullopt, copy(std::nullopt), false},
      {"a reinstall of the same version", batch, "1.2.3", copy("1.2.3"), copy("1.2.3"), false},
      {"a downgrade", batch, "1.2.3", copy("1.3.0"), copy("1.3.0"), false},
      {"an unknown release version", batch, std::nullopt, std::nullopt, copy("1.2.3"), false},
      {"a failure of one package",
       "the system installer stopped with error 100", "1.2.3", std::nullopt, copy("1.2.3"), false},
  };
  for (const auto& c : cases) {
    const auto release = c.release ? core::parse_version(*c.release) : std::nullopt;
    EXPECT_EQ(installed_despite_batch_failure(c.failure, release, c.earlier, c.later), c.done) << c.name;
  }
}

TEST_F(ProductJobs, ARollbackWhoseRecordsCannotBeSavedFailsWithTheRestoredCopyShown) {
  ASSERT_NO_FATAL_FAILURE(publish_appimage(studio_, "1.0.1"));
  run(install_job, studio_);
  ASSERT_NO_FATAL_FAILURE(publish_appimage(studio_, "1.1.1"));
  run(install_job, studio_);
  // Kept for its path, which is still needed once the records can no longer be read from the file.
  const install::Record v2 = recorded("qostudio");
  ASSERT_EQ(v2.version, "1.1.1");
  // A folder where the file belongs: it reads as no records, and no file can
  // be renamed over it.
  fs::remove(manifest_path());
  fs::create_directories(manifest_path() / "in-the-way");
  // Makes the same save fail once up front to learn the error text, so the test need not spell out
  // a message that may depend on the system. It also proves that the folder really blocks a save
  // before the rollback relies on it.
  const auto save_error = install::save_install_manifest({}, manifest_path());
  ASSERT_FALSE(save_error);

  const auto events = run(rollback_job, studio_);
  // The path recorded for 1.1.1 now prints 1.0.1: the earlier program was put back in the same
  // place.
  EXPECT_EQ(install::fixtures::program_output(v2.path), "1.0.1") << "the app is rolled back all the same";
  // Read from memory because the file is blocked, so recorded would fail here. The job must have
  // updated memory even though its save didn't succeed.
  const install::Record restored = shared_->installed.copy().at("qostudio");
  EXPECT_EQ(restored.version, "1.0.1");
  EXPECT_EQ(test::after_progress(events),
            (Lines{app_state_line("qostudio", restored), "RollbackAvailability qostudio true",
                   "OperationFinished qostudio failed: " + save_error.error()}));
}

TEST_F(ProductJobs, AMarkerThatCannotBeWrittenAddsItsProblemToTheSuccessText) {
  ASSERT_NO_FATAL_FAILURE(publish_appimage(studio_, "1.0.1"));
  // A folder at the marker's own path keeps the marker from being written as a file. The install
  // is expected to end as ok all the same, with the problem on a second line of the text.
  fs::create_directories(dirs_.data / "managed/qostudio.json");
  const Lines after = test::after_progress(run(install_job, studio_));
  ASSERT_FALSE(after.empty());
  EXPECT_EQ(after.back(),
            "OperationFinished qostudio ok: Qorvel Studio installed: 1.0.1\nThe app is installed, but managed-update "
            "registration failed: Managed state must be an ordinary file");
}

TEST_F(ProductJobs, DownloadOnlyKeepsAVerifiedInstallerThatTheNextInstallUsesWithoutATransfer) {
  ASSERT_NO_FATAL_FAILURE(publish_appimage(studio_, "1.0.1"));
  // Follows the rule the job is held to: the release's own name when it has one, otherwise the
  // product name and version. Reading it from the verdict keeps the test independent of the name
  // the channel documents give.
  const std::string title = [&] {
    const auto verdict = shared_->channel_verdicts.copy().at("qostudio");
    const std::string name = std::get<Offered>(verdict).release.name;
    return name.empty() ? std::string("Qorvel Studio 1.0.1") : name;
  }();
  const std::string done = fmt::format(
      "OperationFinished qostudio ok: {} is downloaded and verified; it installs when you update with Qorvel Studio "
      "closed",
      title);
  const fs::path kept = dirs_.cache / "downloads/qostudio-1.0.1-x86_64.AppImage";
  {
    install::LogCapture log;
    const auto events = run(download_only_job, studio_);
    // Besides the two kept lines there is no AppState or RollbackAvailability, since a download
    // leaves the installed product as it was.
    EXPECT_EQ(test::after_progress(events),
              (Lines{"PartialDownload qostudio none", "DownloadKept qostudio true", "DownloadKept qostudio true", done}));
    bool logged = false;
    // Target, level and text must all match, but the line may stand anywhere among the others that
    // were logged.
    for (const auto& line : log.take()) {
      logged |= line == install::LogCapture::Line{"kestrum_launcher_native::install", log::Level::Info,
                                                   fmt::format("download-only: qostudio 1.0.1 verified and kept for "
                                                               "install ({})",
                                                               kept.string())};
    }
    EXPECT_TRUE(logged);
  }
  EXPECT_TRUE(fs::is_regular_file(kept));
  EXPECT_FALSE(fs::exists(manifest_path())) << "a download installs nothing";

  // Kept whole and valid: neither another download-only request nor the
  // install fetches it again.
  const int requests = site_.requests();
  // This request counter is read after the first download, so both runs must leave it where it
  // was. last_of turns an empty event list into a readable mismatch instead of reading the back of
  // an empty vector.
  EXPECT_EQ(test::last_of(test::after_progress(run(download_only_job, studio_))), done);
  EXPECT_EQ(test::last_of(test::after_progress(run(install_job, studio_))),
            "OperationFinished qostudio ok: Qorvel Studio installed: 1.0.1");
  EXPECT_EQ(site_.requests(), requests);
}

TEST_F(ProductJobs, DownloadOnlyNamesTheReleaseByItsNameOrByTheProductAndVersion) {
  ASSERT_NO_FATAL_FAILURE(publish_appimage(studio_, "1.0.1"));
  const core::Release offered = std::get<Offered>(shared_->channel_verdicts.copy().at("qostudio")).release;
  // A name made of whitespace counts as no name, including the wide space U+3000 outside ASCII. A
  // name with other characters is shown as it is, so "Spring release " keeps its trailing space.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "Qorvel Studio 1.0.1"},
      {" \t\n", "Qorvel Studio 1.0.1"},
      {"\u3000", "Qorvel Studio 1.0.1"},
      {"Spring release ", "Spring release "},
  };
  for (const auto& [name, title] : cases) {
    // Starts from the real offer and changes just the name, so the version and assets stay valid
    // and the title is the one thing that differs between the cases.
    core::Release release = offered;
    release.name = name;
    shared_->channel_verdicts.with([&](auto& v) { v.insert_or_assign("qostudio", Offered{release}); });
    const Lines after = test::after_progress(run(download_only_job, studio_));
    ASSERT_FALSE(after.empty());
    EXPECT_EQ(after.back(), fmt::format("OperationFinished qostudio ok: {} is downloaded and verified; it installs "
                                        "when you update with Qorvel Studio closed",
                                        title))
        << "name \"" << name << "\"";
  }
}

// Plain mode: the release's own assets, no operation lock, no rollback.
class PlainProductJobs : public ProductJobs {
 protected:
  // The plain profile goes in before the test body, so the job and the helpers below already run
  // under it.
  void SetUp() override {
    ProductJobs::SetUp();
    ASSERT_TRUE(core::install_brand_profile(plain_profile()));
  }
  // The release of `product` with one AppImage asset served by the site.
  core::Release served_release(std::string_view id, const std::string& version) {
    const std::string name = fmt::format("{}-{}-linux-x86_64.AppImage", id, version);
    const std::string bytes = install::fixtures::program_script(version);
    site_.put("/plain/" + name, bytes);
    core::Release release = install::fixtures::release_of(version);
    // Size and hash are taken from the very bytes the site serves, so the download passes its
    // checks against the release.
    release.assets.push_back({name, bytes.size(), site_.url("/plain/" + name), sha256_hex_of(bytes)});
    return release;
  }
  // Offers Qorvel Studio 1.0.1, and saves `theirs`, another app's record, as
  // the other program would.
  void offer_studio_after_another_save(install::Manifest& theirs) {
    // The offer is written straight into the shared record; neither a channel document nor the
    // update check takes part in these tests.
    shared_->channel_verdicts.with(
        [&](auto& v) { v.insert_or_assign("qostudio", Offered{served_release("qostudio", "1.0.1")}); });
    // This record goes to the file and to the caller's `theirs`, but not to the backend's records
    // in memory. A job that saved its memory over the file would therefore lose it, which is what
    // the callers test for.
    theirs["qonotes"] =
        install::new_install_record("2.0.0", core::PackageKind::TarGz, home_.path() / "notes", {}, false);
    ASSERT_TRUE(install::save_install_manifest(theirs, manifest_path()));
  }
};

TEST_F(PlainProductJobs, AnInstallKeepsTheRecordsTheOtherProgramSavedMeanwhile) {
  // The companion installed another app after this backend read the file.
  install::Manifest theirs;
  ASSERT_NO_FATAL_FAILURE(offer_studio_after_another_save(theirs));

  const auto events = run(install_job, studio_);
  const install::Manifest records = on_disk();
  ASSERT_TRUE(records.contains("qostudio"));
  ASSERT_TRUE(records.contains("qonotes")) << "the other program's record was overwritten";
  // The other record must come through unchanged, and the comparison after it requires the job to
  // have taken it into memory as well, not just left it in the file.
  EXPECT_EQ(records.at("qonotes"), theirs.at("qonotes"));
  EXPECT_EQ(shared_->installed.copy(), records);
  const install::Record& record = records.at("qostudio");
  EXPECT_EQ(install::fixtures::program_output(record.path), "1.0.1");
  // No marker is asked for, and no rollback is reported.
  EXPECT_EQ(test::after_progress(events),
            (Lines{"PartialDownload qostudio none", "DownloadKept qostudio false", app_state_line("qostudio", record),
                   "OperationFinished qostudio ok: Qorvel Studio installed: 1.0.1"}));
}

// Another operation holds the lock for longer than a save waits: the app is
// installed, but the file is not written behind the holder's back.
TEST_F(PlainProductJobs, AnInstallSavesItsRecordOnlyUnderTheOperationLock) {
  install::Manifest theirs;
  ASSERT_NO_FATAL_FAILURE(offer_studio_after_another_save(theirs));
  // The result is kept in a named local so that the lock lasts to the end of the test; a temporary
  // would give it back at once, before the job tried to save.
  auto held = install::operation_lock(dirs_.data);
  ASSERT_TRUE(held) << held.error();

  install::LogCapture logs;
  const auto events = run(install_job, studio_);
  // Compared as a whole, so both an added "qostudio" entry and a lost "qonotes" entry would fail.
  // The job still ends as ok below, because the app itself is in place.
  EXPECT_EQ(on_disk(), theirs) << "nothing was saved while the lock was held elsewhere";
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(test::describe(events.back()), "OperationFinished qostudio ok: Qorvel Studio installed: 1.0.1");
  const auto lines = logs.take();
  // Only the start of the message is compared, which leaves the detail about the failed lock
  // attempt free to differ.
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const install::LogCapture::Line& line) {
    return line.level == log::Level::Warn &&
           line.message.starts_with("couldn't save the install record: Another Qorvel app operation is active");
  }));
  EXPECT_TRUE(shared_->installed.copy().contains("qostudio")) << "the record stays in memory for the next save";
}

TEST_F(PlainProductJobs, DownloadOnlyKeepsTheReleasesVerifiedAsset) {
  shared_->channel_verdicts.with(
      [&](auto& v) { v.insert_or_assign("qostudio", Offered{served_release("qostudio", "1.0.1")}); });
  const auto lines = test::after_progress(run(download_only_job, studio_));
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(lines.back().starts_with("OperationFinished qostudio ok: ")) << lines.back();
  EXPECT_TRUE(lines.back().ends_with("is downloaded and verified; it installs when you update with Qorvel Studio closed"));
  EXPECT_FALSE(fs::exists(manifest_path())) << "a download installs nothing";
}

TEST_F(PlainProductJobs, DownloadOnlyRefusesAnUnsafeIdAfterChoosingAndBeforeDownloading) {
  // Copies a real product and changes just its id, so the dot is the one thing that can be
  // refused. Static storage keeps it alive for the job record that points to it.
  static const core::ProfileProduct kDotted = [] {
    core::ProfileProduct p = builtin_product("qostudio");
    p.id = "qo.studio";
    return p;
  }();
  // The offer is filed under the same dotted id. Without it the job would stop with the text for a
  // missing release and not get as far as the check of the id.
  shared_->channel_verdicts.with(
      [&](auto& v) { v.insert_or_assign("qo.studio", Offered{served_release("qo.studio", "1.0.1")}); });
  const int requests = site_.requests();
  EXPECT_EQ(test::describe_all(run(download_only_job, kDotted)),
            (Lines{"PartialDownload qo.studio none", "DownloadKept qo.studio false",
                   "OperationFinished qo.studio failed: Unsafe product identifier"}));
  // The refusal comes before any trace is left: no request reaches the site, and the downloads
  // folder isn't even created.
  EXPECT_EQ(site_.requests(), requests);
  EXPECT_FALSE(fs::exists(dirs_.cache / "downloads"));
}

// The pause command as the front end sends it: the job runs on its own
// thread and the control changes while the download waits for bytes.
class ProductJobsThreads : public ProductJobs {};

TEST_F(ProductJobsThreads, APauseMidTransferKeepsThePartialDownloadAndFreesTheProduct) {
  const std::string padding = "#" + std::string(256 * 1024, 'x') + "\n";
  ASSERT_NO_FATAL_FAILURE(publish_appimage(studio_, "1.0.1", padding));
  // Must be the exact length of the published file, because the partial download's path is worked
  // out from the target path and this size. The padding alone is 1 + 262144 + 1 = 262146 bytes, so
  // the 65536 bytes sent before the stall are well short of the whole.
  const std::size_t size = install::fixtures::program_script("1.0.1").size() + padding.size();
  constexpr std::size_t kSent = 64 * 1024;
  test::StalledDownload stall(site_, "/files/qostudio-1.0.1-x86_64.AppImage", kSent);
  const fs::path partial = partial_download_path(dirs_.cache / "downloads/qostudio-1.0.1-x86_64.AppImage", size);

  ProductJob job = job_for(studio_);
  const std::shared_ptr<JobControl> control = job.control;
  std::jthread worker(install_job, std::move(job));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  std::error_code ec;
  // On an error file_size returns the largest value, which is not below kSent, so without `|| ec`
  // the loop would end before the file exists. The left side runs first and sets ec for this very
  // call.
  while (fs::file_size(partial, ec) < kSent || ec) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the download never reached the stall";
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(running("qostudio"));
  // The site is still holding its answer and lets go only when `stall` is destroyed, so the join
  // below shows that a pause ends the job without another byte arriving.
  control->store(JobControlState::Pause);
  worker.join();

  EXPECT_FALSE(running("qostudio"));
  // The events are taken after the join, when the worker can push no more. The partial download is
  // reported with exactly the 65536 bytes sent before the stall, while DownloadKept stays false
  // because that line is about a finished installer.
  EXPECT_EQ(test::after_progress(events()),
            (Lines{fmt::format("PartialDownload qostudio {}/{}", kSent, size), "DownloadKept qostudio false",
                   "AppState qostudio none", "RollbackAvailability qostudio false",
                   "OperationFinished qostudio failed: paused"}));
}

}  // namespace
}  // namespace qo::native::backend
