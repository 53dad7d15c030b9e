// Rollback to the revision before the installed one: every staged install
// keeps the installers of the installed revision and of the one before it and
// names them in the product's "history.json" as `current` and `previous`.
// A rollback reinstalls `previous` from its kept installer and swaps the two,
// so a second rollback returns to the version rolled back from.
//
// Before it changes anything a rollback names the revision it restores in the
// rollback folder's intent file. The record is saved by the caller only after
// the rollback returns, so a rollback killed in between leaves a history that
// is swapped and a record that is not; the next rollback reads the intent and
// finishes that one rather than swapping back.
#pragma once

#include <string>
#include <string_view>

#include "base/expected.h"
#include "core/brand_profile.h"
#include "core/catalog.h"
#include "native/install/dirs.h"
#include "native/install/records.h"
#include "native/net/job_control.h"

namespace qo::native::install {

// The intent file in the product's rollback folder: the lower-case SHA-256 of
// the kept installer a rollback restores, and nothing else.
inline constexpr std::string_view kRollbackIntentName = "rollback-intent";

// Whether the history names a `previous` whose kept installer is a regular
// file (links followed; its content is not read). Any failure reads as no.
bool rollback_available(const core::ProfileProduct& product, const LauncherDirs& dirs);

// `restore_previous_revision` with the per-user app folders of this user.
Expected<Record, std::string> rollback_app(const core::ProfileProduct& product, const LauncherDirs& dirs,
                                           const JobControl& control, const ProgressCallback& progress,
                                           const core::BrandProfile& profile = core::active_brand_profile());

// Reinstalls `previous` once its kept installer still verifies and the app
// is closed, swaps `current` and `previous` and refreshes the marker; the new
// record is the caller's to save. When the intent names `current` and
// "installed.json" of `dirs.data` still holds the record of `previous`, the
// last rollback ended before its record was saved: that one is finished (the
// marker refreshed, `current`'s record returned) and nothing is reinstalled.
// No kept installer is deleted and no consent is recorded. When the history
// cannot be written after the reinstall, the earlier revision is in place and
// the error is returned.
Expected<Record, std::string> restore_previous_revision(const core::ProfileProduct& product, const LauncherDirs& dirs,
                                                        const PerUserAppDirs& app_dirs, const JobControl& control,
                                                        const ProgressCallback& progress,
                                                        const core::BrandProfile& profile = core::active_brand_profile());

}  // namespace qo::native::install
