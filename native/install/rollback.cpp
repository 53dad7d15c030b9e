/*
 * Puts a product's earlier revision back from its kept installer, with the saved history deciding
 * what is restored. The restore first asks whether an interrupted rollback only needs its record
 * returned. Otherwise it keeps a fixed order: verify the installer, refuse while the app runs,
 * apply the artifact, swap the history, refresh the marker. A refusal before the apply step leaves
 * the tree and the history as they were.
 */
#include "native/install/rollback.h"

#include <sys/stat.h>

#include <optional>
#include <utility>

#include "base/ascii.h"
#include "base/log.h"
#include "core/qo_version.h"
#include "native/install/history.h"
#include "native/install/installer_download.h"
#include "native/install/marker.h"
#include "native/install/open_app.h"
#include "native/install/operation_steps.h"
#include "native/install/revision_intent.h"
#include "native/install/staged_install.h"

namespace qo::native::install {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kLogTarget = "kestrum_launcher_native::install";

// A rollback killed after its tree was exchanged and before its caller saved
// the record is settled by the next holder of the lock, which marks the
// intent settled. Running the rollback again in that hold then finishes that
// one, instead of swapping back to where it started.
std::optional<Record> finish_interrupted_rollback(const ProfileProduct& product, const LauncherDirs& dirs,
                                                  const ProductHistory& history) {
  const auto intent = read_revision_intent(product.id, dirs.data);
  // `history.current` must be set, which the caller checks first. A missing digest on either side
  // counts as no match, so two revisions without one are not taken for the same.
  const bool finished = intent && intent->settled && intent->operation == RevisionIntent::Operation::Rollback &&
                        intent->revision.asset.sha256 && history.current->asset.sha256 &&
                        equals_ignoring_ascii_case(*intent->revision.asset.sha256, *history.current->asset.sha256);
  if (!finished) return std::nullopt;
  log::info(kLogTarget, "rollback: {} {} finishes the rollback that was interrupted", product.id,
            core::version_text(history.current->release));
  return history.current->record;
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
  // Comes before the installer and open-app checks because finishing needs neither: the tree is
  // already in place. Going on would reinstall `previous`, which after the settling is the
  // revision rolled back from.
  if (auto finished = finish_interrupted_rollback(product, dirs, *history)) return std::move(*finished);
  const SavedArtifact& previous = *history->previous;
  auto kept = saved_artifact_path(product.id, dirs.data, previous.asset);
  if (!kept) return fail(std::move(kept.error()));
  if (auto verified = verify_download(previous.asset, *kept); !verified) return fail(std::move(verified.error()));
  log::info(kLogTarget, "rollback: {} {}", product.id, core::version_text(previous.release));
  if (is_app_running(history->current->record.path)) return fail(app_open_refusal(product, GuardedAction::Rollback));

  if (progress) progress(Installing{});
  // The revision given to the hook has an empty record, since the real one exists only once the
  // new tree is staged; the hook fills it in and writes the intent just before the commit. `true`
  // marks a rollback, which finish_interrupted_rollback looks for. System packages do not run the
  // hook.
  auto restored = apply_artifact(
      product, previous.release, previous.asset, previous.kind, *kept, app_dirs, control, progress,
      name_revision_before_commit(product.id, dirs.data, {previous.release, previous.asset, previous.kind, {}}, true),
      profile);
  if (!restored) return fail(std::move(restored.error()));
  reach_step("artifact applied");

  // With 1.3 as `current` and 1.2 as `previous`, this gives 1.2 with its new record, then 1.3 with
  // the record it had. `previous` still refers into `history`, so only `current` is moved out.
  const ProductHistory swapped{SavedArtifact{previous.release, previous.asset, previous.kind, *restored},
                               std::move(history->current)};
  if (auto written = write_rollback_history(product.id, dirs.data, swapped); !written) {
    return fail(std::move(written.error()));
  }
  reach_step("history swapped");
  // Only a warning: the tree and the history already name the restored revision, and an error
  // would keep the record from the caller that must save it.
  if (auto marked = write_managed_marker(dirs.data, product.id, restored->version); !marked) {
    log::warn(kLogTarget, "{} was restored, but managed-update registration failed: {}", product.id, marked.error());
  }
  reach_step("marker written");
  return restored;
}

}  // namespace qo::native::install
