/*
 * Probes the environment, PATH and a few system files to build an ordered list of package kinds
 * without repeats, then narrows that list for one product. The order carries meaning, since
 * earlier kinds rank higher. The narrowing step runs the probes only for a profile that is not
 * publishable. Separately, an atomic flag and an environment variable together decide whether an
 * install is a dry run.
 */
#include "native/install/package_kinds.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <string_view>

#include "core/text_readers.h"
#include "native/install/process.h"
#include "native/install/system_root.h"
#include "qorvel-machine/probe_seams.h"

namespace qo::native::install {
namespace {

using core::PackageKind;

constexpr std::size_t kOsReleaseLimit = 65'536;

std::atomic<bool> dry_run_switch{false};

bool found(std::string_view name) { return find_in_path(name).has_value(); }

// The distribution's package kind from its os-release identifiers: the ID
// first, then each ID_LIKE word in order.
std::optional<PackageKind> distribution_package_kind() {
  const machine::SystemRoot root(system_path("/"));
  auto text = root.read("/etc/os-release", kOsReleaseLimit);
  // Tried only when the first file could not be read; a readable file with unknown identifiers
  // does not lead here.
  if (!text) text = root.read("/usr/lib/os-release", kOsReleaseLimit);
  if (!text) return std::nullopt;
  const core::OsReleaseIds ids = core::read_os_release_ids(*text);
  if (auto kind = core::package_kind_for_distro(ids.id)) return kind;
  for (const auto& like : ids.id_like) {
    if (auto kind = core::package_kind_for_distro(like)) return kind;
  }
  return std::nullopt;
}

bool contains(std::span<const PackageKind> kinds, PackageKind kind) {
  return std::find(kinds.begin(), kinds.end(), kind) != kinds.end();
}

}  // namespace

std::vector<PackageKind> supported_package_kinds() {
  std::vector<PackageKind> kinds;
  // A kind keeps the place where it was first added, so the later unconditional adds change
  // nothing for kinds already listed. In a sandbox with the host's flatpak but no pkexec, the
  // result is Flatpak, TarGz, AppImage.
  const auto add = [&](PackageKind kind) {
    if (!contains(kinds, kind)) kinds.push_back(kind);
  };
  // Inside a sandbox the host's flatpak answers within seconds at most; ask once.
  std::optional<bool> flatpak;
  const auto has_flatpak = [&] {
    if (!flatpak) flatpak = flatpak_available();
    return *flatpak;
  };

  const bool sandbox = in_flatpak_sandbox();
  if (sandbox) {
    add(has_flatpak() ? PackageKind::Flatpak : PackageKind::TarGz);
  } else if (std::getenv(kAppImageMarkerVariable) != nullptr) {
    add(PackageKind::AppImage);
  }
  struct stat st {};
  // Uses lstat so that a marker that is a dangling link still counts; any lstat failure means not
  // image-based.
  const bool image_based = ::lstat(system_path(kImageBasedMarkerFile).c_str(), &st) == 0;
  if (found("pkexec") && !image_based) {
    const auto distribution = distribution_package_kind();
    // An unknown distribution leaves the optional empty, which equals neither kind, so nothing is
    // added.
    if (distribution == PackageKind::Deb && found("apt-get") && found("dpkg")) add(PackageKind::Deb);
    if (distribution == PackageKind::Rpm && found("rpm")) add(PackageKind::Rpm);
  }
  if (has_flatpak()) add(PackageKind::Flatpak);
  if (sandbox) add(PackageKind::TarGz);
  // Added unconditionally, so the list is never empty.
  add(PackageKind::AppImage);
  return kinds;
}

std::vector<PackageKind> allowed_package_kinds(const std::optional<InstalledCopy>& installed, const Record* record,
                                               std::span<const PackageKind> preferred,
                                               const core::BrandProfile& profile) {
  const std::optional<PackageKind> installed_kind =
      installed ? copy_package_kind(*installed, record) : std::optional<PackageKind>();
  if (profile.publishable) {
    if (installed_kind) return {*installed_kind};
    return {preferred.begin(), preferred.end()};
  }
  const std::vector<PackageKind> supported = supported_package_kinds();
  // An installed kind that this system does not support is passed over, and the general list below
  // is built instead.
  if (installed_kind && contains(supported, *installed_kind)) return {*installed_kind};
  std::vector<PackageKind> kinds;
  // With supported Deb, Flatpak, AppImage and preferred AppImage, Rpm, this loop keeps AppImage
  // and drops Rpm; the next one appends Deb and Flatpak.
  for (const PackageKind kind : preferred) {
    if (contains(supported, kind)) kinds.push_back(kind);
  }
  for (const PackageKind kind : supported) {
    if (!contains(kinds, kind)) kinds.push_back(kind);
  }
  return kinds;
}

bool install_dry_run() {
  // Either source is enough: clearing the switch does not override the variable.
  if (dry_run_switch.load()) return true;
  const char* value = std::getenv(kDryRunVariable);
  return value != nullptr && std::string_view(value) == "1";
}

void set_dry_run_switch(bool on) { dry_run_switch.store(on); }

}  // namespace qo::native::install
