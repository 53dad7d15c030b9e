#include "qo-launcher-feed/artifact_kind.h"

#include <string>
#include <utility>

namespace qo::feed {

ArtifactKind artifact_kind_from_name(std::string_view name) {
  static constexpr std::pair<std::string_view, ArtifactKind> kEndings[] = {
      {".msi", ArtifactKind::Msi}, {".zip", ArtifactKind::Zip}, {".dmg", ArtifactKind::Dmg},
      {".appimage", ArtifactKind::AppImage}, {".deb", ArtifactKind::Deb}, {".rpm", ArtifactKind::Rpm},
      {".tar.gz", ArtifactKind::TarGz}};
  // Only the last few bytes matter; fold just those.
  const std::string_view tail = name.size() > 16 ? name.substr(name.size() - 16) : name;
  std::string lower(tail);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  for (const auto& [ending, kind] : kEndings) {
    if (std::string_view(lower).ends_with(ending)) return kind;
  }
  return ArtifactKind::Unknown;
}

}  // namespace qo::feed
