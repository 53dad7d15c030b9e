/*
 * Runs one install or update from start to finish, with the profile's publishable flag choosing
 * between two roads. The verified road makes every refusal it can before the transfer, asks the
 * channel about the artifact on both sides of it, and leaves the placing to the staged install.
 * The plain road refuses a running app, downloads, and hands the file to the installer for its
 * kind. Both roads return either a record for the caller to keep or a text for the user, and both
 * delete the download only after success. The remaining functions work out an install folder and
 * word the notice for copies the launcher does not manage.
 */
#include "native/install/install_or_update.h"

#include <unistd.h>

#include <compare>
#include <utility>

#include <fmt/format.h>

#include "base/log.h"
#include "core/qo_version.h"
#include "native/channels/authorize.h"
#include "native/install/appimage.h"
#include "native/install/dirs.h"
#include "native/install/open_app.h"
#include "native/install/process.h"
#include "native/install/system_installer.h"
#include "native/install/tarball.h"
#include "native/install/temp_files.h"

namespace qo::native::install {
namespace {

namespace fs = std::filesystem;
using core::PackageKind;

constexpr std::string_view kLogTarget = "kestrum_launcher_native::install";

// The kinds that the verified road places under the per-user apps folder by product id, unless the
// product is the vault.
bool is_per_user(PackageKind kind) { return kind == PackageKind::AppImage || kind == PackageKind::TarGz; }

std::string newer_installed_text(std::string_view name, std::string_view shown) {
  // The numbered placeholders let the English and the Arabic half both use the same two arguments,
  // so the name and version are passed once.
  return fmt::format(
      "A newer version of {0} ({1}) is already installed, so the older version was not installed. Nothing was "
      "changed. / يوجد إصدار أحدث من {0} ({1}) مثبّت بالفعل، لذلك لم يُثبَّت الإصدار الأقدم. لم يتغيّر شيء.",
      name, shown);
}

// The release being installed is no longer what the channel offers; the
// build metadata counts, so a rebuilt release is no longer the latest either.
std::optional<std::string> stale_release(const core::ProfileProduct& product, const core::Release& release,
                                         const ChannelChecks& channel) {
  const ChannelVerdict verdict = channel.authorize(product);
  const auto* offered = std::get_if<Offered>(&verdict);
  // A verdict other than an offer, or a version missing on either side, gives no refusal here
  // because there is nothing to compare; the artifact checks in verified_install still follow.
  if (offered == nullptr || !offered->release.version || !release.version) return std::nullopt;
  // Any difference counts, not only a higher offer: with 1.4.0+2 on offer, installing 1.4.0+1 is
  // refused, and so is installing 1.5.0.
  if (*offered->release.version == *release.version) return std::nullopt;
  std::string text = fmt::format("{} {} is no longer the latest; the channel offers {}. Check for updates, then try again.",
                                 product.name, core::version_text(release), core::version_text(offered->release));
  log::warn(kLogTarget, "install: {}", text);
  return text;
}

std::optional<std::string> newer_installed(const core::ProfileProduct& product, const core::Release& release,
                                           const std::optional<InstalledCopy>& installed) {
  // Without a copy, or with a version unknown on either side, a downgrade cannot be established,
  // so the install goes on.
  if (!installed || !installed->version || !release.version) return std::nullopt;
  // Only a strictly newer copy blocks. An installed 2.1.0 refuses 2.0.3, while an installed 2.0.3
  // lets 2.0.3 through, so the same version can be installed again.
  if (core::compare_precedence(*installed->version, *release.version) != std::strong_ordering::greater) {
    return std::nullopt;
  }
  std::string text = newer_installed_text(product.name, core::display_version(core::to_string(*installed->version)));
  log::warn(kLogTarget, "install: {}", text);
  return text;
}

// The verified-channel road: the channel checks the artifact for `location`
// before the download, the downloaded file after it, and the artifact once
// more before the staged install puts it in place.
InstallOutcome verified_install(const core::ProfileProduct& product, const core::Release& release,
                                const core::Asset& asset, PackageKind kind,
                                const std::optional<InstalledCopy>& installed, const Record* record,
                                const InstallContext& context, const ConsentRecorder& ensure_consent,
                                const ChannelChecks& channel, const core::BrandProfile& profile) {
  // The vault product differs in three ways below: it skips the two version checks, always takes
  // its folder from install_location, and gets the staged install's error text back without
  // rewording.
  const bool vault = product.id == kVaultProductId;
  // This applies to the vault product too, and comes first so that a refused change of package
  // kind costs no channel query and leaves the download cache alone.
  if (auto refused = check_kind_change(installed, record, kind)) return fail(std::move(*refused));
  if (!vault) {
    if (auto refused = stale_release(product, release, channel)) return fail(std::move(*refused));
    if (auto refused = newer_installed(product, release, installed)) return fail(std::move(*refused));
  }
  // Success means either that no candidate was in the cache or that a good one was left for
  // download_installer to find. A candidate that failed its check ends this attempt; the next one
  // starts with it deleted.
  if (auto reused = reuse_cached_download(product, asset, context.dirs.cache); !reused) {
    return fail(std::move(reused.error()));
  }
  auto app_dirs = per_user_app_dirs();
  if (!app_dirs) return fail(std::move(app_dirs.error()));
  fs::path location;
  // The folder is built from the id even when an installed copy sits elsewhere, whereas
  // install_location would return that copy's place. The id is checked here because it becomes a
  // path component; the other branch gets the same check inside install_location.
  if (!vault && is_per_user(kind)) {
    if (auto checked = check_product_id(product.id); !checked) return fail(std::move(checked.error()));
    location = app_dirs->apps / std::string(product.id);
  } else {
    auto found = install_location(product, kind, installed, context.dirs.data);
    if (!found) return fail(std::move(found.error()));
    location = std::move(*found);
  }
  // Asked before the transfer so that an artifact the channel refuses for this folder is never
  // downloaded.
  if (auto refused = channel.select_artifact(asset, location)) return fail(std::move(*refused));
  auto downloaded = download_installer(release.assets, asset, context);
  if (!downloaded) return fail(std::move(downloaded.error()));
  // Needs the finished file, so it can only run here; a refusal leaves the file in the cache,
  // since only the success path discards it.
  if (auto refused = channel.check_download(asset, *downloaded)) return fail(std::move(*refused));
  // The same question as before the download, asked again because a transfer can take long enough
  // for the channel's answer to change.
  if (auto refused = channel.select_artifact(asset, location)) return fail(std::move(*refused));

  auto staged = stage_install(product, release, asset, kind, *downloaded, installed, record, context.dirs, *app_dirs,
                              context.control, context.progress, false, ensure_consent, profile);
  // For other products, a "cancelled" from the staged install is turned into the text for a
  // cancelled install, which sets it apart from a cancelled download, returned as it is above.
  if (!staged) return fail(vault ? std::move(staged.error()) : install_cancelled_text(std::move(staged.error())));
  discard_download(context.dirs.keep_installers, *downloaded);
  return std::optional<Record>(std::move(*staged));
}

// The kinds whose location plain_install passes to is_app_running. A kind not listed is installed
// over without that question, so a new kind has to be added here to be covered.
bool may_be_running(CopyKind kind) {
  return kind == CopyKind::Recorded || kind == CopyKind::MacApplication || kind == CopyKind::WindowsInstaller ||
         kind == CopyKind::AppImage;
}

// The downloaded file handed to the installer of its kind.
InstallOutcome run_installer(const core::ProfileProduct& product, const core::Release& release,
                             const core::Asset& asset, PackageKind kind, const std::optional<InstalledCopy>& installed,
                             const Record* record, const VerifiedDownload& download, const InstallContext& context,
                             const core::BrandProfile& profile) {
  const fs::path& downloaded = download.path;
  switch (kind) {
    case PackageKind::Deb:
    case PackageKind::Rpm:
    case PackageKind::Flatpak: {
      auto done = install_system_package(kind, downloaded, download.asset, context.control, context.progress);
      if (!done) return fail(std::move(done.error()));
      return std::optional<Record>();
    }
    case PackageKind::AppImage: {
      auto placed = place_appimage(product, downloaded, asset.name, installed);
      if (!placed) return fail(std::move(placed.error()));
      Record placed_record = write_menu_entry(product, record, core::version_text(release), kind, *placed, profile);
      // Only now, so the menu never starts a copy that is gone.
      remove_older_appimages(*placed);
      return std::optional<Record>(std::move(placed_record));
    }
    case PackageKind::TarGz: {
      auto program = install_tarball_staged(product, downloaded, context.dirs);
      if (!program) return fail(std::move(program.error()));
      // Unlike the AppImage branch, this one takes nothing from the earlier record: the version,
      // the kind and the program path are the only values that vary.
      return std::optional<Record>(
          new_install_record(core::version_text(release), PackageKind::TarGz, std::move(*program), {}, false));
    }
    // These kinds have no installer in this switch and leave it for the refusal below, which
    // plain_install then logs and returns like any other installer failure.
    case PackageKind::Msi:
    case PackageKind::PortableZip:
    case PackageKind::Dmg:
      break;
  }
  return fail(fmt::format("{} isn't supported on this system", package_kind_label(kind)));
}

InstallOutcome plain_install(const core::ProfileProduct& product, const core::Release& release,
                             const core::Asset& asset, PackageKind kind, const std::optional<InstalledCopy>& installed,
                             const Record* record, const InstallContext& context, const core::BrandProfile& profile) {
  // Checked before the download, so the user is not kept waiting for a transfer that would end in
  // a refusal. A first install has no copy to ask about.
  if (installed && may_be_running(installed->kind) && is_app_running(installed->location)) {
    return fail(fmt::format("{} is running. Quit it, then try again.", product.name));
  }
  log::info(kLogTarget, "{}: starting {} to {} ({})", product.name, installed ? "update" : "install",
            core::version_text(release), package_kind_label(kind));
  auto downloaded = download_verified_installer(release.assets, asset, context);
  // Returned without rewording, so the caller can still tell "paused" and "cancelled" of the
  // transfer from a cancelled installer.
  if (!downloaded) return fail(std::move(downloaded.error()));
  log::info(kLogTarget, "{}: download ready ({}), running installer...", product.name, downloaded->path.string());
  // The callback may be empty, so it is tested before the call. This stage follows the Verifying
  // report made at the end of the download.
  if (context.progress) context.progress(Installing{});

  auto outcome = run_installer(product, release, asset, kind, installed, record, *downloaded, context, profile);
  if (outcome) {
    log::info(kLogTarget, "{}: successfully installed/updated to {}", product.name, core::version_text(release));
    // Reached only after a successful installer run; after a failed or cancelled one the file
    // stays in the cache. The result of the deletion is ignored because the app is already
    // installed.
    if (!context.dirs.keep_installers) ::unlink(downloaded->path.c_str());
    return outcome;
  }
  // Compared before the text is moved out in the return below. A user's cancellation is logged as
  // information rather than as an error.
  if (outcome.error() == "cancelled") {
    log::info(kLogTarget, "{}: installation cancelled", product.name);
  } else {
    log::error(kLogTarget, "{}: installation failed: {}", product.name, outcome.error());
  }
  return fail(install_cancelled_text(std::move(outcome.error())));
}

}  // namespace

ChannelChecks channel_checks() {
  // The three functions are passed around as a value, so a caller of install_or_update can supply
  // its own answers in place of these.
  return {[](const core::ProfileProduct& product) { return authorize_product(product); },
          [](const core::Asset& asset, const fs::path& folder) { return select_install_artifact(asset, folder); },
          [](const core::Asset& asset, const fs::path& file) { return check_install_authorization(asset, file); }};
}

InstallOutcome install_or_update(const core::ProfileProduct& product, const core::Release& release,
                                 const core::Asset& asset, PackageKind kind,
                                 const std::optional<InstalledCopy>& installed, const Record* record,
                                 const InstallContext& context, const ConsentRecorder& ensure_consent,
                                 const ChannelChecks& channel, const core::BrandProfile& profile) {
  // The channel checks and the consent recorder are used on the verified road only; the plain road
  // is not given them.
  if (profile.publishable) {
    return verified_install(product, release, asset, kind, installed, record, context, ensure_consent, channel,
                            profile);
  }
  return plain_install(product, release, asset, kind, installed, record, context, profile);
}

Expected<fs::path, std::string> install_location(const core::ProfileProduct& product, PackageKind kind,
                                                 const std::optional<InstalledCopy>& installed, const fs::path& data) {
  // The id is checked even when the installed copy's location is returned next, so a bad id gives
  // the same refusal in every case.
  if (auto checked = check_product_id(product.id); !checked) return fail(std::move(checked.error()));
  // An existing copy decides the folder whatever the kind, so an update is judged against the
  // place the app already occupies.
  if (installed) return fs::path(installed->location);
  const std::string id(product.id);
  switch (kind) {
    case PackageKind::Msi: {
      // Falls back to the launcher's own data folder when the user's data folder cannot be
      // determined.
      const auto base = user_data_dir();
      return (base ? *base : data) / "Programs" / std::string(product.name);
    }
    case PackageKind::Dmg:
      return fs::path("/Applications");
    case PackageKind::AppImage:
    case PackageKind::TarGz: {
      // Only the requirement and disk checks read this place; plain-mode
      // installs really go to ~/Applications and <data>/apps.
      if (auto app_dirs = per_user_app_dirs()) return app_dirs->apps / id;
      return data / "apps" / id;
    }
    case PackageKind::Deb:
    case PackageKind::Rpm:
      return fs::path("/usr");
    case PackageKind::PortableZip:
    case PackageKind::Flatpak:
      break;
  }
  return data / "apps" / id;
}

std::optional<std::string> outside_install_notice(const core::ProfileProduct& product, const InstalledCopy& copy,
                                                  const core::BrandProfile& profile) {
  if (profile.publishable && product.id == kVaultProductId) return std::nullopt;
  switch (copy.kind) {
    case CopyKind::PacmanPackage: {
      // The product id stands in when detection gave no package name.
      const std::string package = copy.package_name.value_or(std::string(product.id));
      std::string command;
      // When both helpers are present, paru wins. With neither, the command becomes a phrase that
      // still completes the sentence below: for package "x" it ends in "Update it with your AUR
      // helper (for example: yay -S x)".
      if (find_in_path("paru")) {
        command = fmt::format("paru -S {}", package);
      } else if (find_in_path("yay")) {
        command = fmt::format("yay -S {}", package);
      } else {
        command = fmt::format("your AUR helper (for example: yay -S {})", package);
      }
      return fmt::format("{} was installed from the AUR ({}). Update it with {}", product.name, package, command);
    }
    case CopyKind::SystemBinary:
      return fmt::format("{} was installed outside the launcher. Update or remove it the way it was installed.",
                         product.name);
    // No notice means this function raises no objection to the launcher handling the copy.
    default:
      return std::nullopt;
  }
}

}  // namespace qo::native::install
