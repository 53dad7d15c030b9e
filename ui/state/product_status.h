// What the window's views, the tray and the action row ask of one product
// row: its catalogue status, whether its build is blocked or installable
// here, the installed version as shown, whether the installed copy takes the
// latest release by itself, and which products can be updated now. They read
// the row and the active brand profile and change nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/install_types.h"
#include "core/status.h"
#include "ui/state/ui_app.h"

namespace qo::ui {

// The latest release is known with an asset (or its check failed) and the
// channel's answer blocks the build: "Build blocked", no install is sent and
// automatic updates pass it over.
bool is_build_blocked(const ProductRow& row);

// The package kinds each operating system byte installs, in order; none for
// an unknown one (255) or one outside the four.
std::span<const core::PackageKind> allowed_package_kinds(std::uint8_t os);

// The label a product's views show beside it for the channel's verdict on
// its build: blocked exactly when `is_build_blocked`; a warning when the
// same verdict applies, does not block and has findings; else none.
enum class BuildBadge : std::uint8_t { None, Blocked, Warning };
BuildBadge build_badge(const ProductRow& row);

// A known release with assets that this computer may install: the channel's
// verdict when it gave one, else an asset that suits `os` and `arch`.
bool has_platform_release(const ProductRow& row, std::uint8_t os, std::uint8_t arch);

// Checking while `wait_for_install_state` is set and the backend has not yet
// reported how the product is installed; otherwise the core's status rule.
core::ProductStatus product_status(const ProductRow& row, std::uint8_t os, std::uint8_t arch,
                                   bool wait_for_install_state);

// A version of the row's product as every view spells it: the known
// release's own text (`latest_version_text`) when `version` equals that
// release's version in every part, build metadata included; otherwise the
// display form of its text (`display_version`), the vault's text as it is.
std::string shown_version(const ProductRow& row, const core::Version& version);

// None when not installed; the installed version as `shown_version` spells
// it, or "Installed" translated when the install record carries no version.
std::optional<std::string> installed_version_label(const ProductRow& row);

// The version of the known latest release as the catalogue shows it: the
// release's name without the product's name in the page design, its version
// text in the classic one; none without a known release.
std::optional<std::string> latest_version_text(const ProductRow& row);

// The row's version line, parts joined by " · ": the latest version (or
// "Coming soon"), the first asset's size and the installed version; or, for
// an installed build newer than the published one, "Installed {version}" and
// "newer than the published {latest}". Translated.
std::string describe_installed_version(const ProductRow& row);

// The installed copy updates itself from a download catalogue: a catalogue
// product whose source is a download catalogue, installed with a version
// older than the known latest release, whose notes name no installer version
// beyond the installed one.
bool can_update_while_open(const ProductRow& row);

// Whether the row's update can start now, waits because the app is open in a
// way that holds it back, or is not to be had from here (no update, a job
// runs, the build is blocked, or the copy takes the update itself).
enum class UpdateReadiness : std::uint8_t { None, Now, WaitsWhileOpen };
UpdateReadiness update_readiness(const UiApp& app, const ProductRow& row);

// The availability line of a card or table row: "Build blocked", the
// vault's own update text, "Not available for this platform" for a release
// without assets, or "Not installed" for "Available to install" (all
// translated); an installed product and any other case keep `status_text`.
std::string describe_availability(const ProductRow& row, std::string_view status_text);

// Steps over the rows, yielding the products that can be updated now in row
// order: status UpdateAvailable, no job, not blocked, not updating itself
// and not open in a way that holds the update back. Nothing while the
// backend does not report local states.
struct UpdatableProducts {
  const UiApp& app;
  std::size_t next = 0;
};
std::optional<std::string> next_updatable_product(UpdatableProducts& rows);

}  // namespace qo::ui
