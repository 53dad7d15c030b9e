#include "native/install/rollback.h"

#include <sys/stat.h>

#include <optional>
#include <utility>

#include "base/ascii.h"
#include "base/log.h"
#include "base/sha256.h"
#include "base/stored_file.h"
#include "core/qo_version.h"
#include "native/install/history.h"
#include "native/install/installer_download.h"
#include "native/install/marker.h"
#include "native/install/open_app.h"
#include "native/install/operation_steps.h"
#include "native/install/staged_install.h"
#include "native/install/system_error.h"

namespace qo::native::install {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kLogTarget = "kestrum_launcher_native::install";
constexpr std::string_view kManifestName = "installed.json";
constexpr std::size_t kDigestLength = 64;

// The digest the rollback intent names, when there is one that reads.
std::optional<std::string> read_rollback_intent(const fs::path& intent) {
  auto text = files::read_file_limited(intent, kDigestLength);
  if (!text || text->size() != kDigestLength || !is_sha256_hex(*text)) return std::nullopt;
  return std::move(*text);
}

// A rollback killed after it wrote the swapped history and before its caller
// saved the record leaves the intent naming the revision now `current` and a
// record that still names the one now `previous`. Running the rollback again
// then finishes that one, instead of swapping back to where it started. Any
// other intent is spent; a rollback that goes on writes its own over it.
std::optional<Record> finish_interrupted_rollback(const ProfileProduct& product, const LauncherDirs& dirs,
                                                  const ProductHistory& history) {
  auto folder = rollback_dir(product.id, dirs.data);
  if (!folder) return std::nullopt;
  const auto digest = read_rollback_intent(*folder / kRollbackIntentName);
  const Manifest records = load_install_manifest(dirs.data / kManifestName);
  const auto saved = records.find(std::string(product.id));
  const bool unsaved = digest && history.current->asset.sha256 &&
                       equals_ignoring_ascii_case(*digest, *history.current->asset.sha256) && saved != records.end() &&
                       saved->second == history.previous->record && saved->second != history.current->record;
  if (!unsaved) return std::nullopt;
  log::info(kLogTarget, "rollback: {} {} finishes the rollback that was interrupted", product.id,
            core::version_text(history.current->release));
  if (auto marked = write_managed_marker(dirs.data, product.id, history.current->record.version); !marked) {
    log::warn(kLogTarget, "{} was restored, but managed-update registration failed: {}", product.id, marked.error());
  }
  return history.current->record;
}

// Names the revision the rollback restores before anything of it changes;
// the caller saves the record only after the rollback returns.
Expected<void, std::string> write_rollback_intent(std::string_view product_id, const fs::path& data,
                                                  const Asset& restored) {
  auto folder = rollback_dir(product_id, data);
  if (!folder) return fail(std::move(folder.error()));
  const std::string digest = ascii_lower(restored.sha256.value_or(""));
  files::AtomicWriteOptions options;
  options.mode = 0600;
  if (auto written = files::atomic_replace(*folder / kRollbackIntentName, digest, options); !written) {
    return fail(system_error_text(written.error()));
  }
  return {};
}

}  // namespace

bool rollback_available(const ProfileProduct& product, const LauncherDirs& dirs) {
  auto history = read_rollback_history(product.id, dirs.data);
  if (!history || !history->previous) return false;
  auto kept = saved_artifact_path(product.id, dirs.data, history->previous->asset);
  if (!kept) return false;
  struct stat st {};
  return ::stat(kept->c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

Expected<Record, std::string> rollback_app(const ProfileProduct& product, const LauncherDirs& dirs,
                                           const JobControl& control, const ProgressCallback& progress,
                                           const BrandProfile& profile) {
  auto app_dirs = per_user_app_dirs();
  if (!app_dirs) return fail(std::move(app_dirs.error()));
  return restore_previous_revision(product, dirs, *app_dirs, control, progress, profile);
}

Expected<Record, std::string> restore_previous_revision(const ProfileProduct& product, const LauncherDirs& dirs,
                                                        const PerUserAppDirs& app_dirs, const JobControl& control,
                                                        const ProgressCallback& progress,
                                                        const BrandProfile& profile) {
  auto history = read_rollback_history(product.id, dirs.data);
  if (!history) return fail(std::move(history.error()));
  if (!history->previous) return fail(std::string("No previous verified revision is available"));
  if (!history->current) return fail(std::string("No current installation is recorded"));
  if (auto finished = finish_interrupted_rollback(product, dirs, *history)) return std::move(*finished);
  const SavedArtifact& previous = *history->previous;
  auto kept = saved_artifact_path(product.id, dirs.data, previous.asset);
  if (!kept) return fail(std::move(kept.error()));
  if (auto verified = verify_download(previous.asset, *kept); !verified) return fail(std::move(verified.error()));
  log::info(kLogTarget, "rollback: {} {}", product.id, core::version_text(previous.release));
  if (is_app_running(history->current->record.path)) return fail(app_open_refusal(product, GuardedAction::Rollback));

  if (progress) progress(Installing{});
  if (auto intended = write_rollback_intent(product.id, dirs.data, previous.asset); !intended) {
    return fail(std::move(intended.error()));
  }
  reach_step("rollback intent written");
  auto restored =
      apply_artifact(product, previous.release, previous.asset, previous.kind, *kept, app_dirs, control, progress, profile);
  if (!restored) return fail(std::move(restored.error()));
  reach_step("artifact applied");

  const ProductHistory swapped{SavedArtifact{previous.release, previous.asset, previous.kind, *restored},
                               std::move(history->current)};
  if (auto written = write_rollback_history(product.id, dirs.data, swapped); !written) {
    return fail(std::move(written.error()));
  }
  reach_step("history swapped");
  if (auto marked = write_managed_marker(dirs.data, product.id, restored->version); !marked) {
    log::warn(kLogTarget, "{} was restored, but managed-update registration failed: {}", product.id, marked.error());
  }
  reach_step("marker written");
  return restored;
}

}  // namespace qo::native::install
