/*
 * Brings the recorded version of an app in line with the installed copy that was detected, first
 * in the caller's records and then in the file. Each save here reads the file again and changes
 * one product's entry, so the caller's possibly older records are not written over newer ones. The
 * operation lock has to be held from that read until the save is done.
 */
#include "native/install/reconcile.h"

#include <string>
#include <utility>

#include "base/log.h"
#include "core/qo_version.h"
#include "native/install/operation_lock.h"

namespace qo::native::install {
namespace {

constexpr std::string_view kLogTarget = "kestrum_launcher_native::qo_reconcile";

// The file as it is now with only `product_id`'s version changed from `was`
// to `version`. A record the other program removed or changed meanwhile is
// its newer word and stays as it is.
Expected<void, std::string> save_one_version(const std::filesystem::path& path, std::string_view product_id,
                                             const std::string& was, const std::string& version) {
  Manifest current = load_install_manifest(path);
  const auto it = current.find(std::string(product_id));
  // If the caller knew 1.0 and the file says 1.2 by now, nothing is written and the result still
  // counts as success.
  if (it == current.end() || it->second.version != was) return {};
  it->second.version = version;
  return save_install_manifest(current, path);
}

}  // namespace

bool compare_recorded_version(Manifest& records, std::string_view product_id,
                              const std::optional<InstalledCopy>& copy) {
  const auto it = records.find(std::string(product_id));
  if (it == records.end() || !copy || !copy->version || copy->kind != CopyKind::Recorded) return false;
  Record& record = it->second;
  // A text that does not parse gives no version here and falls through to the correction.
  // Comparing parsed versions leaves alone a record that merely spells an equal version
  // differently.
  const std::optional<Version> recorded = core::parse_version(record.version);
  if (recorded && *recorded == *copy->version) return false;
  std::string detected = core::to_string(*copy->version);
  log::info(kLogTarget, "installed.json: {} was recorded as {}, Windows reports {}; the record is corrected",
            product_id, record.version, detected);
  record.version = std::move(detected);
  return true;
}

void reconcile_install_record(Manifest& records, const std::filesystem::path& manifest_path,
                              std::string_view product_id, const std::optional<InstalledCopy>& copy, LockState lock) {
  const auto record = records.find(std::string(product_id));
  if (record == records.end()) return;
  // Copied before the comparison overwrites it in place; save_one_version needs the old text to
  // tell whether the file still holds the same version.
  const std::string was = record->second.version;
  if (!compare_recorded_version(records, product_id, copy)) return;

  // Declared outside the branch so that a lock taken there lives until the save below has
  // finished. With Held it stays empty and the caller's lock covers the save.
  std::optional<OperationLock> held;
  if (lock == LockState::NotHeld) {
    auto taken = operation_lock(manifest_path.parent_path());
    if (!taken) {
      log::warn(kLogTarget, "could not save the corrected install record of {}: {}", product_id, taken.error());
      return;
    }
    held.emplace(std::move(*taken));
  }
  if (auto saved = save_one_version(manifest_path, product_id, was, record->second.version); !saved) {
    log::warn(kLogTarget, "could not save the corrected install record of {}: {}", product_id, saved.error());
  }
}

Expected<void, std::string> save_install_record(const std::filesystem::path& manifest_path,
                                                std::string_view product_id, const std::optional<Record>& record,
                                                const LockWait& keep_waiting,
                                                const std::function<void(Manifest&&)>& saved) {
  auto held = operation_lock_waiting(manifest_path.parent_path(), keep_waiting);
  if (!held) return fail(std::move(held.error()));
  Manifest current = load_install_manifest(manifest_path);
  if (record) {
    current.insert_or_assign(std::string(product_id), *record);
  } else {
    current.erase(std::string(product_id));
  }
  if (auto written = save_install_manifest(current, manifest_path); !written) return written;
  // The lock is still held during the callback, so it must not call anything that takes the lock
  // again.
  if (saved) saved(std::move(current));
  return {};
}

LauncherDirs new_reconcile_target(const LauncherDirs& dirs, bool keep_installers, const core::BrandProfile& profile) {
  return LauncherDirs{.data = dirs.data, .cache = dirs.cache, .keep_installers = profile.publishable && keep_installers};
}

}  // namespace qo::native::install
