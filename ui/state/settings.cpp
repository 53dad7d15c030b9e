/*
 * Builds the default record by filling in the two lists that are worked out at run time, the
 * repositories and the preferred package kinds.
 */
#include "ui/state/settings.h"

#include <cstdlib>

#include "native/install/process.h"

namespace qo::ui {

Settings default_settings() {
  Settings settings;
  settings.qorvel = default_qo_settings();
  settings.preferred_kinds = default_preferred_kinds();
  return settings;
}

QoSettings default_qo_settings() {
  QoSettings settings;
  settings.repositories.push_back(feed::official_repository());
  return settings;
}

std::vector<PackageKind> default_preferred_kinds() {
  // Asked first, so Flatpak wins even when the AppImage variable is set too.
  if (is_flatpak_sandbox()) return {PackageKind::Flatpak};
  if (std::getenv(native::install::kAppImageMarkerVariable) != nullptr) return {PackageKind::AppImage};
  return {};
}

bool is_flatpak_sandbox() { return native::install::in_flatpak_sandbox(); }

}  // namespace qo::ui
