// Rollback to the revision before the installed one: every staged install
// keeps the installers of the installed revision and of the one before it and
// names them in the product's "history.json" as `current` and `previous`.
// A rollback reinstalls `previous` from its kept installer and swaps the two,
// so a second rollback returns to the version rolled back from.
//
// Before its tree is exchanged a rollback names the revision it restores in
// the product's intent (revision_intent.h); the record is saved by the caller
// only after the rollback returns. A rollback killed in between is settled by
// the next holder of the operation lock, and a rollback run again in that
// hold finishes it rather than swapping back.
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

// Whether the history names a `previous` whose kept installer is a regular
// file (links followed; its content is not read). Any failure reads as no.
bool rollback_available(const core::ProfileProduct& product, const LauncherDirs& dirs);

// `restore_previous_revision` with the per-user app folders of this user.
Expected<Record, std::string> rollback_app(const core::ProfileProduct& product, const LauncherDirs& dirs,
                                           const JobControl& control, const ProgressCallback& progress,
                                           const core::BrandProfile& profile = core::active_brand_profile());

// Reinstalls `previous` once its kept installer still verifies and the app
// is closed, swaps `current` and `previous` and refreshes the marker; the new
// record is the caller's to save. When the intent is that of a rollback to
// `current` settled under this hold of the lock, the last rollback ended
// before its record was saved: `current`'s record is returned and nothing is
// reinstalled.
// No kept installer is deleted and no consent is recorded. When the history
// cannot be written after the reinstall, the earlier revision is in place and
// the error is returned.
Expected<Record, std::string> restore_previous_revision(const core::ProfileProduct& product, const LauncherDirs& dirs,
                                                        const PerUserAppDirs& app_dirs, const JobControl& control,
                                                        const ProgressCallback& progress,
                                                        const core::BrandProfile& profile = core::active_brand_profile());

}  // namespace qo::native::install
