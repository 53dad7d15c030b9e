#include "native/backend/download_cache.h"

#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "native/backend/jobs.h"
#include "native/install/process.h"
#include "testing/command_stand_in.h"
#include "testing/scoped_env.h"
#include "testing/temp_home.h"

namespace qo::native::backend {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using qo::testing::read_file;
using qo::testing::write_file;

// Compared word for word, both as the error of a listing and as the message of a job, so the two
// must keep the same text.
constexpr std::string_view kLinkRefusal = "The download cache must be a real directory, not a link.";
constexpr std::string_view kClearingRefused = "Downloads are active; cache clearing is unavailable.";

// Directory iteration has no fixed order, so a listing is sorted by path before it is compared.
// Taking it by value lets a const listing be passed.
CacheListing sorted(CacheListing listing) {
  std::sort(listing.begin(), listing.end(), [](const CacheFile& a, const CacheFile& b) { return a.path < b.path; });
  return listing;
}

// A launcher cache folder with its downloads folder, inside a folder of the
// test's own, and a shared record with nothing running.
class DownloadCache : public ::testing::Test {
 protected:
  DownloadCache() {
    env_.set("PATH", stand_ins_.path_with_bin_first()).unset(install::kSandboxMarkerVariable);
    stand_ins_.add("xdg-open", {});
  }

  // Runs the job as its starter would and returns its one event.
  event::DownloadCacheInfo run(DownloadCacheAction action, const fs::path& folder) {
    // Goes through the job rather than the helpers below it, and draining the sink leaves it empty
    // for the next run of the same test.
    download_cache_job(folder, shared_, action);
    std::vector<BackendEvent> events = take_events(shared_->event_sink);
    EXPECT_EQ(events.size(), 1u);
    // EXPECT_EQ lets the function go on, so this guard keeps std::get from throwing on a wrong
    // event. The empty answer then fails the caller's comparison as well.
    if (events.size() != 1 || !std::holds_alternative<event::DownloadCacheInfo>(events[0])) return {};
    return std::get<event::DownloadCacheInfo>(events[0]);
  }
  event::DownloadCacheInfo run(DownloadCacheAction action) { return run(action, downloads_); }

  // An installer, a partial download, a sub-folder with a file, and links to
  // a file and to a folder outside; the regular files hold 15 bytes.
  void fill_downloads() {
    // The two regular files make up the expected total: 10 + 5 = 15. The file in the sub-folder
    // and the one behind the link would raise it if either were counted.
    write_file(downloads_ / "studio.AppImage", "0123456789");
    write_file(downloads_ / "studio.AppImage.part", "01234");
    write_file(downloads_ / "old" / "kept.deb", "inside a sub-folder");
    write_file(outside_ / "precious.txt", "not the cache's");
    fs::create_symlink(outside_ / "precious.txt", downloads_ / "linked-file");
    fs::create_symlink(outside_, downloads_ / "linked-folder");
  }

