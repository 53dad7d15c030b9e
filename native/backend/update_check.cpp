#include "native/backend/update_check.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/log.h"
#include "base/worker_streams.h"
#include "core/catalog.h"
#include "native/backend/channel_answers.h"
#include "native/backend/installed_copies.h"
#include "native/backend/job_thread.h"
#include "native/backend/log_targets.h"
#include "native/backend/native_backend.h"
#include "native/backend/release_feed_job.h"
#include "native/channels/authorize.h"
#include "native/channels/discovery.h"
#include "native/channels/notes.h"
#include "native/channels/refresh.h"
#include "native/channels/repositories.h"
#include "native/channels/repository_refresh.h"
#include "native/channels/state.h"
#include "native/install/detection.h"
#include "native/install/rollback.h"
#include "qo-launcher-feed/channel_index.h"

namespace qo::native::backend {

namespace {

using Clock = std::chrono::steady_clock;

std::mutex& fetcher_mutex() {
  static std::mutex m;
  return m;
}
UpdateCheckFetcher& fetcher_override() {
  static UpdateCheckFetcher fetcher;
  return fetcher;
}

DocumentFetcher fetcher_for(const HttpAgents& agents) {
  UpdateCheckFetcher make;
  {
    std::lock_guard lock(fetcher_mutex());
    make = fetcher_override();
  }
  return make ? make(agents) : agents_fetcher(agents);
}

long long elapsed_ms(Clock::time_point since) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count();
}

// Due when nothing ended normally yet, or the last normal end is 240 s old.
bool check_due(BackendShared& shared, std::int64_t now) {
  return shared.last_check.with(
      [&](const std::optional<std::int64_t>& last) { return !last || now - *last >= kCheckInterval; });
}

// Product ids that the refresh of repositories keeps although no repository
// lists them any more: those installed here. None when the look broke down.
std::optional<ProductIdSet> installed_product_ids(BackendShared& shared, const core::BrandProfile& profile,
                                                  const install::Manifest& records) {
  ProductIdSet ids = shared.app_states.with([](const std::map<std::string, install::InstalledCopy>& states) {
    ProductIdSet known;
    for (const auto& [id, copy] : states) known.insert(id);
    return known;
  });
  auto copies = query_installed_copies_of(profile.products, records, profile);
  if (!copies) return std::nullopt;
  for (std::size_t i = 0; i < profile.products.size(); ++i) {
    const std::string id(profile.products[i].id);
    if ((*copies)[i]) {
      ids.insert(id);
    } else {
      ids.erase(id);
    }
  }
  return ids;
}

bool same_tag(const ChannelVerdict& verdict, const core::Release& release) {
  const auto* offered = std::get_if<Offered>(&verdict);
  return offered != nullptr && offered->release.tag == release.tag;
}

// Release notes, once every product is answered: a release whose notes
// arrived replaces the one answered with the same tag.
void attach_release_notes(BackendShared& shared, const DocumentFetcher& fetch,
                          const std::vector<core::ProfileProduct>& answer_list, std::string_view launcher_id) {
  const Clock::time_point started = Clock::now();
  const std::vector<std::string> gathered = build_channel_catalog(fetch);
  const std::set<std::string> with_notes(gathered.begin(), gathered.end());
  for (const core::ProfileProduct& entry : answer_list) {
    const std::string id(entry.id);
    if (!with_notes.contains(id)) continue;
    const ChannelVerdict verdict = authorize_product(entry);
    const auto* offered = std::get_if<Offered>(&verdict);
    if (offered == nullptr) continue;
    if (entry.id == launcher_id) {
      shared.launcher_offer.with([&](std::optional<core::Release>& offer) {
        if (offer && offer->tag == offered->release.tag) offer = offered->release;
      });
      continue;
    }
    const bool replaced = shared.channel_verdicts.with([&](std::map<std::string, ChannelVerdict>& verdicts) {
      const auto found = verdicts.find(id);
      if (found == verdicts.end() || !same_tag(found->second, offered->release)) return false;
      found->second = verdict;
      return true;
    });
    // Only the release the backend keeps is told, so the two never differ.
    if (replaced) push_event(shared.event_sink, event::ReleaseState{verdict, id, false});
  }
  if (log::enabled(kBackendLogTarget, log::Level::Info)) {
    log::info(kBackendLogTarget, "Qorvel release notes for {} apps in {} ms", gathered.size(), elapsed_ms(started));
  }
}

}  // namespace

