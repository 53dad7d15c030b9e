// The kind of a downloadable artifact, told from the ending of its name. This
// is the channel's own classification; the install pipeline numbers its
// package kinds differently.
#pragma once

#include <cstdint>
#include <string_view>

namespace qo::feed {

enum class ArtifactKind : std::uint8_t {
  Msi = 0,
  Zip = 1,
  Dmg = 2,
  AppImage = 3,
  Deb = 4,
  Rpm = 5,
  TarGz = 6,
  Unknown = 255,
};

// Compares the ending of `name` (a file name or an address), ASCII letters
// folded to lower case: .msi, .zip, .dmg, .appimage, .deb, .rpm, .tar.gz.
ArtifactKind artifact_kind_from_name(std::string_view name);

}  // namespace qo::feed
