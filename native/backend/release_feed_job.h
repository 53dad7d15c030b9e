// Plain mode's check for updates: one document from the maker's
// release-information service lists every app's latest release, its renames
// and the notices. The answer is kept in "feed.json"; each app of a fixed
// table gets its state from that document while it can be trusted, else from
// the release source, spaced per app. The service's shared request budget is
// respected: the job never waits more than 10 s for it and gives up instead.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/brand_profile.h"
#include "core/release_feed.h"
#include "core/status.h"
#include "native/backend/shared_state.h"
#include "native/install/dirs.h"
#include "native/net/environment.h"
#include "native/net/http.h"
#include "native/net/source.h"

namespace qo::native::backend {

class NativeBackend;

// The apps the release information answers for, in their fixed order (the
// maker's 15 products), then the launcher's own row.
inline constexpr std::size_t kReleaseAppRows = 15;
extern const std::array<core::ProfileProduct, kReleaseAppRows + 1> RELEASE_APP_TABLE;

inline constexpr std::string_view kReleaseFeedAddress = "https://api.qorvel.com/v1/tollen_apps/release_info";
inline constexpr std::string_view kReleaseFeedUrlVariable = "KESTRUM_LAUNCHER_FEED_URL";

// The document's address: the variable when it starts with "https://" or is
// a plain-http loopback address with a port; the service's own otherwise.
std::string release_feed_address(const EnvLookup& env);

// What the job's thread owns.
struct ReleaseFetchJob {
  install::LauncherDirs dirs;
  HttpAgents agents;
  std::shared_ptr<BackendShared> shared;
  std::shared_ptr<ReleaseSource> release_source;
  std::optional<core::HostOs> host_os;
  core::HostArch host_arch = core::HostArch::X64;
  bool prereleases = false;
  bool user_requested = false;
  // Where the job reads the environment, the clock and sleeps; tests replace them.
  EnvLookup env = process_environment;
  std::function<std::int64_t()> clock{};
  std::function<void(std::chrono::seconds)> sleep{};
};

// Starts the fetch on a detached thread when a check is due (or asked for)
// and none runs. Without agents or a release source every app is told at
// once that secure connections aren't available, and nothing else happens.
void start_release_feed_check(const NativeBackend& backend, bool user_requested);

// The fetch itself: `CheckStarted`, `FeedNotices` when a document is in
// force, the apps' states, the kept-download reports, `CheckFinished`.
void fetch_release_feed_job(ReleaseFetchJob job);

// What the job's four workers share.
struct ReleaseWork {
  const ReleaseFetchJob& job;
  const core::ReleaseFeed* feed = nullptr;  // the document in force, if any
  bool trust_feed = false;
  std::int64_t spacing = 300;  // seconds between two lookups of one app
  std::int64_t now = 0;

  std::mutex rows_mutex;
  std::vector<const core::ProfileProduct*> rows;  // taken from the back
  std::mutex outcomes_mutex;
  std::vector<std::uint8_t> outcomes;
};

// Takes rows off the shared list until it is empty and reports each app.
void check_app_release_worker(ReleaseWork& work);

// At start-up in plain mode: every app's state from the stored "feed.json"
// or the release source's cache, and the stored document's notices.
void load_cached_release_feed(const NativeBackend& backend);

}  // namespace qo::native::backend
