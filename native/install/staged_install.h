// The staged install of verified-channel mode: every install and update keeps
// a verified copy of its installer in the product's rollback folder, applies
// the artifact, and only then records the new revision in the rollback
// history, the managed-install marker and the automatic-update consent. A
// per-user app is unpacked or copied into a staging folder beside the
// installed tree and exchanged with it in one step, so the product's
// "current" tree is always the old one or the new one, whole; a system
// package goes through the package manager and must then report the version
// the signed manifest promises.
//
// Per-user layout for a product P: <apps>/P/"current" holds the installed
// tree, its program is "current"/<P>.AppImage or the program the unpack found
// (an archive's one top folder is the tree itself, so a folder named for the
// version never enters the path), and <applications>/<app id>.desktop starts
// it. A staging folder <apps>/".install-XXXXXX" lives only while an install
// runs.
//
// Everything runs on the caller's thread under the operation lock, which
// keeps two installs from sharing a rollback folder or a desktop entry.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/expected.h"
#include "core/brand_profile.h"
#include "core/catalog.h"
#include "core/install_types.h"
#include "native/install/detection.h"
#include "native/install/dirs.h"
#include "native/install/records.h"
#include "native/net/job_control.h"

namespace qo::native::install {

// The backend's service that gives a newly installed product its automatic
// update consent, keeping a choice the user already stored: (data folder,
// product id), nothing or an error text.
using ConsentRecorder =
    std::function<Expected<void, std::string>(const std::filesystem::path& data, std::string_view product_id)>;

// Installs `artifact` (the downloaded file of `asset`) as the product's new
// revision and returns its record; "installed.json" is the caller's. Refuses
// before anything changes for an unsafe id, a change of package kind, a file
// that is not exactly the asset, an app that is open (not for a self
// replacement) or a per-user folder reached through a link. Marker and consent
// failures are logged and the install still succeeds; a failure to record the
// history fails it although the new version is in place.
Expected<Record, std::string> stage_install(const ProfileProduct& product, const Release& release, const Asset& asset,
                                            PackageKind kind, const std::filesystem::path& artifact,
                                            const std::optional<InstalledCopy>& installed, const Record* record,
                                            const LauncherDirs& dirs, const PerUserAppDirs& app_dirs,
                                            const JobControl& control, const ProgressCallback& progress,
                                            bool self_replacement, const ConsentRecorder& ensure_consent,
                                            const BrandProfile& profile = core::active_brand_profile());

// `stage_install` of the launcher itself, without an installed copy or record;
// "Only the running launcher can use deferred self replacement" for any other
// product.
Expected<Record, std::string> install_self_replacement(const ProfileProduct& product, const Release& release,
                                                       const Asset& asset, PackageKind kind,
                                                       const std::filesystem::path& artifact, const LauncherDirs& dirs,
                                                       const PerUserAppDirs& app_dirs, const JobControl& control,
                                                       const ProgressCallback& progress,
                                                       const ConsentRecorder& ensure_consent,
                                                       const BrandProfile& profile = core::active_brand_profile());

// Called with the record a per-user install will return and its new tree
// once the tree is staged and before it takes the installed tree's place; a
// failure stops the install there.
using BeforeTreeCommit =
    std::function<Expected<void, std::string>(const Record& next, const std::filesystem::path& tree)>;

// Puts `artifact` in place and returns the record of what is installed: a
// Debian or RPM package through the package manager, a per-user AppImage or
// tarball through a staging folder exchanged with the installed tree. A failed
// commit puts the earlier tree back; other kinds give "{} isn't supported on
// this system".
Expected<Record, std::string> apply_artifact(const ProfileProduct& product, const Release& release, const Asset& asset,
                                             PackageKind kind, const std::filesystem::path& artifact,
                                             const PerUserAppDirs& app_dirs, const JobControl& control,
                                             const ProgressCallback& progress,
                                             const BeforeTreeCommit& before_commit = {},
                                             const BrandProfile& profile = core::active_brand_profile());

// The hook that names `revision` (its record filled in by the hook) in the
// product's intent before the tree is exchanged (revision_intent.h).
BeforeTreeCommit name_revision_before_commit(std::string_view product_id, const std::filesystem::path& data,
                                             SavedArtifact revision, bool rollback);

// The history after a successful staged install: the new revision becomes
// `current`, the old `current` becomes `previous` unless it is the same
// artifact, and kept installers of neither are deleted from the rollback
// folder ("history.json" and names that are not a digest and an extension
// stay).
Expected<void, std::string> record_installed_artifact(std::string_view product_id, const std::filesystem::path& data,
                                                      const Release& release, const Asset& asset, PackageKind kind,
                                                      const Record& record);

// Nothing when `path` lies strictly inside `folder` (both absolute, compared
// component by component), holds no ".." and no existing part of it, from
// itself up to the root, is a symbolic link; else "Installation is outside the
// managed product folder", "Unsafe installation path" or "Installation paths
// must not contain links".
Expected<void, std::string> path_within(const std::filesystem::path& folder, const std::filesystem::path& path);

// Creates <folder>/".install-XXXXXX" (0700), a new name each time; "too many
// temporary files exist" when no free name is found.
Expected<std::filesystem::path, std::string> create_staging_folder(const std::filesystem::path& folder);

}  // namespace qo::native::install