UpdateCheckGuard::~UpdateCheckGuard() {
  if (!shared_ || finished_) return;
  try {
    fail_update_check(*shared_, kCheckStoppedText);
  } catch (...) {
    // Nothing is left to tell the front end with; the flag must not stay set.
    shared_->check_running.store(false);
    log::internal_error(kBackendLogTarget, "update check: the unexpected stop could not be reported");
  }
}

void set_update_check_fetcher(UpdateCheckFetcher fetcher) {
  std::lock_guard lock(fetcher_mutex());
  fetcher_override() = std::move(fetcher);
}

void start_update_check(const NativeBackend& backend, bool user_requested) {
  if (!core::active_brand_profile().publishable) return start_release_feed_check(backend, user_requested);
  BackendShared& shared = *backend.shared;
  if (!check_due(shared, backend.now_unix()) && !user_requested) return;
  if (shared.check_running.exchange(true)) return;
  if (!backend.http_agents) return fail_update_check(shared, kNoSecureConnectionsText);

  auto job = std::make_shared<UpdateCheckJob>(
      UpdateCheckJob{backend.dirs(), *backend.http_agents, UpdateCheckGuard(backend.shared), backend.shared,
                     user_requested});
  // `held` keeps the shared record until the body has logged what stopped
  // it: the job itself lets go of it while the exception unwinds.
  auto body = [job, held = backend.shared] {
    try {
      update_check_job(std::move(*job));
    } catch (const std::exception& error) {
      log::internal_error(kBackendLogTarget, fmt::format("update check: {}", error.what()));
    } catch (...) {
      log::internal_error(kBackendLogTarget, "update check: unknown exception");
    }
  };
  if (auto started = start_job_thread(std::move(body), "qorvel-check"); !started) {
    log::warn(kBackendLogTarget, "Could not start the Qorvel update check: {}", started.error());
  }
  // Without a thread this was the last holder: its guard reports the stop.
  job.reset();
}

