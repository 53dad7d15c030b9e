// The bodies of the backend's job threads. Each takes ownership of what its
// starter handed it, reports only through events and the maps of the shared
// record, and returns nothing. The product jobs (install, rollback,
// download-only) remove their product from the running jobs and then push
// exactly one `OperationFinished`, so the front end may start the next
// request for that product at once. A body may throw: the thread that runs it
// turns the exception into the job's end.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/brand_profile.h"
#include "native/backend/product_job.h"
#include "native/backend/shared_state.h"
#include "native/install/detection.h"
#include "native/install/dirs.h"
#include "native/net/http.h"

namespace qo::native::backend {

// Install, update or (with `uninstall`) remove one product.
void install_job(ProductJob job);
// Put the product back to its previous verified revision.
void rollback_job(ProductJob job);
// Fetch and verify the installer an update would apply; install nothing.
void download_only_job(ProductJob job);
// The machine report, every product's installed state and kept downloads;
// clears the scan-running flag as its last step.
void scan_local_state_job(ProductJob job);

// One `Screenshot` event per picture of the note, from the cache when it is
// there; removes the product from the screenshot requests as its last step,
// also when it throws, so a later request fetches again what failed. `note`
// belongs to a brand profile, which lives as long as the process.
void fetch_screenshot_job(install::LauncherDirs dirs, std::optional<HttpAgents> agents,
                          std::shared_ptr<BackendShared> shared, const core::ProductNote& note);
// One `RepositoryAdded` event.
void add_repository_job(std::filesystem::path data, std::string url, std::string public_key,
                        std::optional<HttpAgents> agents, std::shared_ptr<BackendShared> shared);
// What the download cache actions are.
enum class DownloadCacheAction : std::uint8_t { Inspect = 0, Open = 1, Clear = 2 };
// One `DownloadCacheInfo` event for `folder`, <cache>/"downloads". Holds the
// `job_controls` lock from deciding whether downloads are active until the
// folder has been measured after the action, so no job starts meanwhile.
void download_cache_job(std::filesystem::path folder, std::shared_ptr<BackendShared> shared,
                        DownloadCacheAction action);
// One `SwitchFailed` event.
void switch_to_app_job(std::string product, std::optional<install::InstalledCopy> copy,
                       const core::ProfileProduct& entry, std::shared_ptr<BackendShared> shared);
// One `AppOpenState` per known product of `copies`; clears the open-apps
// check flag as its last step.
void check_open_apps_job(std::vector<std::pair<std::string, install::InstalledCopy>> copies,
                         std::shared_ptr<BackendShared> shared);

// Set while an open-apps check runs; changed only by atomic exchange.
std::atomic<bool>& open_apps_check_flag();

}  // namespace qo::native::backend
