// How each catalogue product is installed on this computer, also when the user
// installed it without the launcher: as a Debian, RPM or pacman package, as a
// Flatpak, as an AppImage in one of the usual folders, or as a program found
// by name. Everything here only reads: package tools run captured within a
// time limit, and a tool that is missing, fails or runs too long adds nothing.
// Nothing here fails towards its caller and nothing is logged.
//
// The brand profile argument defaults to the one in force; tests pass their
// own. It decides the set of known products and, through its publishable
// flag, whether names derived from display names count.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/brand_profile.h"
#include "core/catalog.h"
#include "core/install_types.h"
#include "core/qo_version.h"
#include "native/install/records.h"

namespace qo::native::install {

using core::BrandProfile;
using core::ProfileProduct;
using core::Version;

// How one product is installed; the codes are those other parts store and
// compare, so they never change.
enum class CopyKind : std::uint8_t {
  Recorded = 0,          // the launcher's own install record says so
  MacApplication = 1,    // never produced on Linux
  WindowsInstaller = 2,  // never produced on Linux
  DebianPackage = 3,
  RpmPackage = 4,
  PacmanPackage = 5,
  FlatpakApp = 6,
  AppImage = 7,
  SystemBinary = 8,
};

// One installed package as a package tool reported it.
struct SystemPackage {
  std::string name;     // package name, or the Flatpak application id
  std::string version;  // as the tool printed it; may be empty for a Flatpak
  CopyKind kind = CopyKind::DebianPackage;

  friend bool operator==(const SystemPackage&, const SystemPackage&) = default;
};

struct InstalledCopy {
  CopyKind kind = CopyKind::Recorded;
  // The program's path, the AppImage's path, or a Flatpak's application id.
  std::string location = {};
  std::optional<Version> version = {};
  std::optional<std::string> package_name = {};  // for kinds 3 to 6

  friend bool operator==(const InstalledCopy&, const InstalledCopy&) = default;
};

struct FoundAppImage {
  std::filesystem::path path;
  std::optional<Version> version = {};

  friend bool operator==(const FoundAppImage&, const FoundAppImage&) = default;
};

// What the file system shows of one product, whatever the package lists
// say: its AppImages in the usual folders and the first of its programs found
// by name. Looked at on its own so that it can be done while the tools run.
struct ProductFiles {
  std::vector<FoundAppImage> appimages = {};          // newest first
  std::optional<std::filesystem::path> program = {};  // per `find_per_user_program`