void update_check_job(UpdateCheckJob job) {
  BackendShared& shared = *job.shared;
  const Clock::time_point started = Clock::now();
  log::info(kBackendLogTarget, "Qorvel update check started{}", job.user_requested ? " (asked for)" : "");
  push_event(shared.event_sink, event::CheckStarted{});
  const DocumentFetcher fetch = fetcher_for(job.agents);

  // Repositories and channels.
  const core::BrandProfile& before = core::active_brand_profile();
  const install::Manifest records = shared.installed.copy();
  // The repositories' documents do not depend on what is installed (only
  // their merge does), so they are fetched while the installed state is read.
  std::optional<ProductIdSet> looked;
  std::vector<std::function<FetchedRepositories()>> fetches;
  fetches.emplace_back([&] { return fetch_repositories(fetch, job.dirs.data); });
  auto fetched = run_scoped_beside<FetchedRepositories>(std::move(fetches), kBackendLogTarget, 1, [&] {
    looked = installed_product_ids(shared, before, records);
  });
  // Either half breaking down is the unexpected stop the guard reports.
  if (!looked || !fetched.front()) return;
  const ProductIdSet& installed_ids = *looked;

  RepositoryRefresh refresh = merge_fetched_repositories(std::move(*fetched.front()), installed_ids);
  if (!repositories_unchanged(refresh.repositories)) {
    refresh = refresh_repositories(fetch, job.dirs.data, installed_ids);
  }
  if (!repositories_unchanged(refresh.repositories)) {
    log::warn(kBackendLogTarget, "Repository settings changed twice during the Qorvel check; the report is stale");
    fail_update_check(shared, kStaleRepositoriesText);
    job.update_check_guard.finish();
    return;
  }

  std::optional<std::string> channel_failure;
  if (auto collected = collect_repository_products(refresh, discover_channels(fetch)); !collected) {
    channel_failure = std::move(collected.error());
    log::warn(kBackendLogTarget, "Qorvel download channel refresh failed: {}", *channel_failure);
  }
  if (log::enabled(kBackendLogTarget, log::Level::Info)) {
    log::info(kBackendLogTarget, "Qorvel update check: repositories and download index in {} ms",
              elapsed_ms(started));
  }

  filter_repository_products(refresh, installed_ids);
  if (auto refused = core::publish_catalogue(refresh.products)) {
    log::warn(kBackendLogTarget, "Repository catalog rejected: {}", *refused);
    fail_update_check(shared, kCatalogRejectedText);
    job.update_check_guard.finish();
    return;
  }
  push_event(shared.event_sink, event::CatalogChecked{refresh.repositories, refresh.products,
                                                      refresh.new_product_ids,
                                                      static_cast<std::uint8_t>(refresh.unsigned_admitted)});

  // What is installed, by the published catalogue.
  const core::BrandProfile& profile = core::active_brand_profile();
  // Whether each product can be rolled back does not depend on the look (it
  // is the rollback history in the data folder), so it is read beside it.
  std::vector<std::function<bool()>> rollbacks;
  rollbacks.reserve(profile.products.size());
  for (const core::ProfileProduct& product : profile.products) {
    rollbacks.emplace_back([&] { return install::rollback_available(product, job.dirs); });
  }
  std::optional<Expected<std::vector<std::optional<install::InstalledCopy>>, std::string>> copies;
  auto rollback = run_scoped_beside<bool>(std::move(rollbacks), kBackendLogTarget, 1, [&] {
    copies = query_installed_copies_of(profile.products, records, profile);
  });
  if (!*copies || std::ranges::any_of(rollback, [](const auto& available) { return !available; })) return;
  for (std::size_t i = 0; i < profile.products.size(); ++i) {
    const core::ProfileProduct& product = profile.products[i];
    const std::string id(product.id);
    std::optional<install::InstalledCopy>& copy = (**copies)[i];
    // An install that ended since the records were copied, or one that runs,
    // reports the product itself; the copy would undo it.
    if (!store_found_app_state(shared, records, id, copy)) continue;
    push_event(shared.event_sink, event::AppState{id, std::move(copy)});
    push_event(shared.event_sink, event::RollbackAvailability{id, *rollback[i]});
  }
  record_allowed_package_kinds(shared);

  // Every product's channel answer, the launcher's own last; each exactly
  // once. Each answer replaces what the last check kept for it, so the queue,
  // installs and "Update all" never find the verdicts emptied meanwhile.
  std::vector<core::ProfileProduct> answer_list(profile.products.begin(), profile.products.end());
  const std::string_view launcher_id = profile.launcher_product != nullptr ? profile.launcher_product->id : "";
  if (profile.launcher_product != nullptr) answer_list.push_back(*profile.launcher_product);

  ProductIds answered;
  const auto answer = [&](const core::ProfileProduct& entry) {
    report_channel_answer(shared, job.dirs.data, entry, channel_failure);
  };
  for (const core::ProfileProduct& entry : answer_list) {
    if (!channel_failure && is_catalog_listed(entry.id)) continue;
    if (answered.insert(std::string(entry.id)).second) answer(entry);
  }
  if (!channel_failure) {
    RefreshRequest request{answer_list, answered, answer};
    if (auto refreshed = refresh_download_channels(fetch, request); !refreshed) {
      channel_failure = std::move(refreshed.error());
    }
  }
  for (const core::ProfileProduct& entry : answer_list) {
    if (answered.insert(std::string(entry.id)).second) answer(entry);
  }

  // Products that left the catalogue keep no verdict, and without a launcher
  // entry nothing answers for an offer.
  shared.channel_verdicts.with([&](std::map<std::string, ChannelVerdict>& verdicts) {
    std::erase_if(verdicts, [&](const auto& kept) {
      return std::ranges::none_of(profile.products, [&](const core::ProfileProduct& p) { return p.id == kept.first; });
    });
  });
  if (profile.launcher_product == nullptr) shared.launcher_offer.replace(std::nullopt);
  const std::size_t releases_found = shared.channel_verdicts.with([](const auto& verdicts) { return verdicts.size(); });
  const std::int64_t now = feed::unix_now();
  shared.last_check.replace(now);
  shared.check_running.store(false);
  push_event(shared.event_sink, event::CheckFinished{std::nullopt, now, 0});
  // From here on the front end has its end; nothing later may report another.
  job.update_check_guard.finish();
  if (log::enabled(kBackendLogTarget, log::Level::Info)) {
    log::info(kBackendLogTarget, "Qorvel update check finished in {} ms: {} apps answered, {} releases found{}",
              elapsed_ms(started), answered.size(), releases_found,
              channel_failure ? fmt::format(", channel failed: {}", *channel_failure) : std::string());
  }

  if (!channel_failure) attach_release_notes(shared, fetch, answer_list, launcher_id);
}

}  // namespace qo::native::backend
