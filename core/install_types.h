// The install pipeline's records that the core model fills and reads: the
// package kind and the stored release with its assets. They live low in the
// model so that the release-information conversion, the status rules and the
// install pipeline share one definition.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/qo_version.h"

namespace qo::core {

// Stored and written by its variant name ("Msi" ... "TarGz"). The absence of a
// kind is an empty std::optional<PackageKind>.
enum class PackageKind : std::uint8_t {
  Msi = 0,
  PortableZip = 1,
  Dmg = 2,
  AppImage = 3,
  Deb = 4,
  Rpm = 5,
  Flatpak = 6,
  TarGz = 7,
};

inline constexpr std::array<PackageKind, 8> ALL_PACKAGE_KINDS = {
    PackageKind::Msi, PackageKind::PortableZip, PackageKind::Dmg,     PackageKind::AppImage,
    PackageKind::Deb, PackageKind::Rpm,         PackageKind::Flatpak, PackageKind::TarGz,
};

// The stored name of a kind, exactly as written in stored files (empty for a
// value outside the eight).
std::string_view package_kind_name(PackageKind kind);
// The kind of a stored name (exact, case-sensitive), or nothing.
std::optional<PackageKind> package_kind_from_name(std::string_view name);

struct Asset {
  std::string name;                   // a file name
  std::uint64_t size = 0;             // bytes; 0 when not known
  std::string url;                    // the download address
  std::optional<std::string> sha256;  // 64 lower-case hexadecimal digits

  friend bool operator==(const Asset&, const Asset&) = default;
};

struct Release {
  std::string tag;
  std::optional<Version> version;  // the tag read by parse_version
  std::string name;
  std::optional<std::int64_t> published_at;  // Unix seconds
  std::string html_url;                      // the release page
  std::string notes;
  bool prerelease = false;
  std::vector<Asset> assets;  // in the source's order

  friend bool operator==(const Release&, const Release&) = default;
};

}  // namespace qo::core
