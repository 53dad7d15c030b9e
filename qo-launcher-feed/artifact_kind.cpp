/*
 * Classifies a name by comparing its lower-cased tail with a fixed table of endings.
 */
#include "qo-launcher-feed/artifact_kind.h"

#include <string>
#include <utility>

#include "base/ascii.h"

namespace qo::feed {

ArtifactKind artifact_kind_from_name(std::string_view name) {
  // Endings must be in lower case to match the folded tail, and no longer than its 16 bytes; the
  // longest, ".appimage", has nine.
  static constexpr std::pair<std::string_view, ArtifactKind> kEndings[] = {
      {".msi", ArtifactKind::Msi}, {".zip", ArtifactKind::Zip}, {".dmg", ArtifactKind::Dmg},
      {".appimage", ArtifactKind::AppImage}, {".deb", ArtifactKind::Deb}, {".rpm", ArtifactKind::Rpm},
      {".tar.gz", ArtifactKind::TarGz}};
  // Only the last few bytes matter; fold just those.
  const std::string_view tail = name.size() > 16 ? name.substr(name.size() - 16) : name;
  const std::string lower = ascii_lower(tail);
  for (const auto& [ending, kind] : kEndings) {
    if (std::string_view(lower).ends_with(ending)) return kind;
  }
  return ArtifactKind::Unknown;
}

}  // namespace qo::feed