  friend bool operator==(const ProductFiles&, const ProductFiles&) = default;
};

inline constexpr std::chrono::seconds kPackageToolTimeLimit{10};
inline constexpr std::chrono::seconds kVersionProbeTimeLimit{5};
inline constexpr std::string_view kPacmanDatabaseFolder = "/var/lib/pacman/local";
inline constexpr std::string_view kFallbackProgramFolder = "/usr/bin";
// The processor architecture this program is built for, as flatpak names it.
inline constexpr std::string_view kFlatpakArch = "x86_64";

// The install pipeline's kind of a copy: a `Recorded` copy takes `record`'s
// kind; none for a Recorded copy without a record and for a pacman package.
std::optional<core::PackageKind> copy_package_kind(const InstalledCopy& copy, const Record* record);

// The output readers of the four package tools and of "flatpak info". Lines
// end at a line feed, one carriage return before it dropped; lines that don't
// fit are skipped. Every entry gets `kind` of its tool.
std::vector<SystemPackage> read_dpkg_query_output(std::string_view output);
std::vector<SystemPackage> read_rpm_output(std::string_view output);
std::vector<SystemPackage> read_pacman_output(std::string_view output);
std::vector<SystemPackage> read_flatpak_list_output(std::string_view output);
std::optional<std::string> read_flatpak_info_version(std::string_view output);

// The installed packages, in the order Debian, RPM, pacman, Flatpak, that
// belong to a product of `profile` (or its launcher entry). pacman runs only
// when its database folder exists; a Flatpak listed without a version is
// asked with "flatpak info" only when it is known.
std::vector<SystemPackage> query_system_packages(const BrandProfile& profile = core::active_brand_profile());

// Whether `name` is one of `package_name_candidates` of `kind` for any
// product of the profile's table or for its launcher entry.
bool is_known_product_package(const BrandProfile& profile, std::string_view name, CopyKind kind);

// The package names (Debian, RPM, pacman) or the application id (Flatpak)
// that belong to `product`; names derived from the display name count only
// under a publishable profile.
std::vector<std::string> package_name_candidates(const ProfileProduct& product, CopyKind kind,
                                                 const BrandProfile& profile = core::active_brand_profile());

// The first package by kind order, then candidate order, then list order.
std::optional<SystemPackage> find_installed_package(const ProfileProduct& product,
                                                    std::span<const SystemPackage> packages,
                                                    std::span<const CopyKind> kinds,
                                                    const BrandProfile& profile = core::active_brand_profile());

// The product's package as an installed copy: a Flatpak at its application
// id, any other at the first program found by name, else "/usr/bin/{id}".
std::optional<InstalledCopy> system_package_install(const ProfileProduct& product,
                                                    std::span<const SystemPackage> packages,
                                                    std::span<const CopyKind> kinds,
                                                    const BrandProfile& profile = core::active_brand_profile());

// The product's AppImages in `appimage_folders` and the first of its
// `product_program_names` that `find_per_user_program` finds.
ProductFiles look_for_product_files(const ProfileProduct& product,
                                    const BrandProfile& profile = core::active_brand_profile());

// The same over files looked at before with `look_for_product_files`.
std::optional<InstalledCopy> system_package_install(const ProfileProduct& product,
                                                    std::span<const SystemPackage> packages,
                                                    std::span<const CopyKind> kinds, const ProductFiles& files,
                                                    const BrandProfile& profile = core::active_brand_profile());

// An AppImage in the usual folders (the newest), else a system package, else
// a program found by name, with the version its "--version" prints.
std::optional<InstalledCopy> detect_unmanaged_install(const ProfileProduct& product,
                                                      std::span<const SystemPackage> packages,
                                                      const BrandProfile& profile = core::active_brand_profile());

// The same over files looked at before; only the "--version" question of a
// program found runs now.
std::optional<InstalledCopy> detect_unmanaged_install(const ProfileProduct& product,
                                                      std::span<const SystemPackage> packages,
                                                      const ProductFiles& files,
                                                      const BrandProfile& profile = core::active_brand_profile());

// The first ordinary file (links followed) named `name` in PATH (an empty
// entry is the working folder), "/usr/bin", "/usr/local/bin" and the home
// folder's ".local/bin". For presence: the "--version" probe runs a found
// program only at an absolute path.
std::optional<std::filesystem::path> find_per_user_program(std::string_view name);

// The home folder's "Applications", "AppImages" and ".local/bin".
std::vector<std::filesystem::path> appimage_folders();

// The product's AppImages in `folders`, newest first (stable; finds without a
// version last).
std::vector<FoundAppImage> list_appimages(const ProfileProduct& product, std::span<const std::filesystem::path> folders);

// One folder entry read as an AppImage of one of `appimage_names`: the bare
// name without a version, or "{name}-{version}-linux-{arch}.AppImage".
std::optional<FoundAppImage> parse_appimage_name(const std::filesystem::path& entry,
                                                 std::span<const std::string> appimage_names);

// The product's AppImages in the home folder's "Applications", newest first.
std::vector<std::filesystem::path> list_placed_appimages(const ProfileProduct& product);

// The names the product's program file may have: its id, its further program
// names and, under a publishable profile, its display name and further
// package names reduced to letters, digits (any script), "-" and "_".
std::vector<std::string> product_program_names(const ProfileProduct& product,
                                               const BrandProfile& profile = core::active_brand_profile());

// None when the change is allowed, else "This product is installed as {}.
// Remove that installation before changing to {}.".
std::optional<std::string> check_kind_change(const std::optional<InstalledCopy>& copy, const Record* record,
                                             core::PackageKind requested);

}  // namespace qo::native::install
