// Which entry of a product's download channel fits this computer and the
// product's package preference, the asset record every authorisation check
// compares against, and the check of a downloaded file against its entry.
// Pure functions of their inputs, except `check_download_file`, which reads a file.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/expected.h"
#include "core/install_types.h"
#include "native/channels/state.h"
#include "qo-launcher-feed/artifact_kind.h"
#include "qo-launcher-feed/channel_entry.h"
#include "qo-launcher-feed/feed_error.h"
#include "qorvel-machine/profile.h"
#include "qo-launcher-feed/vault_catalog.h"
#include "qorvel-machine/requirement_verdict.h"

namespace qo::native {

using feed::kVaultProductId;

struct Chosen {
  machine::RequirementOutcome outcome = machine::RequirementOutcome::Compatible;
  std::vector<machine::RequirementIssue> findings;  // blocking findings first
  std::size_t entry_index = 0;                      // position in the channel's own `entries`
  feed::ArtifactKind artifact_kind = feed::ArtifactKind::Unknown;
  bool via_exe_installer = false;
  bool native = true;  // false: a build for another processor, run emulated
};
struct NoEntry {};
template <class E>
struct Failed {
  E error;
};

// The choice with a feed error code (`match_channel_entry`) or with its text (`select_channel_entry`).
using EntryMatch = std::variant<Chosen, NoEntry, Failed<feed::FeedError>>;
using EntryChoice = std::variant<Chosen, NoEntry, Failed<std::string>>;

// The package kind of an artifact kind; none for an unknown kind.
std::optional<core::PackageKind> package_kind_for(feed::ArtifactKind kind);

EntryMatch match_channel_entry(const machine::Profile& profile, std::span<const feed::ChannelEntry> entries,
                               std::string_view product_id, std::string_view base_url,
                               std::span<const core::PackageKind> preference);

// The form every caller uses: failures as English and Arabic text, with the
// Linux hints when the product is published only in another format.
EntryChoice select_channel_entry(const ChannelState& channel, std::string_view product_id,
                                 const machine::Profile& profile, std::span<const core::PackageKind> preference);

// The entry as an asset: its file name, its address joined to the base, its
// digest and size; none when the address cannot be joined.
std::optional<core::Asset> entry_asset(std::string_view base_url, const feed::ChannelEntry& entry);

// Every field equal, texts byte for byte.
bool assets_equal(const core::Asset& a, const core::Asset& b);
bool is_listed_download(std::span<const core::Asset> assets, const core::Asset& asset);

// The file at `path` has exactly the entry's size and SHA-256 (10, 11 or 12 otherwise).
Expected<void, feed::FeedError> check_download_file(const feed::ChannelEntry& entry, const std::filesystem::path& path);

// "{English} / {Arabic}" of a feed error.
std::string feed_error_text(feed::FeedError error);

}  // namespace qo::native