  // Members are initialized in the order they are declared, and each path is built from an earlier
  // member, so the temporary directory has to stay first and the cache folder ahead of its
  // downloads folder.
  qo::testing::TempDir dir_;
  fs::path cache_ = dir_.path() / "cache";
  fs::path downloads_ = cache_ / "downloads";
  fs::path outside_ = dir_.path() / "outside";
  qo::testing::ScopedEnv env_;
  qo::testing::CommandStandIns stand_ins_;
  std::shared_ptr<BackendShared> shared_ = std::make_shared<BackendShared>(RepaintWaker{}, install::Manifest{}, ApiBackoff{});
};

using CacheListingTest = DownloadCache;

TEST_F(CacheListingTest, ListsOnlyTheRegularFilesDirectlyInside) {
  fill_downloads();
  // A pipe is neither a link nor a directory, so leaving out those two kinds would not be enough.
  // Opening one to read would also wait for a writer.
  ASSERT_EQ(::mkfifo((downloads_ / "pipe").c_str(), 0600), 0);
  const auto listing = list_cache_files(downloads_, cache_);
  ASSERT_TRUE(listing) << listing.error();
  // The extra parentheses around the braced value keep its commas from being read as separators of
  // the macro's arguments.
  EXPECT_EQ(sorted(*listing),
            (CacheListing{{downloads_ / "studio.AppImage", 10}, {downloads_ / "studio.AppImage.part", 5}}));
  EXPECT_EQ(cache_listing_total(*listing), 15u);
}

TEST_F(CacheListingTest, MissingFolderIsAnEmptyListingAndNothingIsMade) {
  // Not even the cache folder exists here, so a missing parent counts as empty too and not as an
  // error.
  const auto listing = list_cache_files(downloads_, cache_);
  ASSERT_TRUE(listing) << listing.error();
  EXPECT_TRUE(listing->empty());
  EXPECT_FALSE(fs::exists(cache_));
}

TEST_F(CacheListingTest, RefusesALinkOrAFileAtAnyDepthDownToTheLauncherFolder) {
  const fs::path real = dir_.path() / "real";
  // Every link below leads to a folder from which this file can be reached, so a listing that
  // followed one would succeed with 10 bytes instead of failing.
  write_file(real / "downloads" / "studio.AppImage", "0123456789");
  const struct {
    const char* name;
    fs::path folder;
    fs::path base;
    void (*make)(const fs::path& real, const fs::path& cache);
  } cases[] = {
      {"downloads is a link to a folder", "cache/downloads", "cache",
       [](const fs::path& r, const fs::path& c) {
         fs::create_directories(c);
         fs::create_directory_symlink(r / "downloads", c / "downloads");
       }},
      {"the cache folder is a link", "cache/downloads", "cache",
       [](const fs::path& r, const fs::path& c) { fs::create_directory_symlink(r, c); }},
      {"a folder between them is a link", "cache/partial/downloads", "cache",
       [](const fs::path& r, const fs::path& c) {
         fs::create_directories(c);
         fs::create_directory_symlink(r, c / "partial");
       }},
      {"downloads is a file", "cache/downloads", "cache",
       [](const fs::path&, const fs::path& c) { write_file(c / "downloads", "a file"); }},
  };
  for (const auto& c : cases) {
    const fs::path cache = dir_.path() / c.base;
    // Clears the layout of the previous case. Where the cache folder is itself a link, remove_all
    // takes away the link and leaves the folder it points to, so the real file survives for the
    // next case.
    fs::remove_all(cache);
    c.make(real, cache);
    const auto listing = list_cache_files(dir_.path() / c.folder, cache);
    ASSERT_FALSE(listing) << c.name;
    EXPECT_EQ(listing.error(), kLinkRefusal) << c.name;
  }
  EXPECT_EQ(read_file(real / "downloads" / "studio.AppImage"), "0123456789");
}

// The order of the list carries the test: "a" is deleted, "b" is passed over as a link, "gone"
// ends the run with an error, and "c" is never reached. What was deleted before the failure stays
// deleted.
TEST_F(CacheListingTest, DeletingSkipsWhatIsNoLongerARegularFileAndStopsAtTheFirstFailure) {
  write_file(downloads_ / "a.AppImage", "aaa");
  write_file(downloads_ / "b.AppImage", "bbb");
  write_file(downloads_ / "c.AppImage", "ccc");
  write_file(outside_ / "precious.txt", "not the cache's");
  // "b" became a link since it was listed, "gone" vanished.
  const CacheListing listed{{downloads_ / "a.AppImage", 3}, {downloads_ / "b.AppImage", 3}, {downloads_ / "gone", 1},
                            {downloads_ / "c.AppImage", 3}};
  fs::remove(downloads_ / "b.AppImage");
  fs::create_symlink(outside_ / "precious.txt", downloads_ / "b.AppImage");

  const auto deleted = delete_cache_files(listed);
  ASSERT_FALSE(deleted);
  // The text ends with the system's own wording and number for a missing file, so it is tied to
  // the platform's error 2.
  EXPECT_EQ(deleted.error(), "Could not inspect a cache file (No such file or directory (os error 2)).");
  EXPECT_FALSE(fs::exists(downloads_ / "a.AppImage"));
  EXPECT_TRUE(fs::is_symlink(downloads_ / "b.AppImage"));
  EXPECT_EQ(read_file(outside_ / "precious.txt"), "not the cache's");
  EXPECT_TRUE(fs::exists(downloads_ / "c.AppImage")) << "nothing after the failure is deleted";
}

// The total is held at the maximum in each addition, not just checked at the end. With kMax - 1, 5
// and 3, the first sum would wrap to 3 and the second give 6, which looks like an honest total.
// The case kMax - 1 plus 1 reaches the maximum exactly, without overflow.
TEST(CacheListingTotal, SaturatesInsteadOfWrappingAround) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  const struct {
    CacheListing listing;
    std::uint64_t total;
  } cases[] = {
      {{}, 0},
      {{{"a", 7}, {"b", 0}, {"c", 8}}, 15},
      {{{"a", kMax - 1}, {"b", 1}}, kMax},
      {{{"a", kMax - 1}, {"b", 5}, {"c", 3}}, kMax},  // would wrap to 6 and then stay small
      {{{"a", kMax}, {"b", kMax}}, kMax},
  };
  for (const auto& c : cases) EXPECT_EQ(cache_listing_total(c.listing), c.total) << c.listing.size();
}

