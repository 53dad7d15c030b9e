/*
 * Derives a product's status from its installed and latest release states, and picks the release
 * asset that suits a computer. The choice has two steps: classify_asset_name takes a file name
 * apart by its ending and its dashes, then select_release_asset searches the names that could be
 * read, by kind and platform. The platform texts come from constant tables whose order is the
 * ranking. Results depend on the arguments and these tables alone.
 */
#include "core/status.h"

#include <fmt/format.h>

#include <array>
#include <vector>

namespace qo::core {

namespace {

struct Ending {
  std::string_view suffix;
  PackageKind kind;
};
// Checked in this order; "-portable.zip" must come before any plain ".zip".
constexpr std::array<Ending, 8> kEndings = {{
    {"-portable.zip", PackageKind::PortableZip},
    {".tar.gz", PackageKind::TarGz},
    {".msi", PackageKind::Msi},
    {".dmg", PackageKind::Dmg},
    {".AppImage", PackageKind::AppImage},
    {".deb", PackageKind::Deb},
    {".rpm", PackageKind::Rpm},
    {".flatpak", PackageKind::Flatpak},
}};

// 64-bit Windows also runs 32-bit x86 programs, so that build is the fallback when no x64 one
// exists.
constexpr std::array<std::string_view, 2> kWindowsX64 = {"windows-x64", "windows-x86"};
constexpr std::array<std::string_view, 1> kWindowsX86 = {"windows-x86"};
// Windows on ARM can run x64 and x86 programs by emulation, so the native build ranks first and
// the emulated ones follow.
constexpr std::array<std::string_view, 3> kWindowsArm64 = {"windows-arm64", "windows-x64", "windows-x86"};
// The universal build ranks first. aarch64 and arm64 are two spellings of one processor, so a file
// name may use either.
constexpr std::array<std::string_view, 4> kMacOs = {"macos-universal", "macos-aarch64", "macos-arm64", "macos-x86_64"};
constexpr std::array<std::string_view, 1> kLinuxX64 = {"linux-x86_64"};
constexpr std::array<std::string_view, 1> kLinuxArm64 = {"linux-aarch64"};
constexpr std::array<std::string_view, 1> kLinuxRiscV64 = {"linux-riscv64"};
constexpr std::array<std::string_view, 1> kFreeBsdX64 = {"freebsd-x86_64"};

// The platform texts of asset names that this computer accepts, best first.
std::span<const std::string_view> accepted_platform_texts(HostOs os, HostArch arch) {
  switch (os) {
    case HostOs::Windows:
      switch (arch) {
        case HostArch::X64: return kWindowsX64;
        case HostArch::X86: return kWindowsX86;
        case HostArch::Arm64: return kWindowsArm64;
        // An empty span leaves select_release_asset nothing to match, so no asset is chosen for
        // such a computer.
        case HostArch::RiscV64: return {};
      }
      return {};
    case HostOs::MacOs: return kMacOs;
    case HostOs::Linux:
      switch (arch) {
        case HostArch::X64: return kLinuxX64;
        case HostArch::X86: return {};
        case HostArch::Arm64: return kLinuxArm64;
        case HostArch::RiscV64: return kLinuxRiscV64;
      }
      return {};
    case HostOs::FreeBsd:
      if (arch == HostArch::X64) return kFreeBsdX64;
      return {};
  }
  return {};
}

}  // namespace

ProductStatus derive_app_status(const InstalledState& installed, const LatestReleaseState& latest) {
  if (!installed.installed) {
    switch (latest.kind) {
      case LatestReleaseKind::Unknown: return ProductStatus::Checking;
      case LatestReleaseKind::Unavailable: return ProductStatus::NotAvailableHere;
      case LatestReleaseKind::Upcoming: return ProductStatus::ComingSoon;
      case LatestReleaseKind::Released:
        return latest.installable_here ? ProductStatus::Available : ProductStatus::NotAvailableHere;
    }
    return ProductStatus::Checking;
  }
  // Without a released version on one side and a known installed version on the other there is
  // nothing to compare. Past this test both optionals hold a value, which the dereferences below
  // need.
  if (latest.kind != LatestReleaseKind::Released || !latest.latest_version || !installed.version) {
    return ProductStatus::Installed;
  }
  // The latest version is the first argument. Installed 1.3.0 against latest 1.2.0 is not an
  // update, so an equal or newer installed version counts as UpToDate.
  return is_newer_version(*latest.latest_version, *installed.version) ? ProductStatus::UpdateAvailable
                                                                      : ProductStatus::UpToDate;
}

std::string platform_label(HostOs os, HostArch arch) {
  std::string_view system;
  switch (os) {
    case HostOs::MacOs: return "macOS";
    case HostOs::Windows: system = "Windows"; break;
    case HostOs::Linux: system = "Linux"; break;
    case HostOs::FreeBsd: system = "FreeBSD"; break;
  }
  std::string_view processor;
  switch (arch) {
    case HostArch::X64: processor = "x64"; break;
    case HostArch::X86: processor = "x86"; break;
    case HostArch::Arm64: processor = "ARM64"; break;
    case HostArch::RiscV64: processor = "RISC-V"; break;
  }
  return fmt::format("{} {}", system, processor);
}

std::optional<AssetNameParts> classify_asset_name(std::string_view file_name,
                                                  std::span<const std::string> product_names) {
  std::optional<PackageKind> kind;
  std::string_view stem;
  for (const auto& e : kEndings) {
    // The comparison is case-sensitive and the first match ends the search. A plain ".zip" matches
    // no entry, so such a file is not classified.
    if (file_name.ends_with(e.suffix)) {
      kind = e.kind;
      stem = file_name.substr(0, file_name.size() - e.suffix.size());
      break;
    }
  }
  if (!kind) return std::nullopt;

  for (const auto& name : product_names) {
    // The dash must follow the name at once, so "foo" does not claim "foobar-1.0.0". When the stem
    // is just the name, the inner substr is empty, not out of range, and the name is skipped.
    if (!stem.starts_with(name) || stem.substr(name.size()).substr(0, 1) != "-") continue;
    const std::string_view rest = stem.substr(name.size() + 1);
    // Platform parts are split off from the right, because a version may hold dashes itself:
    // "1.2.0-beta-linux-x86_64" gives the version "1.2.0-beta", the system "linux" and the
    // processor "x86_64".
    const auto last = rest.rfind('-');
    // A dash at position 0 must be caught here: last - 1 would wrap round to npos and rfind would
    // search the whole text again.
    if (last == std::string_view::npos || last == 0) return std::nullopt;
    const auto second = rest.rfind('-', last - 1);
    if (second == std::string_view::npos) return std::nullopt;
    const std::string_view version = rest.substr(0, second);
    const std::string_view os = rest.substr(second + 1, last - second - 1);
    const std::string_view arch = rest.substr(last + 1);
    // parse_version would accept "v1.2.0"; a file name must start with a digit.
    if (version.empty() || version[0] < '0' || version[0] > '9' || !parse_version(version)) continue;
    return AssetNameParts{name, std::string(version), fmt::format("{}-{}", os, arch), *kind};
  }
  return std::nullopt;
}

std::optional<SelectedAsset> select_release_asset(const Release& release, std::span<const std::string> product_names,
                                                  HostOs os, HostArch arch,
                                                  std::span<const PackageKind> preferred_kinds) {
  struct Read {
    const Asset* asset;
    AssetNameParts parts;
  };
  std::vector<Read> kept;
  for (const auto& asset : release.assets) {
    // The loop goes by reference, so the stored address is that of the element in release and not
    // of a passing copy.
    if (auto parts = classify_asset_name(asset.name, product_names)) kept.push_back({&asset, std::move(*parts)});
  }
  if (preferred_kinds.empty() || kept.empty()) return std::nullopt;
  const auto platforms = accepted_platform_texts(os, arch);
  // Kind outranks platform: with Msi preferred to PortableZip on Windows x64, an x86 .msi is
  // chosen before an x64 portable zip.
  for (const auto kind : preferred_kinds) {
    for (const auto platform : platforms) {
      for (const auto& k : kept) {
        if (k.parts.kind == kind && k.parts.platform == platform) return SelectedAsset{k.asset, kind};
      }
    }
  }
  return std::nullopt;
}

}  // namespace qo::core
