/*
 * Builds the backend at start-up and answers the small questions that need no job. Construction
 * runs in dependency order: folders, HTTP agents, release source, install layout, shared state,
 * then the cached feed and the local scan. Only missing folders make it fail; without agents the
 * backend still works, with neither agents nor release source set.
 */
#include "native/backend/native_backend.h"

#include "base/log.h"
#include "native/backend/launcher_restart.h"
#include "native/backend/log_targets.h"
#include "native/backend/release_feed_job.h"
#include "native/backend/request_queue.h"
#include "native/install/records.h"
#include "native/net/feed_throttle.h"
#include "qo-launcher-feed/channel_index.h"

namespace qo::native::backend {

RevealInfo NativeBackend::reveal_label() const {
  std::string_view label = "Show in Files";
  if (platform_os == 0) label = "Show in Explorer";
  if (platform_os == 1) label = "Show in Finder";
  return RevealInfo{label, true, own_layout.has_value()};
}

std::int64_t NativeBackend::now_unix() const { return feed::unix_now(); }

Expected<std::unique_ptr<NativeBackend>, std::string> new_native_backend(RepaintWaker waker,
                                                                         const BackendSources& sources) {
  auto dirs = launcher_dirs_or_temporary(sources.env, sources.program);
  if (!dirs) return fail(std::move(dirs.error()));

  auto backend = std::make_unique<NativeBackend>();
  backend->data_dir = dirs->data;
  backend->cache_dir = dirs->cache;
  if (auto agents = build_http_agents(sources.http)) {
    backend->http_agents = std::move(*agents);
    backend->release_source = load_release_cache(*backend->http_agents, backend->cache_dir / "releases.json");
  } else {
    log::error(kBackendLogTarget, "HTTPS unavailable: {}", agents.error());
  }
  backend->own_layout = probe_self_update_support(sources.env, sources.program);
  const std::int64_t now = feed::unix_now();
  backend->shared = std::make_shared<BackendShared>(
      std::move(waker), install::load_install_manifest(backend->data_dir / "installed.json", now),
      load_api_backoff(backend->cache_dir / "feed-throttle.json", now));
  // Both calls use the shared state, so they come after it is made. The cached states are queued
  // before the scan is started, so they precede the scan's events.
  load_cached_release_feed(*backend);
  start_local_scan_job(*backend);
  return backend;
}

}  // namespace qo::native::backend
