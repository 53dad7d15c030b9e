// The rollback job and the download-only job: the install job's form for a
// narrower thing each.
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "base/log.h"
#include "core/catalog.h"
#include "core/status.h"
#include "core/unicode_text.h"
#include "native/backend/installed_copies.h"
#include "native/backend/job_steps.h"
#include "native/backend/jobs.h"
#include "native/backend/log_targets.h"
#include "native/channels/authorize.h"
#include "native/install/dirs.h"
#include "native/install/install_or_update.h"
#include "native/install/installer_download.h"
#include "native/install/marker.h"
#include "native/install/operation_lock.h"
#include "native/install/reconcile.h"
#include "native/install/rollback.h"

namespace qo::native::backend {
namespace {

namespace fs = std::filesystem;
using Outcome = Expected<std::string, std::string>;

constexpr std::string_view kInstallLogTarget = "kestrum_launcher_native::install";
constexpr std::string_view kManifestName = "installed.json";

// Runs under the operation lock that rollback_job already holds. The manifest is read from disk
// again before anything changes, so the save further down writes back the file's current records
// with this one entry changed, not an older set from memory.
Outcome restore(const ProductJob& job) {
  BackendShared& shared = *job.shared;
  const core::ProfileProduct& product = *job.product;
  const std::string id(product.id);
  const fs::path manifest = job.dirs.data / kManifestName;
  shared.installed.replace(install::load_install_manifest(manifest));

  auto restored = install::rollback_app(product, job.dirs, *job.control, forward_progress(shared.event_sink, id));
  if (!restored) return fail(std::move(restored.error()));
  // A failed registration check doesn't undo or fail the rollback. Its message is kept until the
  // end and added to the success text as a second line.
  const auto registered = install::check_managed_registration(job.dirs.data, id, restored->version);
  // The app is back at its earlier revision whatever the save does; a record
  // that cannot be saved is still the job's failure, as the file now lies.
  auto saved = shared.installed.with([&](install::Manifest& records) {
    // insert_or_assign replaces the record of the newer version and also covers an app that had no
    // record yet. Memory is changed before the save, so it holds the restored version even when
    // the save returns an error.
    records.insert_or_assign(id, *restored);
    return install::save_install_manifest(records, manifest);
  });
  if (!saved) return fail(std::move(saved.error()));
  std::string text = fmt::format("{}: previous version restored / تم استعادة الإصدار السابق", product.name);
  if (!registered) text += "\n" + registered.error();
  return text;
}

// The name the release goes by in the success text.
std::string release_title(const core::ProfileProduct& product, const core::Release& release) {
  // A name made of white space counts as no name, and the product name with the version text
  // stands in for it. A real name is returned untrimmed.
  if (!core::trim_unicode_white_space(release.name).empty()) return release.name;
  return fmt::format("{} {}", product.name, core::version_text(release));
}

// Goes from cheap refusals to the costly download: system support, offered release, matching
// asset, install rules, then transfer and checks. Nothing is installed and no operation lock is
// taken. Failures come in two shapes here: an Expected that tests false, and an optional text that
// tests true when the step is refused.
Outcome download_and_verify(const ProductJob& job) {
  BackendShared& shared = *job.shared;
  const core::ProfileProduct& product = *job.product;
  const std::string id(product.id);
  const install::LauncherDirs folders = install::new_reconcile_target(job.dirs, job.preferences.keep_installers);
  if (!job.http_agents) return fail(std::string("secure connections aren't available on this system"));
  if (!job.host_os) return fail(std::string("this system isn't supported"));
  const std::optional<core::Release> release = offered_release(shared, id);
  if (!release) return fail(std::string("the latest release hasn't been found yet. Check for updates first."));
  const std::optional<install::InstalledCopy> copy = lookup_app_state(shared, id);
  // The record is copied out of the shared manifest, so record_ptr points at a local that lives
  // until the return and not into a map other jobs may change. A product without a record gives a
  // null pointer.
  const std::optional<install::Record> record =
      shared.installed.with([&](const install::Manifest& records) -> std::optional<install::Record> {
        const auto it = records.find(id);
        if (it == records.end()) return std::nullopt;
        return it->second;
      });
  const install::Record* record_ptr = record ? &*record : nullptr;

  const auto choice = choose_install_candidate(product, Offered{*release}, job.host_os, job.host_arch,
                                               job.preferences.preferred_kinds, copy, record_ptr);
  if (!choice) {
    return fail(fmt::format("{} {} has no download for {}", product.name, core::version_text(*release),
                            core::platform_label(*job.host_os, job.host_arch)));
  }
  // The id becomes a folder name below (apps / id), so it is checked before the path is built.
  if (auto checked = install::check_product_id(id); !checked) return fail(std::move(checked.error()));
  if (auto refused = install::check_kind_change(copy, record_ptr, choice->kind)) return fail(std::move(*refused));
  // Just an error matters here; success doesn't skip download_installer, which still runs below
  // and supplies the path.
  if (auto reused = install::reuse_cached_download(product, choice->asset, folders.cache); !reused) {
    return fail(std::move(reused.error()));
  }
  // Where an install of this kind would go. It is worked out to ask for authorisation, and nothing
  // in this function writes to it. AppImage and TarGz go to a per-user folder, so the id "demo"
  // gives apps/demo; the other kinds ask install_location, which also gets the installed copy.
  fs::path target;
  if (choice->kind == core::PackageKind::AppImage || choice->kind == core::PackageKind::TarGz) {
    auto app_dirs = install::per_user_app_dirs();
    if (!app_dirs) return fail(std::move(app_dirs.error()));
    target = app_dirs->apps / id;
  } else {
    auto location = install::install_location(product, choice->kind, copy, folders.data);
    if (!location) return fail(std::move(location.error()));
    target = std::move(*location);
  }
  // Only a signed channel can authorise an artifact; in plain mode the
  // release's own digest is the check, as for a plain install.
  const bool signed_channel = core::active_brand_profile().publishable;
  // In signed mode the artifact is authorised twice: by its description before any bytes are
  // fetched, and by the downloaded file afterwards. The digest check at the end runs in both
  // modes.
  if (signed_channel) {
    if (auto refused = select_install_artifact(choice->asset, target)) return fail(std::move(*refused));
  }

  const install::InstallContext context{*job.http_agents, folders, *job.control,
                                        progress_throttle(shared.event_sink, id)};
  auto path = install::download_installer(release->assets, choice->asset, context);
  if (!path) return fail(std::move(path.error()));
  if (signed_channel) {
    if (auto refused = check_install_authorization(choice->asset, *path)) return fail(std::move(*refused));
  }
  if (auto verified = install::verify_download(choice->asset, *path); !verified) {
    return fail(std::move(verified.error()));
  }
  log::info(kInstallLogTarget, "download-only: {} {} verified and kept for install ({})", id,
            core::version_text(*release), path->string());
  return fmt::format("{} is downloaded and verified; it installs when you update with {} closed",
                     release_title(product, *release), product.name);
}

}  // namespace

// Restores the earlier version and queues three events in order: the app's state, whether another
// rollback is possible, and the job's end. If the lock can't be taken, just the end is sent, since
// nothing was touched.
void rollback_job(ProductJob job) {
  BackendShared& shared = *job.shared;
  const core::ProfileProduct& product = *job.product;
  const std::string id(product.id);

  // Taken whatever the profile says, and held until the job's work is done.
  auto taken = install::operation_lock(job.dirs.data);
  if (!taken) {
    end_product_job(shared, id, fail(std::move(taken.error())));
    return;
  }
  // Held in an optional so that reset() can release it before the function returns.
  std::optional<install::OperationLock> lock(std::move(*taken));
  Outcome outcome = restore(job);
  // Read again whatever the outcome, so the state that is published is what is on the system now
  // and not what the rollback meant to leave.
  const std::optional<install::InstalledCopy> copy = refresh_app_state(shared, product);
  push_event(shared.event_sink, event::AppState{id, copy});
  push_event(shared.event_sink, event::RollbackAvailability{id, install::rollback_available(product, job.dirs)});
  // Let go before the end is queued, as the install job does.
  lock.reset();
  end_product_job(shared, id, std::move(outcome));
}

void download_only_job(ProductJob job) {
  BackendShared& shared = *job.shared;
  const core::ProfileProduct& product = *job.product;
  const std::string id(product.id);

  Outcome outcome = download_and_verify(job);
  if (!outcome) log::warn(kBackendLogTarget, "{}: download-only job failed: {}", id, outcome.error());
  // Runs after a failure too, so what is reported about kept files follows the cache as the job
  // left it. The DownloadKept event below is sent just for a success.
  report_kept_download(product, shared, job.dirs.cache, job.host_os, job.host_arch, job.preferences.preferred_kinds);
  if (outcome) push_event(shared.event_sink, event::DownloadKept{id, true});
  end_product_job(shared, id, std::move(outcome));
}

}  // namespace qo::native::backend
