#include "core/install_types.h"

namespace qo::core {

namespace {
constexpr std::array<std::string_view, 8> kNames = {"Msi", "PortableZip", "Dmg",     "AppImage",
                                                    "Deb", "Rpm",         "Flatpak", "TarGz"};
}  // namespace

std::string_view package_kind_name(PackageKind kind) {
  const auto i = static_cast<std::size_t>(kind);
  return i < kNames.size() ? kNames[i] : std::string_view();
}

std::optional<PackageKind> package_kind_from_name(std::string_view name) {
  for (std::size_t i = 0; i < kNames.size(); ++i) {
    if (kNames[i] == name) return static_cast<PackageKind>(i);
  }
  return std::nullopt;
}

}  // namespace qo::core
