/*
 * Removes an installed product, either from its record or from a copy found on the machine.
 * uninstall_app() chooses: a publishable profile with a record goes to remove_installation(),
 * which also clears the rollback folder and the marker, while other copies are handled by their
 * kind. In both routes the check for a running app comes before files are deleted. Per-user
 * removals compare paths first and leave alone menu entries that start some other program. Steps
 * run in a fixed order, and the marker goes last, so an earlier failure leaves it in place.
 */
#include "native/install/uninstall.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "base/stored_file.h"
#include "core/qo_version.h"
#include "native/install/appimage.h"
#include "native/install/desktop_entry.h"
#include "native/install/history.h"
#include "native/install/marker.h"
#include "native/install/open_app.h"
#include "native/install/operation_steps.h"
#include "native/install/revision_intent.h"
#include "native/install/staged_install.h"
#include "native/install/system_error.h"
#include "native/install/system_installer.h"
#include "native/install/tarball.h"
#include "native/install/temp_files.h"

namespace qo::native::install {
namespace {

namespace fs = std::filesystem;
using core::PackageKind;

constexpr std::string_view kHistoryFileName = "history.json";
constexpr std::string_view kAppImageFolder = "Applications";

std::string running_text(std::string_view name) { return fmt::format("{} is running. Quit it, then try again.", name); }

// Looks at the name itself, so a dangling link counts as existing. Any lstat failure, such as a
// parent that cannot be searched, counts as absent.
bool exists_unfollowed(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// Follows links, so a link whose target is gone counts as missing.
bool exists_followed(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// A link to a regular file doesn't pass, so callers that delete only after this check leave links
// where they are.
bool is_regular_unfollowed(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool is_regular_followed(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

Expected<void, std::string> create_when_missing(const fs::path& folder) {
  // Whatever already has this name is accepted, even a file or a dangling link; only a free name
  // leads to a new folder.
  if (exists_unfollowed(folder)) return {};
  return create_dir_checked(folder, folder);
}

// The product folder goes in one rename into a staging folder before it is
// deleted, so an interrupted removal never leaves a part of the tree at its
// place. Where that cannot be done, it is deleted where it is.
Expected<void, std::string> remove_product_folder(const core::ProfileProduct& product, const fs::path& apps,
                                                  const fs::path& folder) {
  // A folder that is already gone counts as success, so the steps after it still run.
  if (!exists_unfollowed(folder)) return {};
  fs::path doomed = folder;
  if (auto staging = create_staging_folder(apps)) {
    const fs::path aside = *staging / "removed";
    if (::rename(folder.c_str(), aside.c_str()) == 0) {
      // From here on the staging folder is deleted with the tree inside it, so one call clears
      // both. If the rename failed, the empty staging folder is dropped and `doomed` still names
      // the original place.
      doomed = *staging;
      reach_step("app folder moved aside");
    } else {
      ::rmdir(staging->c_str());
    }
  }
  std::error_code ec;
  // remove_all() deletes links themselves and doesn't follow them, so a link inside the tree
  // cannot extend the deletion beyond it. If it fails after the rename, the remains lie in the
  // staging folder and the product's own place is already free.
  fs::remove_all(doomed, ec);
  if (ec) return fail(removal_error_text(product.name, ec));
  reach_step("app folder removed");
  return {};
}

// Removes the menu entry first and the tree second, so a failed unlink of the entry leaves the
// program intact.
Expected<void, std::string> remove_per_user_install(const core::ProfileProduct& product, const Record& record,
                                                    const PerUserAppDirs& app_dirs, const core::BrandProfile& profile) {
  const fs::path folder = app_dirs.apps / std::string(product.id);
  if (auto made = create_when_missing(app_dirs.apps); !made) return made;
  // The recorded path must lie inside this product's folder before anything is deleted. The whole
  // folder goes later, not just the recorded program, so a record pointing elsewhere must stop
  // here.
  if (auto inside = path_within(folder, record.path); !inside) return inside;
  auto entry_name = desktop_entry_file_name(product, profile);
  if (!entry_name) return fail(std::move(entry_name.error()));
  const fs::path entry = app_dirs.applications / *entry_name;
  if (auto made = create_when_missing(app_dirs.applications); !made) return made;
  // An entry that is missing, unreadable or over the size limit is passed over and doesn't stop
  // the removal.
  if (auto text = files::read_file_limited(entry, kDesktopEntryReadLimit)) {
    const auto program = desktop_entry_program(*text);
    // The entry goes only if it starts the recorded program. One that was rewritten to start
    // /opt/studio/studio stays, although it has the product's file name.
    if (program && same_path(fs::path(*program), record.path)) {
      if (::unlink(entry.c_str()) != 0) return fail(system_error_text(errno));
      reach_step("desktop entry removed");
    }
  }
  return remove_product_folder(product, app_dirs.apps, folder);
}

// Deletes the kept installers the history names and the history itself; the
// folder goes only when nothing else is left in it.
Expected<void, std::string> clear_rollback_folder(std::string_view product_id, const fs::path& data) {
  auto history = read_rollback_history(product_id, data);
  if (!history) return fail(std::move(history.error()));
  // Either revision may be absent. The installers are deleted before the history that names them,
  // so after a failure the history can still tell what is left.
  for (const auto* saved : {&history->current, &history->previous}) {
    if (!*saved) continue;
    auto kept = saved_artifact_path(product_id, data, (*saved)->asset);
    if (!kept) return fail(std::move(kept.error()));
    // An installer that is already gone, or replaced by a link or folder, is skipped and is no
    // error.
    if (!is_regular_unfollowed(*kept)) continue;
    if (::unlink(kept->c_str()) != 0) return fail(system_error_text(errno));
    reach_step("kept installer removed");
  }
  auto folder = rollback_dir(product_id, data);
  if (!folder) return fail(std::move(folder.error()));
  const fs::path document = *folder / kHistoryFileName;
  if (is_regular_followed(document)) {
    if (::unlink(document.c_str()) != 0) return fail(system_error_text(errno));
    reach_step("history removed");
  }
  // An intent settled under this hold of the lock goes with the folder.
  const fs::path intent = *folder / kRevisionIntentName;
  if (is_regular_unfollowed(intent) && ::unlink(intent.c_str()) != 0) return fail(system_error_text(errno));
  ::rmdir(folder->c_str());
  // Reported as success even if the rmdir failed, which it does as long as a foreign file remains
  // in the folder.
  return {};
}

// Whether `program` lies directly in the home folder's "Applications".
bool in_placed_appimage_folder(const fs::path& program) {
  const auto home = user_home_dir();
  // Only the direct parent counts: Applications/a.AppImage in the home folder matches,
  // Applications/sub/a.AppImage does not. Without a known home folder the answer is no.
  return home && same_path(program.parent_path(), *home / kAppImageFolder);
}

}  // namespace

Expected<void, std::string> uninstall_app(const core::ProfileProduct& product, const InstalledCopy& copy,
                                          const Record* record, const LauncherDirs& dirs, const JobControl& control,
                                          const ProgressCallback& progress, const core::BrandProfile& profile) {
  // The vault is caught here even without a record, so that it gets its own refusal and does not
  // fall through to the kinds below. With publishable off, a record alone doesn't lead to
  // remove_installation().
  if (profile.publishable && (record != nullptr || product.id == kVaultProductId)) {
    if (record == nullptr) return fail(std::string("Qorvel Vault is not installed on this platform"));
    auto app_dirs = per_user_app_dirs();
    if (!app_dirs) return fail(std::move(app_dirs.error()));
    return remove_installation(product, *record, dirs, *app_dirs, control, progress, profile);
  }
  // Settles the kinds that need no check for a running program at this point. The others break out
  // and share the check below before they are told apart again.
  switch (copy.kind) {
    case CopyKind::SystemBinary:
      return fail(fmt::format("{} was installed outside the launcher. Update or remove it the way it was installed.",
                              product.name));
    case CopyKind::DebianPackage:
    case CopyKind::RpmPackage:
    case CopyKind::PacmanPackage:
    case CopyKind::FlatpakApp:
      return remove_system_package(product.id, copy, control, progress, profile);
    case CopyKind::Recorded:
    case CopyKind::MacApplication:
    case CopyKind::WindowsInstaller:
    case CopyKind::AppImage:
      break;
  }
  if (is_app_running(copy.location)) return fail(running_text(product.name));
  switch (copy.kind) {
    case CopyKind::Recorded:
      // Only the record tells an unpacked tree from a single AppImage. Without one, or with
      // another kind, the copy is treated as an AppImage and must pass those checks.
      if (record != nullptr && record->kind == PackageKind::TarGz) return remove_per_user_tree(product, dirs.data);
      return remove_per_user_app(product, copy.location, record, profile);
    case CopyKind::AppImage:
      return remove_per_user_app(product, copy.location, record, profile);
    case CopyKind::MacApplication:
      return fail(std::string("Applications folder can't be removed from here"));
    default:
      return fail(std::string("Windows Installer can't be removed from here"));
  }
}

Expected<void, std::string> remove_installation(const core::ProfileProduct& product, const Record& record,
                                                const LauncherDirs& dirs, const PerUserAppDirs& app_dirs,
                                                const JobControl& control, const ProgressCallback& progress,
                                                const core::BrandProfile& profile) {
  // The id becomes a folder name under the app and data folders, so it is checked before any path
  // is built from it.
  if (auto checked = check_product_id(product.id); !checked) return checked;
  if (is_app_running(record.path)) return fail(app_open_refusal(product, GuardedAction::Remove));
  // Sent before the kind is examined, so a caller may see Removing and still get a refusal. An
  // empty callback is allowed.
  if (progress) progress(Removing{});
  switch (record.kind) {
    case PackageKind::Deb:
    case PackageKind::Rpm: {
      // The packages are queried afresh, because the name to remove comes from this list and not
      // from the record.
      const std::vector<SystemPackage> packages = query_system_packages(profile);
      auto copy = recorded_system_package(product, record, packages, profile);
      if (!copy) return fail(std::move(copy.error()));
      if (auto removed = remove_system_package(product.id, *copy, control, progress, profile); !removed) {
        return removed;
      }
      reach_step("system package removed");
      break;
    }
    case PackageKind::AppImage:
    case PackageKind::TarGz:
      if (auto removed = remove_per_user_install(product, record, app_dirs, profile); !removed) return removed;
      break;
    default:
      return fail(std::string("This package cannot be removed on this platform"));
  }
  // Reached only when the app itself is gone. If clearing fails, the function returns before the
  // marker is touched.
  if (auto cleared = clear_rollback_folder(product.id, dirs.data); !cleared) return cleared;
  if (auto unmarked = remove_managed_marker(dirs.data, product.id); !unmarked) return unmarked;
  reach_step("marker removed");
  return {};
}

// Deletes one AppImage, then tidies its menu entry and icon. Only the checks and the deletion of
// the program can fail the call; problems with the entry or icon are ignored, as the app is gone
// by then.
Expected<void, std::string> remove_per_user_app(const core::ProfileProduct& product, const fs::path& program,
                                                const Record* record, const core::BrandProfile& profile) {
  // Links are followed, so a link to a regular file passes. The unlink below then removes the link
  // and leaves its target.
  if (!is_regular_followed(program) || !has_appimage_name(program)) {
    return fail(fmt::format("{} isn't an AppImage, so it was left alone", program.string()));
  }
  // Either the folder or the record has to vouch for the file: one in Downloads goes only if the
  // record names exactly that path.
  if (!in_placed_appimage_folder(program) && !(record != nullptr && same_path(program, record->path))) {
    return fail(fmt::format("{} wasn't installed by the launcher. Remove it the way it was added.", program.string()));
  }
  if (::unlink(program.c_str()) != 0) {
    return fail(fmt::format("couldn't remove {} ({})", program.string(), system_error_text(errno)));
  }
  const auto base = user_data_home();
  if (!base) return {};
  if (auto entry = desktop_entry_path(*base, product, profile)) {
    if (auto text = files::read_file_limited(*entry, kDesktopEntryReadLimit)) {
      const auto started = desktop_entry_program(*text);
      const bool starts_it = started && same_path(fs::path(*started), program);
      // Evaluated after the program was deleted, so an entry that reached it through a link now
      // counts as stale too. The entry must also be recognised as the launcher's own; a foreign
      // entry with a missing program stays.
      const bool ours_and_stale =
          desktop_entry_is_ours(*text, profile) && (!started || !exists_followed(fs::path(*started)));
      if (starts_it || ours_and_stale) ::unlink(entry->c_str());
    }
  }
  // The icon is deleted only when the record lists it. Without a record nothing shows that the
  // file at this path was placed with the app.
  if (auto icon = menu_icon_path(*base, product, profile); icon && record != nullptr) {
    for (const auto& file : record->files) {
      if (same_path(file, *icon)) {
        ::unlink(icon->c_str());
        break;
      }
    }
  }
  return {};
}

Expected<InstalledCopy, std::string> recorded_system_package(const core::ProfileProduct& product,
                                                             const Record& record,
                                                             std::span<const SystemPackage> packages,
                                                             const core::BrandProfile& profile) {
  if (record.kind != PackageKind::Deb && record.kind != PackageKind::Rpm) {
    return fail(std::string("The installation is not a Debian or RPM package"));
  }
  const CopyKind kind = record.kind == PackageKind::Deb ? CopyKind::DebianPackage : CopyKind::RpmPackage;
  // Searches only the recorded kind, so a Debian package of the same name doesn't satisfy an RPM
  // record. The span views the local `kind`, which is a list of one.
  const auto package = find_installed_package(product, packages, std::span(&kind, 1), profile);
  if (!package) return fail(std::string("The installed system package was not found; refresh before removal"));
  InstalledCopy copy{kind, record.path.string(), core::parse_package_version(package->version), package->name};
  // The name comes from the package list and will be an argument of a removal tool, where one like
  // "-qostudio" could be read as an option. It is checked here, before a caller gets the copy.
  if (auto checked = check_package_identity(copy); !checked) return fail(std::move(checked.error()));
  return copy;
}

}  // namespace qo::native::install