using DownloadCacheJob = DownloadCache;

TEST_F(DownloadCacheJob, InspectingAMissingFolderReportsNothingAndMakesNothing) {
  EXPECT_EQ(run(DownloadCacheAction::Inspect), (event::DownloadCacheInfo{downloads_.string(), std::nullopt, 0, false}));
  EXPECT_FALSE(fs::exists(cache_));

  // A folder name that is not UTF-8 is reported with a replacement character.
  const fs::path odd = dir_.path() / "caf\xff" / "downloads";
  // The byte 0xFF can't occur in UTF-8, so it is replaced by U+FFFD, whose encoding is EF BF BD.
  // The reported name is therefore for display and no longer leads back to this folder.
  EXPECT_EQ(run(DownloadCacheAction::Inspect, odd).folder, dir_.path().string() + "/caf\xEF\xBF\xBD/downloads");
  EXPECT_TRUE(stand_ins_.calls("xdg-open").empty());
}

TEST_F(DownloadCacheJob, InspectingCountsOnlyTheRegularFilesAndChangesNothing) {
  fill_downloads();
  EXPECT_EQ(run(DownloadCacheAction::Inspect), (event::DownloadCacheInfo{downloads_.string(), std::nullopt, 15, false}));
  EXPECT_TRUE(fs::exists(downloads_ / "studio.AppImage"));
  EXPECT_TRUE(fs::exists(downloads_ / "old" / "kept.deb"));
}

TEST_F(DownloadCacheJob, OpeningMakesTheFolderWithItsParentsThenOpensIt) {
  EXPECT_EQ(run(DownloadCacheAction::Open), (event::DownloadCacheInfo{downloads_.string(), std::nullopt, 0, false}));
  EXPECT_TRUE(fs::is_directory(downloads_));
  // Waits until the call is recorded before reading it, so the check doesn't depend on how soon
  // the opener gets to run.
  ASSERT_TRUE(stand_ins_.wait_for_calls("xdg-open", 1));
  EXPECT_THAT(stand_ins_.calls("xdg-open"), ElementsAre(ElementsAre(downloads_.string())));
}

TEST_F(DownloadCacheJob, OpeningReportsAnOpenerThatCannotStart) {
  env_.set("PATH", (dir_.path() / "empty-bin").string());  // no xdg-open anywhere
  const auto info = run(DownloadCacheAction::Open);
  ASSERT_TRUE(info.message);
  EXPECT_TRUE(info.message->starts_with("couldn't start it (")) << *info.message;
  EXPECT_TRUE(fs::is_directory(downloads_)) << "the folder is made before the opener is tried";
}

