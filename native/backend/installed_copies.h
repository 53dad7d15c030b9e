// The questions the jobs keep asking about one product: how it is installed,
// which installer the launcher would install for it now, whether that
// installer is already downloaded (whole or in part), and which package kinds
// may be offered for it. Nothing is cached here; every answer is worked out
// afresh on the calling thread and a missing record or file answers none.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/expected.h"
#include "core/brand_profile.h"
#include "core/catalog.h"
#include "core/install_types.h"
#include "core/status.h"
#include "native/backend/shared_state.h"
#include "native/channels/state.h"
#include "native/install/detection.h"
#include "native/install/records.h"

namespace qo::native::backend {

// The installer picked for a product: the asset (file name, address, digest,
// size) and the kind it installs as.
using InstallerChoice = OfferedAsset;

// Where the installer of a product is kept in the download cache, and the
// size it has when complete.
struct KeptInstaller {
  std::filesystem::path path;  // <cache>/"downloads"/<file name>
  std::uint64_t expected_size = 0;
  friend bool operator==(const KeptInstaller&, const KeptInstaller&) = default;
};

// How `product` is installed, from its record in `records`, the system's
// package lists and the outside-install detection; none when nothing is found.
std::optional<install::InstalledCopy> query_installed_copies(
    const core::ProfileProduct& product, const install::Manifest& records,
    std::span<const install::SystemPackage> packages,
    const core::BrandProfile& profile = core::active_brand_profile());

// The same over the product's files looked at before
// (`install::look_for_product_files`).
std::optional<install::InstalledCopy> query_installed_copies(
    const core::ProfileProduct& product, const install::Manifest& records,
    std::span<const install::SystemPackage> packages, const install::ProductFiles& files,
    const core::BrandProfile& profile = core::active_brand_profile());

// Lists the system packages and gives `query_installed_copies` of each of
// `products` against that list, in their order. The products' files are
// looked at by a few workers while the package tools run; the answers are
// those of one call per product. Fails only when a worker broke down (logged
// as an internal error); no partial list is handed back then.
Expected<std::vector<std::optional<install::InstalledCopy>>, std::string> query_installed_copies_of(
    std::span<const core::ProfileProduct> products, const install::Manifest& records,
    const core::BrandProfile& profile = core::active_brand_profile());

// The installer to download for `product` given its channel verdict, or none
// when nothing fits this computer (or `os` is unknown).
std::optional<InstallerChoice> choose_install_candidate(
    const core::ProfileProduct& product, const ChannelVerdict& verdict, std::optional<core::HostOs> os,
    core::HostArch arch, std::span<const core::PackageKind> preferred,
    const std::optional<install::InstalledCopy>& installed, const install::Record* record,
    const core::BrandProfile& profile = core::active_brand_profile());

// The kept installer's path and expected size, or none.
std::optional<KeptInstaller> kept_download_path(const core::ProfileProduct& product, BackendShared& shared,
                                                const std::filesystem::path& cache, std::optional<core::HostOs> os,
                                                core::HostArch arch, std::span<const core::PackageKind> preferred);

// Pushes `PartialDownload` and then `DownloadKept` for the product.
void report_kept_download(const core::ProfileProduct& product, BackendShared& shared,
                          const std::filesystem::path& cache, std::optional<core::HostOs> os, core::HostArch arch,
                          std::span<const core::PackageKind> preferred);

// Records the allowed package kinds of every catalogue product for the
// channel code (verified-channel mode only). The launcher's own entry is not
// recorded: that needs how the running copy is installed.
void record_allowed_package_kinds(BackendShared& shared);

}  // namespace qo::native::backend
