// The process-wide channel stores that discovery replaces, the manifest
// refresh updates, the release-notes run fills and the authorisation reads:
// the verified channels, the discovery generation, the products whose
// manifests are still pending, the per-product refusals, the release notes and
// the package preferences. Also the computer as the channel code sees it and
// the answer records of the per-product questions.
//
// Each store has its own lock, held for one copy, look-up or update. The one
// nesting: the channel lock is held around a discovery's whole publication
// and around a settled group's changes of the pending set and the refusals,
// so a refresh never applies a stale group to a newer discovery; nothing
// takes the channel lock while holding another.
//
// Channels are kept as shared records that never change once a reader can
// hold them: a reader keeps one snapshot for as long as it likes, and a
// writer replaces a record instead of changing it (the refresh changes only
// the copy it made itself, while nobody else holds it), so readers always
// see a complete old or complete new channel.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/install_types.h"
#include "core/product_record.h"
#include "qo-launcher-feed/channel_entry.h"
#include "qo-launcher-feed/feed_platform.h"
#include "qo-launcher-feed/signature_trust.h"
#include "qorvel-machine/profile.h"

namespace qo::native {

using ProductIds = std::set<std::string, std::less<>>;

// One verified download channel.
struct ChannelState {
  std::vector<feed::ChannelEntry> entries;   // index order; a position identifies an entry
  std::vector<std::string> skipped_entries;  // one text per index entry the loader skipped
  std::int64_t created = 0;
  std::int64_t expires = 0;
  feed::SignatureTrust trust = feed::SignatureTrust::MissingSignature;
  std::string base_url;  // relative paths of entries are joined to this
  std::string index_url;
  std::string signature_url;
  ProductIds product_ids;  // the products this channel serves
  bool builtin = false;    // the built-in beta channel under the built-in key

  // True when the channel serves `product_id`; entries of other products are never acted on.
  bool serves(std::string_view product_id) const { return product_ids.contains(product_id); }
  friend bool operator==(const ChannelState&, const ChannelState&) = default;
};

using ChannelSnapshot = std::shared_ptr<const ChannelState>;
using ChannelList = std::vector<ChannelSnapshot>;

// --- Answer records ---

struct Offered {
  core::Release release;
  friend bool operator==(const Offered&, const Offered&) = default;
};
struct NotListed {
  friend bool operator==(const NotListed&, const NotListed&) = default;
};
struct Unavailable {
  std::string text;
  friend bool operator==(const Unavailable&, const Unavailable&) = default;
};
using ChannelVerdict = std::variant<Offered, NotListed, Unavailable>;

struct BuildCheck {
  bool blocked = false;
  std::vector<core::Localized> messages;
  friend bool operator==(const BuildCheck&, const BuildCheck&) = default;
};

struct OfferedAsset {
  core::Asset asset;
  core::PackageKind kind = core::PackageKind::TarGz;
  friend bool operator==(const OfferedAsset&, const OfferedAsset&) = default;
};

// --- The computer ---

// A copy of this computer's description, measured once per process.
machine::Profile cached_system_profile();
// Replaces the description `cached_system_profile` hands out and the fresh
// one made for an install folder (tests); empty functions restore the probes.
void set_system_profile_source(std::function<machine::Profile()> cached,
                               std::function<machine::Profile(std::string_view folder)> for_folder);
// A fresh description for an install into `folder`.
machine::Profile requirements_profile(std::string_view folder);

// The feed platforms this computer runs, most preferred first.
std::vector<feed::FeedPlatform> profile_platforms(const machine::Profile& profile);

// --- Channel stores ---

// The channel list as one snapshot (a copy of the pointers).
ChannelList channel_states();
// The first channel, in list order, that serves `product_id`.
ChannelSnapshot lookup_channel_state(std::string_view product_id);
std::uint64_t channel_generation();

// The generation and the channel list of one discovery, read together.
struct GenerationChannels {
  std::uint64_t generation = 0;
  ChannelList channels;
};
GenerationChannels channel_states_with_generation();

// Discovery's publication, all under the channel lock: advances the
// generation and replaces the pending-manifest set, the channel list and the
// refusals (each of the other two also under its own lock).
void publish_channel_discovery(ProductIds catalog_listed, ChannelList channels,
                               std::map<std::string, std::string, std::less<>> refusals);

// Runs `change` on the channel list under its lock, only while the generation
// is still `generation`; false (and nothing run) when a newer discovery
// published. `change` may change the pending set and the refusals: no
// discovery can publish until it returns.
bool change_channel_states_if_current(std::uint64_t generation, const std::function<void(ChannelList&)>& change);

bool is_catalog_listed(std::string_view product_id);
void remove_catalog_listed(std::string_view product_id);

std::optional<std::string> product_refusal(std::string_view product_id);
void set_product_refusal(std::string_view product_id, std::string text);

// Release notes are kept per product and entry address, so one product's
// notes never show for another product that reuses the same path.
struct ReleaseNotesKey {
  std::string product;
  std::string url;
  friend auto operator<=>(const ReleaseNotesKey&, const ReleaseNotesKey&) = default;
};
// The notes JSON text stored for the product's entry address, or empty.
std::string release_notes_for(std::string_view product_id, std::string_view url);
std::set<ReleaseNotesKey> stored_release_notes_keys();
// Adds or replaces the notes, all under one lock.
void store_release_notes(const std::vector<std::pair<ReleaseNotesKey, std::string>>& notes);

void record_refreshed_product_value(std::string_view product_id, std::vector<core::PackageKind> kinds);
// The recorded preference, empty when none was recorded.
std::vector<core::PackageKind> lookup_refreshed_product_value(std::string_view product_id);

// Puts every store back to its start-up state (tests).
void reset_channel_state();

}  // namespace qo::native
