/*
 * Works out, from a row's latest release, channel answer and install record, what the views may
 * say and offer. The channel's block and the search for a suitable asset shape the catalogue
 * status; that status, the block and the copy's own ability to update then decide whether an
 * update is ready, and the stepping search yields the rows ready now. Version labels share one
 * spelling path. Apart from the caller's row cursor nothing is kept between calls, so answers
 * follow the row, the active profile and the catalogue.
 */
#include "ui/state/product_status.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <array>
#include <span>
#include <vector>

#include "base/json.h"
#include "core/qo_version.h"
#include "ui/i18n/formatting.h"
#include "ui/i18n/languages.h"
#include "ui/i18n/translate.h"
#include "ui/state/window_catalogue.h"

namespace qo::ui {
namespace {

using core::PackageKind;

constexpr std::uint8_t kUnknownOs = 255;

constexpr std::array kWindowsKinds = {PackageKind::Msi, PackageKind::PortableZip};
constexpr std::array kMacKinds = {PackageKind::Dmg};
constexpr std::array kLinuxKinds = {PackageKind::AppImage, PackageKind::Deb, PackageKind::Rpm, PackageKind::Flatpak,
                                    PackageKind::TarGz};
constexpr std::array kFreeBsdKinds = {PackageKind::TarGz};

}  // namespace

// The bytes follow `core::HostOs`, to which `has_platform_release` casts the same value, so the
// two must keep one numbering. The spans view constants that last for the whole run.
std::span<const PackageKind> allowed_package_kinds(std::uint8_t os) {
  switch (os) {
    case 0:
      return kWindowsKinds;
    case 1:
      return kMacKinds;
    case 2:
      return kLinuxKinds;
    case 3:
      return kFreeBsdKinds;
    default:
      return {};
  }
}

namespace {

constexpr std::string_view kVaultProductId = "qovault";

// Null covers three cases: nothing heard yet, no release, and a failed check. Callers that must
// tell them apart look at `row.latest` themselves.
const core::Release* known_release(const ProductRow& row) { return row.latest ? row.latest->release() : nullptr; }

}  // namespace

namespace {

// The channel's verdict counts for a release with assets, or after a failed check.
bool verdict_applies(const ProductRow& row) {
  // An answer without a latest-release result does not count yet, nor does one for a release
  // without assets or a product known to have no release.
  if (!row.latest || !row.channel_answer) return false;
  if (const core::Release* release = row.latest->release()) return !release->assets.empty();
  return row.latest->failed();
}

}  // namespace

bool is_build_blocked(const ProductRow& row) { return verdict_applies(row) && row.channel_answer->blocked; }

BuildBadge build_badge(const ProductRow& row) {
  if (!verdict_applies(row)) return BuildBadge::None;
  if (row.channel_answer->blocked) return BuildBadge::Blocked;
  return row.channel_answer->reasons.empty() ? BuildBadge::None : BuildBadge::Warning;
}

bool has_platform_release(const ProductRow& row, std::uint8_t os, std::uint8_t arch) {
  const core::Release* release = known_release(row);
  if (release == nullptr || release->assets.empty()) return false;
  // The channel's answer replaces the asset search entirely: when it does not block, the result is
  // true even for an unknown system byte.
  if (row.channel_answer) return !row.channel_answer->blocked;
  if (os == kUnknownOs) return false;
  const std::span<const PackageKind> kinds = allowed_package_kinds(os);
  // No platform text of the core's table names another processor.
  if (kinds.empty() || arch > static_cast<std::uint8_t>(core::HostArch::RiscV64)) return false;
  std::vector<std::string> names{std::string(row.product->id)};
  for (const std::string_view name : row.product->program_names) names.emplace_back(name);
  return core::select_release_asset(*release, names, static_cast<core::HostOs>(os), static_cast<core::HostArch>(arch),
                                    kinds)
      .has_value();
}

core::ProductStatus product_status(const ProductRow& row, std::uint8_t os, std::uint8_t arch,
                                   bool wait_for_install_state) {
  // Comes before the rest because a copy not yet reported could otherwise pass for not installed.
  if (wait_for_install_state && !row.local_state_known) return core::ProductStatus::Checking;
  core::LatestReleaseState latest;
  if (!row.latest) {
    latest.kind = core::LatestReleaseKind::Unknown;
  } else if (std::holds_alternative<LatestRelease::NoRelease>(row.latest->value)) {
    latest.kind = core::LatestReleaseKind::Upcoming;
  } else if (row.latest->failed()) {
    latest.kind = core::LatestReleaseKind::Unavailable;
  } else {
    const core::Release& release = *row.latest->release();
    const bool here = has_platform_release(row, os, arch);
    const bool blocked = !release.assets.empty() && row.channel_answer && row.channel_answer->blocked;
    // Example: in a publishable profile a release with just an Msi, seen on Linux with no channel
    // answer, has `here` and `blocked` false and becomes Upcoming. In a profile that is not
    // publishable the same release is Released with `installable_here` false.
    if (!window_profile().publishable || here || blocked) {
      latest.kind = core::LatestReleaseKind::Released;
      latest.installable_here = here;
      latest.latest_version = release.version;
    } else {
      // Nothing for this computer yet, and nothing that blocks it.
      latest.kind = core::LatestReleaseKind::Upcoming;
    }
  }
  const core::InstalledState installed = row.installed ? core::InstalledState::installed_as(row.installed->version)
                                                       : core::InstalledState::not_installed();
  return core::derive_app_status(installed, latest);
}

std::string shown_version(const ProductRow& row, const core::Version& version) {
  // The release itself is spelled as the catalogue spells it, so one version
  // never reads two ways on one screen.
  const core::Release* release = known_release(row);
  if (release != nullptr && release->version == version) {
    if (std::optional<std::string> text = latest_version_text(row); text && !text->empty()) return std::move(*text);
  }
  std::string text = core::to_string(version);
  // The vault's own numbers carry no revision.
  if (row.id() == kVaultProductId) return text;
  return core::display_version(text);
}

std::optional<std::string> installed_version_label(const ProductRow& row) {
  if (!row.installed) return std::nullopt;
  if (row.installed->version) return shown_version(row, *row.installed->version);
  return std::string(translate("Installed"));
}

std::optional<std::string> latest_version_text(const ProductRow& row) {
  const core::Release* release = known_release(row);
  if (release == nullptr) return std::nullopt;
  if (window_profile().publishable) return format_release_version(*row.product, *release);
  return core::version_text(*release);
}

std::string describe_installed_version(const ProductRow& row) {
  constexpr std::string_view kJoin = " · ";
  const core::Release* release = known_release(row);
  std::optional<std::string> latest = latest_version_text(row);
  // With the empty text cleared, the line says "Coming soon" even though a release is known.
  if (latest && latest->empty()) latest.reset();
  const std::string_view installed_word = translate("Installed");

  // The installed version must be strictly newer; equal ones fall to the ordinary line below. This
  // branch leaves out the asset size.
  if (release != nullptr && latest && row.installed && row.installed->version && release->version &&
      core::compare_precedence(*row.installed->version, *release->version) > 0) {
    return fmt::format("{} {}{}{}", installed_word, shown_version(row, *row.installed->version), kJoin,
                       fill_placeholders(translate("newer than the published {latest}"), {{"latest", *latest}}));
  }

  std::vector<std::string> parts;
  // A failed check adds neither a version nor "Coming soon"; if nothing is installed either, the
  // returned line is empty.
  if (release != nullptr && latest) {
    parts.push_back(*latest);
  } else if (!(row.latest && row.latest->failed())) {
    parts.emplace_back(translate("Coming soon"));
  }
  if (release != nullptr && !release->assets.empty()) {
    parts.push_back(format_size(release->assets.front().size, current_language().code));
  }
  if (row.installed) {
    parts.push_back(row.installed->version
                        ? fmt::format("{} {}", installed_word, shown_version(row, *row.installed->version))
                        : std::string(installed_word));
  }
  return fmt::format("{}", fmt::join(parts, kJoin));
}

bool can_update_while_open(const ProductRow& row) {
  if (!row.installed || !row.installed->version) return false;
  const core::Release* release = known_release(row);
  if (release == nullptr || !release->version) return false;
  const core::Version& installed = *row.installed->version;
  if (core::compare_total(*release->version, installed) <= 0) return false;
  const core::RepositoryProduct* entry = window_catalogue().borrow_catalogue_product(row.id());
  if (entry == nullptr || !std::holds_alternative<core::DoruzozCatalog>(entry->source)) return false;

  // The notes may be JSON naming the installer version needed. Plain text, a missing or non-string
  // member, or a version that does not parse sets no limit, so the result is true.
  const auto notes = json::parse_json(release->notes);
  if (!notes || !notes->is_object()) return true;
  const json::Value* member = notes->find("installer_version");
  if (member == nullptr) return true;
  const std::optional<std::string_view> text = member->get_string();
  if (!text) return true;
  const std::optional<core::Version> needed = core::parse_version(*text);
  if (!needed) return true;
  // Example: with 1.4.0 installed and 1.6.0 published, a needed 1.4.0 gives true, while a needed
  // 1.5.0 gives false and leaves the update to the launcher.
  return core::compare_total(*needed, installed) <= 0;
}

UpdateReadiness update_readiness(const UiApp& app, const ProductRow& row) {
  if (!app.local_state_supported) return UpdateReadiness::None;
  if (product_status(row, app.platform_os, app.platform_arch, true) != core::ProductStatus::UpdateAvailable) {
    return UpdateReadiness::None;
  }
  if (row.progress || is_build_blocked(row)) return UpdateReadiness::None;
  // Such a copy takes the update itself; the launcher offers none.
  if (can_update_while_open(row)) return UpdateReadiness::None;
  // Both are needed to hold the update back: an app that is open but carries no detail still gives
  // Now.
  if (row.open_state != kNotOpen && row.open_detail) return UpdateReadiness::WaitsWhileOpen;
  return UpdateReadiness::Now;
}

// The order of tests matters: a block outranks the copy's own update, and both outrank the
// installed case, so the release tests below concern products that are not installed.
std::string describe_availability(const ProductRow& row, std::string_view status_text) {
  if (is_build_blocked(row)) return std::string(translate("Build blocked"));
  if (can_update_while_open(row)) return std::string(translate("Update available — open Qorvel Vault to update"));
  if (row.installed) return std::string(status_text);
  const core::Release* release = known_release(row);
  if (release != nullptr && release->assets.empty()) return std::string(translate("Not available for this platform"));
  // Compares translated texts, so `status_text` must be in the current interface language to be
  // recognised; otherwise it is returned unchanged.
  if (status_text == translate("Available to install")) return std::string(translate("Not installed"));
  return std::string(status_text);
}

std::optional<std::string> next_updatable_product(UpdatableProducts& rows) {
  while (rows.next < rows.app.products.size()) {
    // The cursor moves on before the test, so the next call resumes after a returned row instead
    // of yielding it again. The id is copied, so it outlasts the row.
    const ProductRow& row = rows.app.products[rows.next++];
    if (update_readiness(rows.app, row) == UpdateReadiness::Now) return std::string(row.id());
  }
  return std::nullopt;
}

}  // namespace qo::ui
