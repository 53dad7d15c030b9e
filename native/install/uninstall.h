// Removing one product. What the staged install put in place (verified-channel
// mode) is removed from its install record, together with its rollback folder
// and its managed-install marker. Anything else is removed from what the
// detection found: a system package or Flatpak through the package tools, a
// per-user AppImage or tarball the launcher placed, and nothing installed
// outside the launcher. A desktop entry that starts another program is never
// deleted. The caller drops the install record afterwards.
#pragma once

#include <filesystem>
#include <span>
#include <string>

#include "base/expected.h"
#include "core/brand_profile.h"
#include "core/catalog.h"
#include "native/install/detection.h"
#include "native/install/dirs.h"
#include "native/install/records.h"
#include "native/net/job_control.h"

namespace qo::native::install {

// Removes the product as `copy` and `record` say it is installed; the mode is
// `profile`'s publishable flag.
Expected<void, std::string> uninstall_app(const core::ProfileProduct& product, const InstalledCopy& copy,
                                          const Record* record, const LauncherDirs& dirs, const JobControl& control,
                                          const ProgressCallback& progress,
                                          const core::BrandProfile& profile = core::active_brand_profile());

// Removes a staged install: its package or its tree and desktop entry, then
// the kept installers and history of its rollback folder (the folder itself
// when nothing else is left in it), then its marker. A failure after the app
// is gone leaves it gone and returns the error.
Expected<void, std::string> remove_installation(const core::ProfileProduct& product, const Record& record,
                                                const LauncherDirs& dirs, const PerUserAppDirs& app_dirs,
                                                const JobControl& control, const ProgressCallback& progress,
                                                const core::BrandProfile& profile = core::active_brand_profile());

// Deletes a plain-mode AppImage at `program`, only one directly in
// ~/Applications or the one the record names, with its desktop entry (when it
// starts that program, or is ours and starts nothing that exists) and the
// menu icon the record lists.
Expected<void, std::string> remove_per_user_app(const core::ProfileProduct& product,
                                                const std::filesystem::path& program, const Record* record,
                                                const core::BrandProfile& profile = core::active_brand_profile());

// The recorded Debian or RPM package as the package tool lists it in
// `packages`, with a name that is safe to hand to the tool.
Expected<InstalledCopy, std::string> recorded_system_package(
    const core::ProfileProduct& product, const Record& record, std::span<const SystemPackage> packages,
    const core::BrandProfile& profile = core::active_brand_profile());

}  // namespace qo::native::install
