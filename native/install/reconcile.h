// Correcting the version the install records hold for an app that changed
// behind the launcher's back (it updated itself, say), from the copy the
// detection found. Only copies the launcher itself installed are corrected.
// Both programs save "installed.json", so a correction is saved under the
// operation lock as a change of one record of the file as it is then.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/brand_profile.h"
#include "core/catalog.h"
#include "native/install/detection.h"
#include "native/install/dirs.h"
#include "native/install/operation_lock.h"
#include "native/install/records.h"

namespace qo::native::install {

// Whether the caller holds the operation lock already; it is not re-entrant.
enum class LockState { NotHeld, Held };

// Corrects the record of `product_id` in `records` from a `Recorded` copy
// that carries a version other than the recorded one (an unreadable recorded
// text counts as other); true when it did.
bool compare_recorded_version(Manifest& records, std::string_view product_id, const std::optional<InstalledCopy>& copy);

// Corrects as above and saves: under the operation lock (taken without
// waiting unless `lock` says it is held), the file at `manifest_path` is
// read again and only this product's version changes in it. A busy lock or a
// failed save is logged and the correction stays in `records`, for the next
// save to write.
void reconcile_install_record(Manifest& records, const std::filesystem::path& manifest_path,
                              std::string_view product_id, const std::optional<InstalledCopy>& copy,
                              LockState lock = LockState::NotHeld);

// Sets the record of `product_id` to `record` (removes it for none) in the
// file at `manifest_path` as it is then, under the operation lock of its
// folder, waiting for the lock while `keep_waiting` says so: records the other
// program saved meanwhile stay. `saved` receives the records with the change,
// under the lock, once they are saved. Fails with the lock's or the save's
// error, and the file is then unchanged.
Expected<void, std::string> save_install_record(const std::filesystem::path& manifest_path,
                                                std::string_view product_id, const std::optional<Record>& record,
                                                const LockWait& keep_waiting,
                                                const std::function<void(Manifest&& saved)>& saved = {});

// The folders a job hands the install pipeline: `dirs`' data and cache, and
// `keep_installers` only under a publishable profile.
LauncherDirs new_reconcile_target(const LauncherDirs& dirs, bool keep_installers,
                                  const core::BrandProfile& profile = core::active_brand_profile());

}  // namespace qo::native::install
