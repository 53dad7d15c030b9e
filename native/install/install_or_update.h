// Installing or updating one app: the step the install job runs under the
// operation lock. In verified-channel mode the signed download channel
// authorises the artifact before and after its download and the staged
// install puts it in place with rollback; in plain mode the download goes
// straight to the installer of its kind. Also where an install goes and the
// notice for apps installed outside the launcher.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "base/expected.h"
#include "core/brand_profile.h"
#include "core/catalog.h"
#include "core/install_types.h"
#include "native/channels/state.h"
#include "native/install/detection.h"
#include "native/install/installer_download.h"
#include "native/install/records.h"
#include "native/install/staged_install.h"

namespace qo::native::install {

// What an install asks the signed download channel: its verdict on the
// product, its check of an artifact for an install folder before the
// download, and its check of the downloaded file. Each check gives nothing or
// a refusal text.
struct ChannelChecks {
  std::function<ChannelVerdict(const core::ProfileProduct& product)> authorize;
  std::function<std::optional<std::string>(const core::Asset& asset, const std::filesystem::path& install_folder)>
      select_artifact;
  std::function<std::optional<std::string>(const core::Asset& asset, const std::filesystem::path& file)>
      check_download;
};

// The channel layer's own answers.
ChannelChecks channel_checks();

// Success holds the record to keep, or none for a system package or Flatpak
// installed in plain mode, whose package manager is the record.
using InstallOutcome = Expected<std::optional<Record>, std::string>;

// Installs `asset` of `release` as `kind`, updating what `installed` and
// `record` describe. Refusals before the download change nothing but a kept
// download that fails its check, which is deleted. "paused" and "cancelled"
// of the download come back unchanged; "cancelled" of the installer becomes
// "install cancelled" (the vault product's staged install keeps it).
// "installed.json" is the caller's. The mode is `profile`'s publishable flag.
InstallOutcome install_or_update(const core::ProfileProduct& product, const core::Release& release,
                                 const core::Asset& asset, core::PackageKind kind,
                                 const std::optional<InstalledCopy>& installed, const Record* record,
                                 const InstallContext& context, const ConsentRecorder& ensure_consent,
                                 const ChannelChecks& channel = channel_checks(),
                                 const core::BrandProfile& profile = core::active_brand_profile());

// The folder an install of `kind` goes to: the installed copy's location, else
// the kind's place (per-user apps under the XDG data folder, system packages
// "/usr", others under `data`). "Unsafe product identifier" for an id that may
// not join a path.
Expected<std::filesystem::path, std::string> install_location(const core::ProfileProduct& product,
                                                              core::PackageKind kind,
                                                              const std::optional<InstalledCopy>& installed,
                                                              const std::filesystem::path& data);

// The refusal for a copy installed outside the launcher (from the AUR, or a
// program found by name), or none for other copies and, in verified-channel
// mode, for the vault product.
std::optional<std::string> outside_install_notice(const core::ProfileProduct& product, const InstalledCopy& copy,
                                                  const core::BrandProfile& profile = core::active_brand_profile());

}  // namespace qo::native::install