TEST_F(DownloadCacheJob, ClearingDeletesOnlyTheRegularFiles) {
  fill_downloads();
  // The total in the answer describes the folder after clearing, hence 0 and not the 15 bytes that
  // were removed.
  EXPECT_EQ(run(DownloadCacheAction::Clear), (event::DownloadCacheInfo{downloads_.string(), std::nullopt, 0, false}));
  EXPECT_FALSE(fs::exists(downloads_ / "studio.AppImage"));
  EXPECT_FALSE(fs::exists(downloads_ / "studio.AppImage.part"));
  EXPECT_EQ(read_file(downloads_ / "old" / "kept.deb"), "inside a sub-folder") << "sub-folders are not entered";
  EXPECT_TRUE(fs::is_symlink(downloads_ / "linked-file"));
  EXPECT_TRUE(fs::is_symlink(downloads_ / "linked-folder"));
  EXPECT_EQ(read_file(outside_ / "precious.txt"), "not the cache's");
}

// Any one of the three signs is enough to refuse: a request in the queue, a running request, or a
// control left for a product. Each case sets just one, so dropping a check from the job makes its
// own case fail.
TEST_F(DownloadCacheJob, ClearingIsRefusedWhileARequestWaitsOrRunsOrAJobHasItsControl) {
  fill_downloads();
  const struct {
    const char* name;
    void (*busy)(BackendShared&);
  } cases[] = {
      {"a queued request",
       [](BackendShared& s) { s.jobs.with([](JobState& j) { j.queue.push_back({"qostudio"}); }); }},
      {"a running request", [](BackendShared& s) { s.jobs.with([](JobState& j) { j.running = QueuedRequest{"qostudio"}; }); }},
      {"a job's control", [](BackendShared& s) {
         s.job_controls.with([](auto& c) { c["qostudio"] = std::make_shared<JobControl>(JobControlState::Run); });
       }},
  };
  for (const auto& c : cases) {
    // A new record for each case, since the mark of the previous one would otherwise keep the job
    // busy and hide a check that doesn't work.
    shared_ = std::make_shared<BackendShared>(RepaintWaker{}, install::Manifest{}, ApiBackoff{});
    c.busy(*shared_);
    // A refusal because of running jobs still counts the folder, so the answer holds 15 bytes next
    // to the message.
    EXPECT_EQ(run(DownloadCacheAction::Clear),
              (event::DownloadCacheInfo{downloads_.string(), std::string(kClearingRefused), 15, true}))
        << c.name;
    EXPECT_EQ(read_file(downloads_ / "studio.AppImage"), "0123456789") << c.name;
    EXPECT_EQ(run(DownloadCacheAction::Inspect),
              (event::DownloadCacheInfo{downloads_.string(), std::nullopt, 15, true}))
        << c.name << ": inspecting reports the busy flag without a message";
  }
}

TEST_F(DownloadCacheJob, EveryActionRefusesALinkedFolderAndTouchesNothingInIt) {
  const fs::path real = dir_.path() / "real";
  const struct {
    const char* name;
    void (*make)(const fs::path& real, const fs::path& cache);
  } layouts[] = {
      {"downloads is a link",
       [](const fs::path& r, const fs::path& c) {
         fs::create_directories(c);
         fs::create_directory_symlink(r / "downloads", c / "downloads");
       }},
      {"the cache folder is a link", [](const fs::path& r, const fs::path& c) { fs::create_directory_symlink(r, c); }},
  };
  const DownloadCacheAction actions[] = {DownloadCacheAction::Inspect, DownloadCacheAction::Open,
                                         DownloadCacheAction::Clear};
  for (const auto& layout : layouts) {
    for (const DownloadCacheAction action : actions) {
      // Rebuilt for every pair of layout and action, so that a file deleted or a link replaced in
      // one run can't influence the next.
      fs::remove_all(cache_);
      fs::remove_all(real);
      write_file(real / "downloads" / "studio.AppImage", "0123456789");
      layout.make(real, cache_);
      const std::string name = fmt::format("{}, action {}", layout.name, static_cast<int>(action));
      // Unlike the refusal for busy jobs, this one reports 0 bytes: the 10 bytes behind the link
      // are not counted.
      EXPECT_EQ(run(action), (event::DownloadCacheInfo{downloads_.string(), std::string(kLinkRefusal), 0, false}))
          << name;
      EXPECT_EQ(read_file(real / "downloads" / "studio.AppImage"), "0123456789") << name;
    }
  }
  EXPECT_TRUE(stand_ins_.calls("xdg-open").empty()) << "a refused folder is never opened";
}

}  // namespace
}  // namespace qo::native::backend
