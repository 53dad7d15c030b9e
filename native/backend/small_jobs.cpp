// The short jobs that answer one command each with one kind of event:
// screenshots, an added repository, the download cache, switching to an open
// app and the open-apps check. None takes the operation lock or enters the
// running jobs, and none ends with `OperationFinished`.

#include <string_view>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "base/log.h"
#include "base/utf8.h"
#include "core/catalog.h"
#include "native/backend/automatic_updates.h"
#include "native/backend/download_cache.h"
#include "native/backend/jobs.h"
#include "native/backend/log_targets.h"
#include "native/channels/repository_refresh.h"
#include "native/install/open_app.h"
#include "native/install/process.h"
#include "native/install/screenshots.h"

namespace qo::native::backend {
namespace {

namespace fs = std::filesystem;

// Runs its function when the scope ends, also when an exception leaves it.
template <class F>
class AtScopeEnd {
 public:
  explicit AtScopeEnd(F f) : f_(std::move(f)) {}
  ~AtScopeEnd() { f_(); }
  AtScopeEnd(const AtScopeEnd&) = delete;
  AtScopeEnd& operator=(const AtScopeEnd&) = delete;

 private:
  F f_;
};

constexpr std::string_view kNoHttps = "HTTPS isn't available";
constexpr std::string_view kNoSuchPicture = "this page has no such picture";
constexpr std::string_view kNoSecureConnections = "Secure connections unavailable";
constexpr std::string_view kClearingRefused = "Downloads are active; cache clearing is unavailable.";

// The download outcome of one picture that is not in the cache, and whether it
// failed in a way every later picture of the run would fail too.
struct PictureDownload {
  Expected<std::string, std::string> result;
  bool fails_the_rest = false;
};

PictureDownload download_picture(const std::optional<HttpAgents>& agents, const core::ProductNote& note,
                                 std::string_view picture,
                                 const Expected<fs::path, install::ScreenshotNotAvailable>& path) {
  if (!agents) return {fail(std::string(kNoHttps)), true};
  const auto url = core::screenshot_url(note, picture);
  if (!url) return {fail(std::string(kNoSuchPicture)), false};
  if (!path) return {fail(path.error().reason), false};
  install::ScreenshotOutcome outcome = install::fetch_screenshot(*agents, *url, *path);
  if (auto* shown = std::get_if<install::ScreenshotPicture>(&outcome)) return {std::move(shown->bytes), false};
  if (auto* missing = std::get_if<install::ScreenshotNotAvailable>(&outcome)) {
    return {fail(std::move(missing->reason)), false};
  }
  return {fail(std::move(std::get<install::ScreenshotFailed>(outcome).message)), true};
}

}  // namespace

std::atomic<bool>& open_apps_check_flag() {
  static std::atomic<bool> flag{false};
  return flag;
}

void fetch_screenshot_job(install::LauncherDirs dirs, std::optional<HttpAgents> agents,
                          std::shared_ptr<BackendShared> shared, const core::ProductNote& note) {
  const std::string product(note.id);
  // Last of all, and also when something throws: a later request for the
  // product then fetches again what failed now.
  const AtScopeEnd forget([&] { shared->screenshot_requests.with([&](auto& requested) { requested.erase(product); }); });

  std::optional<std::string> failed_download;
  for (const core::NoteScreenshot& shot : note.screenshot_list) {
    std::string picture(shot.name);
    const auto path = install::screenshot_path(dirs, product, picture);
    if (path) {
      if (auto cached = install::read_cached_screenshot(*path)) {
        push_screenshot_result(shared->event_sink, product, std::move(picture), std::move(*cached));
        continue;
      }
    }
    if (failed_download) {
      push_screenshot_result(shared->event_sink, product, std::move(picture), fail(*failed_download));
      continue;
    }
    PictureDownload download = download_picture(agents, note, picture, path);
    if (!download.result) {
      log::warn(install::kScreenshotsLogTarget, "picture {}/{} unavailable: {}", product, picture,
                download.result.error());
      if (download.fails_the_rest) failed_download = download.result.error();
    }
    push_screenshot_result(shared->event_sink, product, std::move(picture), std::move(download.result));
  }
}

void add_repository_job(std::filesystem::path data, std::string url, std::string public_key,
                        std::optional<HttpAgents> agents, std::shared_ptr<BackendShared> shared) {
  event::RepositoryAdded added{agents ? add_repository(*agents, data, url, public_key)
                                      : fail(std::string(kNoSecureConnections))};
  push_event(shared->event_sink, std::move(added));
}

void download_cache_job(std::filesystem::path folder, std::shared_ptr<BackendShared> shared,
                        DownloadCacheAction action) {
  // The folder is <cache>/"downloads"; the launcher's cache folder bounds the link checks.
  const fs::path base = folder.parent_path();
  const bool requests_waiting =
      shared->jobs.with([](const JobState& jobs) { return jobs.running.has_value() || !jobs.queue.empty(); });

  event::DownloadCacheInfo info;
  info.folder = utf8_lossy(folder.native());
  // Held until the folder has been measured after the action, so no job can
  // register its control and start downloading meanwhile.
  shared->job_controls.with([&](const auto& controls) {
    info.downloads_active = requests_waiting || !controls.empty();
    switch (action) {
      case DownloadCacheAction::Inspect: break;
      case DownloadCacheAction::Open:
        if (auto made = install::create_dir_checked(folder, base); !made) {
          info.message = std::move(made.error());
        } else if (auto opened = install::open_with_default_app(folder.native()); !opened) {
          info.message = std::move(opened.error());
        }
        break;
      case DownloadCacheAction::Clear:
        if (info.downloads_active) {
          info.message = std::string(kClearingRefused);
        } else if (auto listing = list_cache_files(folder, base); !listing) {
          info.message = std::move(listing.error());
        } else if (auto cleared = delete_cache_files(*listing); !cleared) {
          info.message = std::move(cleared.error());
        }
        break;
    }
    auto listing = list_cache_files(folder, base);
    if (listing) {
      info.total_bytes = cache_listing_total(*listing);
    } else if (!info.message) {
      info.message = std::move(listing.error());
    }
  });
  push_event(shared->event_sink, std::move(info));
}

void switch_to_app_job(std::string product, std::optional<install::InstalledCopy> copy,
                       const core::ProfileProduct& entry, std::shared_ptr<BackendShared> shared) {
  std::optional<std::string> error;
  if (copy) {
    if (auto switched = install::switch_to_open_app(entry, copy->location); !switched) {
      error = std::move(switched.error());
    }
  } else {
    log::warn(kBackendLogTarget, "{}: switch refused: not installed", product);
    error = fmt::format("{} isn't installed", entry.name);
  }
  push_event(shared->event_sink, event::SwitchFailed{std::move(product), std::move(error)});
}

void check_open_apps_job(std::vector<std::pair<std::string, install::InstalledCopy>> copies,
                         std::shared_ptr<BackendShared> shared) {
  // Cleared also when something throws, or no later check could ever start.
  const AtScopeEnd clear_flag([] { open_apps_check_flag().store(false); });
  const core::BrandProfile& profile = core::active_brand_profile();
  for (const auto& [product, copy] : copies) {
    if (product == profile.launcher_id || core::find_profile_product(product) == nullptr) continue;
    const std::optional<std::string> program = install::trim_quotes(copy.location);
    const bool open = program && install::is_app_running(*program);
    const bool blocks_update = update_waits_for_close(*shared, product);
    const bool can_switch = open && !install::in_flatpak_sandbox() && install::find_wmctrl();
    push_event(shared->event_sink, event::AppOpenState{product, open, can_switch, blocks_update});
  }
}

}  // namespace qo::native::backend
