// Which package kinds this computer can install, which of them may be offered
// for one product, and the dry-run switch of the launcher's self-update.
// Nothing is cached: every call looks at the environment, PATH and the fixed
// system paths (under the system root seam) again.
#pragma once

#include <optional>
#include <span>
#include <vector>

#include "core/brand_profile.h"
#include "core/catalog.h"
#include "core/install_types.h"
#include "native/install/detection.h"
#include "native/install/records.h"

namespace qo::native::install {

inline constexpr const char* kDryRunVariable = "QOLAUNCHER_INSTALL_DRY_RUN";
inline constexpr std::string_view kImageBasedMarkerFile = "/run/ostree-booted";

// In this order: inside a Flatpak sandbox `Flatpak` (or `TarGz` without the
// host's flatpak), outside it `AppImage` when the launcher runs as one; `Deb`
// or `Rpm` when pkexec and the distribution's tools are found and the system
// is not image-based; then `Flatpak`, `TarGz` (in a sandbox) and `AppImage`
// when not listed yet.
std::vector<core::PackageKind> supported_package_kinds();

// The kinds that may be offered for a product, in order. Verified-channel
// mode: the installed copy's kind when it has one, else `preferred` as given.
// Plain mode: the installed copy's kind when this system supports it, else
// the supported preferred kinds in preference order followed by the other
// supported kinds. The mode is `profile`'s publishable flag.
std::vector<core::PackageKind> allowed_package_kinds(const std::optional<InstalledCopy>& installed,
                                                     const Record* record,
                                                     std::span<const core::PackageKind> preferred,
                                                     const core::BrandProfile& profile = core::active_brand_profile());

// True when QOLAUNCHER_INSTALL_DRY_RUN is exactly "1", or while the
// companion's dry-run switch is set.
bool install_dry_run();

// The companion's process-wide dry-run switch, false at start-up; the
// companion sets it once before the backend exists.
void set_dry_run_switch(bool on);

}  // namespace qo::native::install
