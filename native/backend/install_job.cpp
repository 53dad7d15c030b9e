#include "native/backend/install_job.h"

#include <chrono>
#include <filesystem>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/log.h"
#include "core/catalog.h"
#include "core/status.h"
#include "native/backend/installed_copies.h"
#include "native/backend/job_steps.h"
#include "native/backend/jobs.h"
#include "native/backend/log_targets.h"
#include "native/backend/update_policy.h"
#include "native/install/install_or_update.h"
#include "native/install/marker.h"
#include "native/install/operation_lock.h"
#include "native/install/reconcile.h"
#include "native/install/rollback.h"
#include "native/install/uninstall.h"

namespace qo::native::backend {
namespace {

namespace fs = std::filesystem;
using Outcome = Expected<std::string, std::string>;

constexpr std::string_view kManifestName = "installed.json";

// Read afresh at every test: a published catalogue may replace the profile.
bool publishable() { return core::active_brand_profile().publishable; }

std::optional<install::Record> recorded(BackendShared& shared, const std::string& id) {
  return shared.installed.with([&](const install::Manifest& records) -> std::optional<install::Record> {
    const auto it = records.find(id);
    if (it == records.end()) return std::nullopt;
    return it->second;
  });
}

const install::Record* pointer_to(const std::optional<install::Record>& record) {
  return record ? &*record : nullptr;
}

// How long a plain-mode save waits for another operation's hold on the
// operation lock, and how often it looks.
constexpr auto kSaveLockPatience = std::chrono::seconds(10);
constexpr auto kSaveLockPause = std::chrono::milliseconds(50);

// Under the operation lock (`locked`) the records in memory were read from
// the file at the job's start and nobody else may write it, so the whole map
// is saved. Without it (plain mode) the other program may save records at
// any time; the file is read again and only this product's record changes,
// under the operation lock taken for that save alone, so theirs are not
// overwritten, and the records in memory follow the file.
// Nothing is written when the product's record did not change.
std::optional<std::string> keep_record(BackendShared& shared, const fs::path& manifest, const std::string& id,
                                       const std::optional<install::Record>& record, bool locked) {
  auto apply = [&](install::Manifest& map) {
    if (record) {
      map.insert_or_assign(id, *record);
      return true;
    }
    return map.erase(id) > 0;
  };
  if (locked) {
    return shared.installed.with([&](install::Manifest& records) -> std::optional<std::string> {
      if (!apply(records)) return std::nullopt;
      auto saved = install::save_install_manifest(records, manifest);
      if (!saved) return std::move(saved.error());
      return std::nullopt;
    });
  }
  if (!shared.installed.with(apply)) return std::nullopt;
  const auto give_up = std::chrono::steady_clock::now() + kSaveLockPatience;
  const install::LockWait keep_waiting = [&] {
    std::this_thread::sleep_for(kSaveLockPause);
    return std::chrono::steady_clock::now() < give_up;
  };
  // The operation lock comes before the records' own lock, as in every job.
  auto saved = install::save_install_record(manifest, id, record, keep_waiting, [&](install::Manifest&& on_disk) {
    shared.installed.replace(std::move(on_disk));
  });
  if (!saved) return std::move(saved.error());
  return std::nullopt;
}

std::string success_text(const core::ProfileProduct& product, bool had_copy, const core::Release& release) {
  return fmt::format("{} {} {}", product.name, had_copy ? "updated to" : "installed:", core::version_text(release));
}

// Under the operation lock: the records as the file holds them now, with the
// product's record corrected from what the system reports.
void refresh_records(BackendShared& shared, const core::ProfileProduct& product, const fs::path& manifest) {
  install::Manifest records = install::load_install_manifest(manifest);
  const std::vector<install::SystemPackage> packages = install::query_system_packages();
  const std::optional<install::InstalledCopy> copy = query_installed_copies(product, records, packages);
  install::reconcile_install_record(records, manifest, product.id, copy, install::LockState::Held);
  shared.installed.replace(std::move(records));
  shared.app_states.with([&](auto& states) {
    if (copy) {
      states.insert_or_assign(std::string(product.id), *copy);
    } else {
      states.erase(std::string(product.id));
    }
  });
}

Outcome uninstall(const ProductJob& job, const std::optional<install::InstalledCopy>& earlier,
                  const std::optional<install::Record>& record, bool locked) {
  BackendShared& shared = *job.shared;
  const core::ProfileProduct& product = *job.product;
  const std::string id(product.id);
  push_event(shared.event_sink, event::Progress{id, Removing{}});
  if (!earlier) return fail(fmt::format("{} isn't installed", product.name));
  if (auto removed = install::uninstall_app(product, *earlier, pointer_to(record), job.dirs, *job.control,
                                            forward_progress(shared.event_sink, id));
      !removed) {
    return fail(std::move(removed.error()));
  }
  if (publishable()) {
    if (auto unmarked = install::remove_managed_marker(job.dirs.data, id); !unmarked) {
      return fail(std::move(unmarked.error()));
    }
  }
  // The app is gone either way; the next refresh reads the file again.
  (void)keep_record(shared, job.dirs.data / kManifestName, id, std::nullopt, locked);
  return fmt::format("{} was removed", product.name);
}

struct InstallRun {
  Outcome outcome;
  std::optional<core::Release> release;  // the release installed, once known
};

InstallRun install(const ProductJob& job, const std::optional<install::InstalledCopy>& earlier,
                   const std::optional<install::Record>& record, bool locked) {
  BackendShared& shared = *job.shared;
  const core::ProfileProduct& product = *job.product;
  const std::string id(product.id);
  const install::LauncherDirs folders = install::new_reconcile_target(job.dirs, job.preferences.keep_installers);
  if (earlier) {
    if (auto notice = install::outside_install_notice(product, *earlier)) return {fail(std::move(*notice)), {}};
  }
  if (!job.http_agents) return {fail(std::string("secure connections aren't available on this system")), {}};
  if (!job.host_os) return {fail(std::string("this system isn't supported")), {}};
  std::optional<core::Release> release = offered_release(shared, id);
  if (!release) {
    return {fail(std::string("the latest release hasn't been found yet. Check for updates first.")), {}};
  }
  const auto choice = choose_install_candidate(product, Offered{*release}, job.host_os, job.host_arch,
                                               job.preferences.preferred_kinds, earlier, pointer_to(record));
  if (!choice) {
    return {fail(fmt::format("{} {} has no download for {}", product.name, core::version_text(*release),
                             core::platform_label(*job.host_os, job.host_arch))),
            release};
  }
  const install::InstallContext context{*job.http_agents, folders, *job.control,
                                        progress_throttle(shared.event_sink, id)};
  auto installed = install::install_or_update(product, *release, choice->asset, choice->kind, earlier,
                                              pointer_to(record), context, ensure_automatic_update_consent);
  if (!installed) return {fail(stopped_download_text(std::move(installed.error()), job.control->load())), release};

  if (auto unsaved = keep_record(shared, job.dirs.data / kManifestName, id, *installed, locked)) {
    log::warn(kBackendLogTarget, "couldn't save the install record: {}", *unsaved);
  }
  std::string text = success_text(product, earlier.has_value(), *release);
  // Markers belong to staged installs; a plain install never writes one, so
  // asking for it would flag every plain install as incomplete.
  if (publishable()) {
    if (auto registered = install::check_managed_registration(folders.data, id, core::version_text(*release));
        !registered) {
      text += "\n" + registered.error();
    }
  }
  return {std::move(text), release};
}

}  // namespace

std::string stopped_download_text(std::string failure, JobControlState control) {
  if (failure == "paused" && control != JobControlState::Pause && control != JobControlState::Cancel) {
    return std::string(kConnectionKeepsDropping);
  }
  return failure;
}

bool installed_despite_batch_failure(std::string_view failure, const std::optional<core::Version>& release,
                                     const std::optional<install::InstalledCopy>& earlier,
                                     const std::optional<install::InstalledCopy>& later) {
  if (!release || !failure.ends_with(kBatchFailureEnding)) return false;
  if (!later || !later->version || core::is_upgrade(*release, *later->version)) return false;
  return !earlier || !earlier->version || core::is_upgrade(*release, *earlier->version);
}

void install_job(ProductJob job) {
  BackendShared& shared = *job.shared;
  const core::ProfileProduct& product = *job.product;
  const std::string id(product.id);
  const fs::path manifest = job.dirs.data / kManifestName;

  // Held until the job's work is done, so no other app operation of either
  // program overlaps this one.
  std::optional<install::OperationLock> lock;
  if (publishable()) {
    auto taken = install::operation_lock(job.dirs.data);
    if (!taken) {
      end_product_job(shared, id, fail(std::move(taken.error())));
      return;
    }
    lock.emplace(std::move(*taken));
    refresh_records(shared, product, manifest);
  }

  const std::optional<install::InstalledCopy> earlier = lookup_app_state(shared, id);
  const std::optional<install::Record> record = recorded(shared, id);
  const bool locked = lock.has_value();
  InstallRun run = job.uninstall ? InstallRun{uninstall(job, earlier, record, locked), {}}
                                 : install(job, earlier, record, locked);

  report_kept_download(product, shared, job.dirs.cache, job.host_os, job.host_arch, job.preferences.preferred_kinds);
  const std::optional<install::InstalledCopy> later = refresh_app_state(shared, product);
  const std::optional<core::Release> latest = offered_release(shared, id);
  if (!job.uninstall && !run.outcome && latest &&
      installed_despite_batch_failure(run.outcome.error(), latest->version, earlier, later)) {
    log::warn(kBackendLogTarget, "{}: {}; the new version is installed all the same", id, run.outcome.error());
    run.outcome = success_text(product, earlier.has_value(), run.release ? *run.release : *latest);
  }
  push_event(shared.event_sink, event::AppState{id, later});
  if (publishable()) {
    push_event(shared.event_sink, event::RollbackAvailability{id, install::rollback_available(product, job.dirs)});
  }
  // Let go before the end is queued: a front end may send the next request
  // the moment it takes the end, and the drain starts the next queued one.
  lock.reset();
  end_product_job(shared, id, std::move(run.outcome));
}

}  // namespace qo::native::backend
