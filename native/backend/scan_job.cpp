// The local-state scan: the machine report, then every catalogue product's
// installed copy (with its record corrected from what the system reports),
// then its kept downloads. It takes no operation lock and refuses nothing.
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/catalog.h"
#include "native/backend/installed_copies.h"
#include "native/backend/jobs.h"
#include "native/backend/machine_report.h"
#include "native/channels/state.h"
#include "native/install/reconcile.h"
#include "native/net/download.h"

namespace qo::native::backend {
namespace {

namespace fs = std::filesystem;

constexpr std::chrono::seconds kStalePartialAge{2'592'000};  // 30 days
constexpr std::chrono::seconds kStaleFileAge{604'800};       // 7 days

// Clears the scan-running flag however the scan ends, so a scan that threw
// never blocks the next one.
class ScanRunningReset {
 public:
  explicit ScanRunningReset(std::shared_ptr<BackendShared> shared) : shared_(std::move(shared)) {}
  ~ScanRunningReset() { shared_->scan_running.exchange(false); }
  ScanRunningReset(const ScanRunningReset&) = delete;
  ScanRunningReset& operator=(const ScanRunningReset&) = delete;

 private:
  std::shared_ptr<BackendShared> shared_;
};

}  // namespace

void scan_local_state_job(ProductJob job) {
  const ScanRunningReset reset(job.shared);
  BackendShared& shared = *job.shared;
  const core::BrandProfile& profile = core::active_brand_profile();

  if (!profile.publishable) {
    remove_stale_downloads(job.dirs.cache / "downloads", kStalePartialAge, kStaleFileAge);
  } else if (std::optional<std::string> report = machine_report_json(cached_system_profile())) {
    push_event(shared.event_sink, event::MachineReport{std::move(*report)});
  }

  const std::vector<install::SystemPackage> packages = install::query_system_packages(profile);
  const install::Manifest records = shared.installed.copy();
  const fs::path manifest_path = job.dirs.data / "installed.json";

  for (const core::ProfileProduct& product : profile.products) {
    const std::string id(product.id);
    std::optional<install::InstalledCopy> copy = query_installed_copies(product, records, packages, profile);
    // A product whose record changed since the copy above (an install ended
    // meanwhile) or whose job runs is left to its job: correcting or
    // reporting it from that copy would put the old version back.
    const bool stored = store_found_app_state(shared, records, id, copy, [&](install::Manifest& live) {
      install::reconcile_install_record(live, manifest_path, id, copy);
    });
    if (stored) push_event(shared.event_sink, event::AppState{id, std::move(copy)});
  }

  for (const core::ProfileProduct& product : profile.products) {
    report_kept_download(product, shared, job.dirs.cache, job.host_os, job.host_arch, job.preferences.preferred_kinds);
  }
}

}  // namespace qo::native::backend
