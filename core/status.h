// The status rules the window, the backend and the install pipeline share: a
// product's catalogue status, the reading of a release asset's file name, the
// choice of the asset that suits the computer, and the platform label.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/install_types.h"
#include "core/qo_version.h"

namespace qo::core {

enum class ProductStatus : std::uint8_t {
  Checking = 0,          // nothing known yet about the latest release
  Available = 1,         // not installed; this computer can install a release
  UpToDate = 2,          // installed; the latest release is not newer
  UpdateAvailable = 3,   // installed; the latest release is newer
  Installed = 4,         // installed; no comparison possible
  NotAvailableHere = 5,  // not installed; nothing installable on this computer
  ComingSoon = 6,        // not installed; no release yet
};

enum class LatestReleaseKind : std::uint8_t {
  Unknown = 0,      // nothing known yet
  Unavailable = 1,  // no release is offered
  Upcoming = 2,     // announced but not released
  Released = 3,     // a release exists
};

// What the caller knows of a product's latest release. The flag and the
// version mean something only for Released.
struct LatestReleaseState {
  LatestReleaseKind kind = LatestReleaseKind::Unknown;
  bool installable_here = false;
  std::optional<Version> latest_version;  // absent when unknown or unparsable
};

// Whether the product is installed, and as which version (absent when the
// stored version text did not parse).
struct InstalledState {
  bool installed = false;
  std::optional<Version> version;

  static InstalledState not_installed() { return {}; }
  static InstalledState installed_as(std::optional<Version> v) { return {true, std::move(v)}; }
};

enum class HostOs : std::uint8_t { Windows = 0, MacOs = 1, Linux = 2, FreeBsd = 3 };
// Not the processor order of the computer's description.
enum class HostArch : std::uint8_t { X64 = 0, X86 = 1, Arm64 = 2, RiscV64 = 3 };

// An asset file name read as product-version-os-arch.kind.
struct AssetNameParts {
  std::string product_name;  // the caller's name that matched
  std::string version;       // as written in the file name
  std::string platform;      // "{os}-{arch}"
  PackageKind kind;

  friend bool operator==(const AssetNameParts&, const AssetNameParts&) = default;
};

// The chosen asset points into the release it was chosen from.
struct SelectedAsset {
  const Asset* asset;
  PackageKind kind;
};

ProductStatus derive_app_status(const InstalledState& installed, const LatestReleaseState& latest);

// "macOS" for MacOs; otherwise "{system} {processor}", e.g. "Linux x64".
std::string platform_label(HostOs os, HostArch arch);

// Reads `file_name` against the product names in order of preference; none
// when the ending names no kind, or no name leads to a version that reads.
std::optional<AssetNameParts> classify_asset_name(std::string_view file_name,
                                                  std::span<const std::string> product_names);

// The first asset by preferred kind, then by the computer's accepted platform
// texts, then by asset order. The result refers into `release`, which must
// outlive it (a temporary release is refused at compile time).
std::optional<SelectedAsset> select_release_asset(const Release& release, std::span<const std::string> product_names,
                                                  HostOs os, HostArch arch,
                                                  std::span<const PackageKind> preferred_kinds);
std::optional<SelectedAsset> select_release_asset(const Release&& release, std::span<const std::string>, HostOs,
                                                  HostArch, std::span<const PackageKind>) = delete;

}  // namespace qo::core
