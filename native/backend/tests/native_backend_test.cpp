/*
 * Builds whole backends over temporary homes and checks the state they start with.
 * `new_native_backend` works out the folders, loads the install records and the request budget
 * from them, and starts a first scan on a thread of its own. Tests that build one in a temporary
 * home therefore write the files first and call `wait_for_scan` before that home is removed.
 * Damaged files and a missing home folder must still give a usable backend.
 */
#include "native/backend/native_backend.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include <fmt/format.h>

#include "native/backend/tests/without_home.h"
#include "qo-launcher-feed/channel_index.h"
#include "native/install/tests/entry_checks.h"
#include "testing/temp_home.h"

namespace qo::native::backend {
namespace {

namespace fs = std::filesystem;

// The first scan runs on its own thread; the test's home must outlive it.
void wait_for_scan(const BackendShared& shared) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (shared.scan_running.load()) {
    // A failure here returns from this helper only; the calling test goes on.
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the scan did not end";
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

TEST(NativeBackend, ReadsTheStoredFilesOfTheUsersFolders) {
  testing::TempHome home;
  const fs::path data = home.data_home() / "qolauncher";
  const fs::path cache = home.cache_home() / "qolauncher";
  install::Manifest records;
  records["qostudio"] = install::new_install_record("1.2.0", core::PackageKind::AppImage,
                                                    home.path() / "apps/qostudio.AppImage", {}, false);
  ASSERT_TRUE(install::save_install_manifest(records, data / "installed.json"));
  ApiBackoff budget;
  budget.path = cache / "feed-throttle.json";
  // Stores one failed request. The count of 1 expected from the new backend can then only have
  // come from the file, as a fresh budget counts 0.
  save_api_backoff(budget, ApiOutcome::failed(std::nullopt), feed::unix_now(), 0.5);
  ASSERT_TRUE(fs::exists(cache / "feed-throttle.json"));

  int wakes = 0;
  auto backend = new_native_backend([&] { ++wakes; }, BackendSources{process_environment, std::nullopt, {}});
  ASSERT_TRUE(backend) << backend.error();
  const NativeBackend& b = **backend;
  EXPECT_EQ(b.data_dir, data);
  EXPECT_EQ(b.cache_dir, cache);
  EXPECT_EQ(b.shared->installed.copy(), records);
  EXPECT_EQ(b.shared->api_budget.copy().failures, 1u) << "the request budget comes from its file";
  EXPECT_TRUE(b.http_agents.has_value());
  EXPECT_NE(b.release_source, nullptr) << "a release source exists exactly when the agents do";
  EXPECT_EQ(b.platform(), (std::pair<std::uint8_t, std::uint8_t>{2, 0}));
  // The first scan of the local state started with the record; its report
  // of this computer waits in the queue.
  wait_for_scan(*b.shared);
  // Taken only after the scan has ended, when its report is certain to be in the queue.
  const std::vector<BackendEvent> first = take_events(b.shared->event_sink);
  EXPECT_EQ(std::ranges::count_if(first, [](const BackendEvent& e) { return std::holds_alternative<event::MachineReport>(e); }), 1);

  // The shared record's queue wakes the front end that built it.
  const int before = wakes;
  push_event(b.shared->event_sink, event::CheckStarted{});
  EXPECT_EQ(wakes, before + 1);
  EXPECT_EQ(b.shared->preferences.copy(), JobPreferences{});
  EXPECT_FALSE(b.shared->restarting.load());
  EXPECT_FALSE(b.shared->check_running.load());
}

TEST(NativeBackend, StartsWithEmptyStateWhenTheFilesAreMissingOrDamaged) {
  testing::TempHome home;
  const fs::path data = home.data_home() / "qolauncher";
  // Neither file parses as JSON. Both are expected to be replaced by empty state in memory,
  // without an error from the constructor function.
  testing::write_file(data / "installed.json", "{\"apps\": [}");
  testing::write_file(home.cache_home() / "qolauncher/feed-throttle.json", "not json");
  install::LogCapture logs;
  // The wake callback may be empty, for a backend that has no front end to wake.
  auto backend = new_native_backend({}, BackendSources{process_environment, std::nullopt, {}});
  ASSERT_TRUE(backend) << backend.error();
  EXPECT_TRUE((*backend)->shared->installed.copy().empty());
  EXPECT_EQ((*backend)->shared->api_budget.copy().failures, 0u);
  // Moving the file away keeps a later save of the empty state from destroying what could still be
  // recovered by hand.
  EXPECT_FALSE(fs::exists(data / "installed.json")) << "the unreadable records are kept aside, not overwritten";
  wait_for_scan(*(*backend)->shared);
}

TEST(NativeBackend, WithoutAnyUserFolderKeepsItsFilesInAPrivateTemporaryFolder) {
  testing::TempDir tmp;
  const fs::path temp = shared_temporary_folder(tmp);
  const EnvLookup env = install::env_of({{"TMPDIR", temp.string()}});
  // The backend is built and dropped inside the body, and only text comes out for the comparison
  // below.
  const std::string seen = as_user_without_home([&] {
    install::LogCapture logs;
    auto backend = new_native_backend({}, BackendSources{env, std::nullopt, {}});
    std::string out = backend ? fmt::format("{} {}\n", (*backend)->data_dir.string(), (*backend)->cache_dir.string())
                              : backend.error() + "\n";
    for (const auto& line : logs.take()) {
      // Other levels are left out, so that further messages of a starting backend do not affect
      // the expected text.
      if (line.level == log::Level::Error) out += line.message + "\n";
    }
    return out;
  });
  if (seen == "skip") GTEST_SKIP() << "needs root and a free user id";
  EXPECT_EQ(seen, fmt::format("{0}/qolauncher/data {0}/qolauncher/cache\n"
                              "no per-user data folder on this system; keeping files in the temporary folder\n",
                              temp.string()));
}

TEST(NativeBackend, NamesTheFileManagerOfItsPlatform) {
  // Built directly rather than through `new_native_backend`, so nothing is loaded and no scan has
  // to be waited for.
  NativeBackend backend;
  // 255 stands for a number without a case of its own and gets the same label as 2 and 3.
  const std::pair<std::uint8_t, std::string_view> labels[] = {
      {0, "Show in Explorer"}, {1, "Show in Finder"}, {2, "Show in Files"}, {3, "Show in Files"}, {255, "Show in Files"}};
  for (const auto& [os, label] : labels) {
    backend.platform_os = os;
    EXPECT_EQ(backend.reveal_label(), (RevealInfo{label, true, false})) << int{os};
  }
  // The layout is all that changes between the two checks, so self-update support follows from it
  // and not from the platform number, which is still 255 here.
  backend.own_layout = install::layout::AppImage{"/home/u/Applications/qolauncher.AppImage"};
  EXPECT_TRUE(backend.reveal_label().self_update_supported) << "a located launcher copy can update itself";
}

}  // namespace
}  // namespace qo::native::backend
