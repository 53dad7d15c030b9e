// Release candidates: the installable choices made from a channel's checked
// entries, and the selection that lets the requirement check pick the one
// that suits this computer. Also the canonical spelling of platform ids that
// the vault product's installer catalogue uses. All pure functions.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/expected.h"
#include "qo-launcher-feed/artifact_kind.h"
#include "qo-launcher-feed/channel_entry.h"
#include "qo-launcher-feed/feed_error.h"
#include "qo-launcher-feed/feed_platform.h"
#include "qo-launcher-feed/requirements.h"
#include "qorvel-machine/profile.h"
#include "qorvel-machine/requirement_verdict.h"

namespace qo::feed {

// "windows-x86_64", "macos-aarch64", ... for a wire name or a canonical id
// (exact, case-sensitive); nothing for anything else.
std::optional<std::string_view> canonical_platform_id(std::string_view platform_key);

// One installable artifact of a channel entry; owns all its data.
struct ReleaseCandidate {
  // A copy of the entry's requirements (empty when it has none), with the
  // disk need raised to at least the artifact's size in MiB, rounded up.
  Requirements requirements;
  std::string url;  // absolute download address
  FeedPlatform platform = FeedPlatform::LinuxX64;
  ArtifactKind kind = ArtifactKind::Unknown;
  friend bool operator==(const ReleaseCandidate&, const ReleaseCandidate&) = default;
};

struct EntrySelection {
  machine::RequirementVerdict verdict;  // its candidate index counts the candidates built
  std::size_t entry_index = 0;          // position of the chosen entry in the list given
  bool exe_installer = false;           // chosen as a Windows executable installer
  friend bool operator==(const EntrySelection&, const EntrySelection&) = default;
};

// The candidate of `entry` under `kind`, its address joined to `base_url`.
// Error 8 when the join refuses the base or the path.
Expected<ReleaseCandidate, FeedError> release_candidate(const ChannelEntry& entry, std::string_view base_url,
                                                        ArtifactKind kind);

// The candidate under the kind of the entry's file name; nothing for an
// unknown kind.
Expected<std::optional<ReleaseCandidate>, FeedError> package_candidate(const ChannelEntry& entry,
                                                                       std::string_view base_url);

// For a ".exe" file (ASCII case ignored) of a Windows platform, the candidate
// carried as kind msi; nothing otherwise.
Expected<std::optional<ReleaseCandidate>, FeedError> exe_installer_candidate(const ChannelEntry& entry,
                                                                             std::string_view base_url);

// Builds the candidates of `product_id`'s entries whose file kind is known and
// lets `evaluate_requirements` choose. Nothing when no candidate fits this
// computer; the first failed join ends the selection with its error.
Expected<std::optional<EntrySelection>, FeedError> select_package_entry(const machine::Profile& profile,
                                                                        std::span<const ChannelEntry> entries,
                                                                        std::string_view product_id,
                                                                        std::string_view base_url);

// The same over the product's ".exe" entries of Windows platforms.
Expected<std::optional<EntrySelection>, FeedError> select_exe_installer_entry(const machine::Profile& profile,
                                                                              std::span<const ChannelEntry> entries,
                                                                              std::string_view product_id,
                                                                              std::string_view base_url);

}  // namespace qo::feed
