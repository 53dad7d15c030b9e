/*
 * Decides what a product offers and whether a given file may be downloaded and installed.
 * `authorize_product` builds the release to show, and `resolve_channel_offer` later picks the
 * asset from it. The two install checks start from an asset alone, find the channel entry that
 * yields it and test the index times again. Channel state and preference are looked up anew on
 * each call, so a later step can refuse what an earlier one offered. The vault product is handed
 * to its own functions when no channel state exists for it.
 */
#include "native/channels/authorize.h"

#include <algorithm>
#include <variant>

#include <fmt/format.h>

#include "base/ascii.h"
#include "core/catalog.h"
#include "core/qo_version.h"
#include "native/channels/choice.h"
#include "native/channels/seams.h"
#include "native/channels/repositories.h"
#include "native/channels/vault_catalog.h"
#include "qo-launcher-feed/candidates.h"
#include "qo-launcher-feed/index_times.h"
#include "qorvel-machine/requirement_check.h"

namespace qo::native {
namespace {

using feed::ChannelEntry;
using feed::FeedError;

constexpr std::string_view kRefreshIndex = "Refresh the download index / حدّث فهرس التنزيلات";
constexpr std::string_view kInvalidAddress = "Invalid download address / عنوان تنزيل غير صالح";
constexpr std::string_view kChannelUnavailable = "Download channel unavailable / قناة التنزيل غير متاحة";
constexpr std::string_view kNotAuthorizedByIndex =
    "Download was not authorized by the index / فهرس التنزيلات لا يجيز هذا الملف";
constexpr std::string_view kNotAuthorized = "Download not authorized / تنزيل غير مُجاز";
constexpr std::string_view kNoPreferredInstaller = "No installer is authorized by the current package preference";
constexpr std::string_view kPreferenceChanged =
    "Package preference changed; refresh before installing / تغيّرت صيغة الحزمة؛ حدّث قبل التثبيت";
constexpr std::string_view kUnsupportedInstaller = "Unsupported installer / مثبّت غير مدعوم";
constexpr std::string_view kNoCompatibleBuild = "No compatible build / لا يوجد إصدار متوافق";

// The vault product takes its own installer catalogue when no channel serves it.
bool vault_branch(std::string_view product_id, const ChannelSnapshot& channel) {
  // A channel state for the product takes precedence, so the vault's own catalogue is a fallback.
  if (product_id != kVaultProductId || channel) return false;
  const auto listed = core::find_catalogue_product(product_id);
  return listed && std::holds_alternative<core::DoruzozCatalog>(listed->source);
}

// The tag holds the machine version in both cases, while the parsed version comes from the
// upstream version for an exe installer. A product "Demo" with upstream version 2.1 and revision 3
// is named "Demo 2.1 r3".
core::Release release_of(const core::ProfileProduct& product, const ChannelEntry& entry, bool via_exe) {
  core::Release release;
  release.published_at = entry.published;
  release.tag = entry.machine_version;
  release.version = core::parse_version(via_exe ? entry.upstream_version : entry.machine_version);
  release.name = fmt::format("{} {} r{}", product.name, entry.upstream_version, entry.revision);
  release.html_url = core::product_releases_url(product);
  release.prerelease = false;
  return release;
}

// The highest parsed version among the product's entries; the later of two equal ones.
const ChannelEntry* newest_entry(const ChannelState& channel, std::string_view product_id) {
  const ChannelEntry* best = nullptr;
  std::optional<core::Version> best_version;
  for (const auto& entry : channel.entries) {
    if (entry.product != product_id) continue;
    auto version = core::parse_version(entry.machine_version);
    if (!version) {
      // An entry whose version can't be parsed counts just until a parsed one turns up. With
      // versions "x", "1.2", "y", "1.2", where x and y don't parse, the result moves from the
      // first to the second and ends on the fourth.
      if (!best_version) best = &entry;
      continue;
    }
    if (!best_version || core::compare_total(*version, *best_version) >= 0) {
      best = &entry;
      best_version = std::move(version);
    }
  }
  return best;
}

// Uses the present time because an index that was valid when the state was stored may have expired
// by the time the user installs.
std::optional<FeedError> recheck_index_times(const ChannelState& channel) {
  return feed::index_failure(feed::trust_byte(channel.trust), channel.created, channel.expires, channel_now());
}

// `entry` points into the entries of `channel`, so the snapshot travels with it and must be held
// as long as the pointer is used.
struct AuthorisedEntry {
  ChannelSnapshot channel;
  const ChannelEntry* entry = nullptr;
};

// The first channel, and its first entry, that gives `asset` for a product
// the channel serves; another channel's listing of a product never counts.
AuthorisedEntry find_authorised_entry(const core::Asset& asset) {
  for (const auto& channel : channel_states()) {
    for (const auto& entry : channel->entries) {
      if (!channel->serves(entry.product)) continue;
      // The asset is rebuilt from the channel's base address and the entry, then compared with the
      // caller's, so an asset that was altered or made up elsewhere finds no entry.
      auto built = entry_asset(channel->base_url, entry);
      if (built && assets_equal(*built, asset)) return {channel, &entry};
    }
  }
  return {};
}

std::string joined_findings(const std::vector<machine::RequirementIssue>& findings) {
  std::string out;
  for (const auto& f : findings) {
    if (!out.empty()) out += '\n';
    out += f.english;
    out += " / ";
    out += f.arabic;
  }
  return out;
}

}  // namespace

ChannelVerdict authorize_product(const core::ProfileProduct& product) {
  if (auto refusal = product_refusal(product.id)) return Unavailable{std::move(*refusal)};
  const ChannelSnapshot channel = lookup_channel_state(product.id);
  // This test must precede the one for a missing channel: the vault branch applies just when there
  // is no channel, and would otherwise end in the text asking for a refresh.
  if (vault_branch(product.id, channel)) return authorize_vault(product);
  if (!channel) return Unavailable{std::string(kRefreshIndex)};

  const auto preference = lookup_refreshed_product_value(product.id);
  EntryChoice choice = select_channel_entry(*channel, product.id, cached_system_profile(), preference);
  if (auto* failed = std::get_if<Failed<std::string>>(&choice)) return Unavailable{failed->error};
  if (std::holds_alternative<NoEntry>(choice)) {
    // Nothing was chosen, yet the product may still be listed. Its newest entry is then offered as
    // a release without assets, so the version can be shown while `resolve_channel_offer` finds
    // nothing to install.
    const ChannelEntry* newest = newest_entry(*channel, product.id);
    if (newest == nullptr) return NotListed{};
    return Offered{release_of(product, *newest, false)};
  }

  const Chosen& chosen = std::get<Chosen>(choice);
  // The index is valid for the entries of the snapshot given to `select_channel_entry`, so both
  // must come from the same one.
  const ChannelEntry& entry = channel->entries[chosen.entry_index];
  auto asset = entry_asset(channel->base_url, entry);
  if (!asset) return Unavailable{std::string(kInvalidAddress)};
  core::Release release = release_of(product, entry, chosen.via_exe_installer);
  release.notes = release_notes_for(product.id, entry.url);
  release.assets.push_back(std::move(*asset));
  // Adds the other files of the same product, platform and machine version, such as an .rpm beside
  // a chosen .deb. If the preference changes later, `resolve_channel_offer` can then still find
  // the newly chosen file in this release. A sibling without a usable address is left out, whereas
  // the chosen entry without one fails the whole answer.
  for (const auto& other : channel->entries) {
    if (other.product != entry.product || other.platform != entry.platform ||
        other.machine_version != entry.machine_version || other.url == entry.url) {
      continue;
    }
    if (auto same_release = entry_asset(channel->base_url, other)) release.assets.push_back(std::move(*same_release));
  }
  return Offered{std::move(release)};
}

bool is_vault_windows_installer(std::string_view product_id, std::string_view asset_name) {
  constexpr std::string_view kExe = ".exe";
  // The length test keeps the subtraction from wrapping around for names shorter than four
  // characters. "Setup.EXE" matches as well.
  return product_id == kVaultProductId && asset_name.size() >= kExe.size() &&
         equals_ignoring_ascii_case(asset_name.substr(asset_name.size() - kExe.size()), kExe);
}

bool offer_waits_for_close(std::string_view product_id, const core::Release& release) {
  if (product_id != kVaultProductId) return true;
  const auto offer = resolve_channel_offer(product_id, release, lookup_refreshed_product_value(product_id));
  // A vault product without an offer also gives true; just a resolved .exe offer gives false.
  return !(offer && is_vault_windows_installer(product_id, offer->asset.name));
}

// Each obstacle gives an empty result without a reason; `authorize_product` and
// `resolve_product_release` supply the texts. The preference comes from the caller and is not
// looked up here.
std::optional<OfferedAsset> resolve_channel_offer(std::string_view product_id, const core::Release& release,
                                                  std::span<const core::PackageKind> preference) {
  if (check_repository_settings(product_id)) return std::nullopt;
  const ChannelSnapshot channel = lookup_channel_state(product_id);
  if (vault_branch(product_id, channel)) return resolve_vault_offer(release);
  if (!channel) return std::nullopt;
  EntryChoice choice = select_channel_entry(*channel, product_id, cached_system_profile(), preference);
  const Chosen* chosen = std::get_if<Chosen>(&choice);
  if (chosen == nullptr || chosen->outcome == machine::RequirementOutcome::Blocked) return std::nullopt;
  auto asset = entry_asset(channel->base_url, channel->entries[chosen->entry_index]);
  // The channel may have been refreshed since `release` was built. A file the release does not
  // list is then withheld, so what gets installed belongs to the release the caller holds.
  if (!asset || !is_listed_download(release.assets, *asset)) return std::nullopt;
  const auto kind = package_kind_for(chosen->artifact_kind);
  if (!kind) return std::nullopt;
  return OfferedAsset{std::move(*asset), *kind};
}

BuildCheck resolve_product_release(std::string_view product_id) {
  // The refusal is a single text, so it fills both the English and the Arabic place of the
  // message.
  if (auto refusal = product_refusal(product_id)) return {true, {{*refusal, *refusal}}};
  const ChannelSnapshot channel = lookup_channel_state(product_id);
  if (vault_branch(product_id, channel)) return vault_build_check();
  if (!channel) return {};
  const auto preference = lookup_refreshed_product_value(product_id);
  EntryChoice choice = select_channel_entry(*channel, product_id, cached_system_profile(), preference);
  if (auto* failed = std::get_if<Failed<std::string>>(&choice)) return {true, {{failed->error, failed->error}}};
  const Chosen* chosen = std::get_if<Chosen>(&choice);
  // Having no chosen entry is not reported as a problem here; `authorize_product` already covers
  // that case.
  if (chosen == nullptr || chosen->outcome == machine::RequirementOutcome::Compatible) return {};
  BuildCheck check;
  // An outcome that is neither compatible nor blocked passes its findings on as messages with
  // `blocked` false.
  check.blocked = chosen->outcome == machine::RequirementOutcome::Blocked;
  for (const auto& f : chosen->findings) check.messages.push_back({f.english, f.arabic});
  return check;
}

// An empty result means the asset may be installed into this folder; a string is the reason it may
// not.
std::optional<std::string> select_install_artifact(const core::Asset& asset,
                                                   const std::filesystem::path& install_folder) {
  if (is_vault_asset(asset)) return select_vault_artifact(asset, install_folder);
  const AuthorisedEntry found = find_authorised_entry(asset);
  if (!found.channel) return std::string(kChannelUnavailable);
  if (auto failure = recheck_index_times(*found.channel)) return feed_error_text(*failure);
  if (found.entry == nullptr) return std::string(kNotAuthorizedByIndex);
  const ChannelState& channel = *found.channel;
  const ChannelEntry& entry = *found.entry;
  if (auto refusal = check_repository_settings(entry.product)) return refusal;

  const auto preference = lookup_refreshed_product_value(entry.product);
  EntryChoice choice = select_channel_entry(channel, entry.product, cached_system_profile(), preference);
  if (auto* failed = std::get_if<Failed<std::string>>(&choice)) return failed->error;
  if (std::holds_alternative<NoEntry>(choice)) return std::string(kNoPreferredInstaller);
  const Chosen& chosen = std::get<Chosen>(choice);
  const auto chosen_asset = entry_asset(channel.base_url, channel.entries[chosen.entry_index]);
  // Being in the index is not enough: the asset must also be what would be chosen now. If a .deb
  // was offered and the preference has since moved to .rpm, the .deb is still found above but is
  // refused here.
  if (!chosen_asset || !assets_equal(*chosen_asset, asset)) return std::string(kPreferenceChanged);

  auto candidate = chosen.via_exe_installer ? feed::exe_installer_candidate(entry, channel.base_url)
                                            : feed::package_candidate(entry, channel.base_url);
  if (!candidate) return feed_error_text(candidate.error());
  // The candidate has two layers: an error, handled above, and a success without a value, which
  // means this entry gives no candidate to check.
  if (!*candidate) return std::string(kUnsupportedInstaller);
  // Requirements are evaluated again with a profile made for the install folder; the cached
  // profile used for the choice above knows nothing of that folder.
  const machine::Profile profile = requirements_profile(install_folder.string());
  const std::vector<feed::ReleaseCandidate> one{**candidate};
  const auto verdict = machine::evaluate_requirements(profile, one);
  if (!verdict) return std::string(kNoCompatibleBuild);
  // Findings short of a block do not stop the installation and are dropped here;
  // `resolve_product_release` is what reports them.
  if (verdict->outcome != machine::RequirementOutcome::Blocked) return std::nullopt;
  return joined_findings(verdict->issues);
}

// Checks an asset together with its file on disk; an empty result means it passed. The package
// choice is not repeated, so a preference changed since `select_install_artifact` ran does not
// refuse the file here.
std::optional<std::string> check_install_authorization(const core::Asset& asset, const std::filesystem::path& file) {
  if (is_vault_asset(asset)) return check_vault_download(asset, file);
  const AuthorisedEntry found = find_authorised_entry(asset);
  if (!found.channel) return std::string(kChannelUnavailable);
  if (auto failure = recheck_index_times(*found.channel)) return feed_error_text(*failure);
  if (found.entry == nullptr) return std::string(kNotAuthorized);
  if (auto refusal = check_repository_settings(found.entry->product)) return refusal;
  // The file is checked last, against the entry found for the asset, after the refusals that don't
  // need the file.
  if (auto checked = check_download_file(*found.entry, file); !checked) return feed_error_text(checked.error());
  return std::nullopt;
}

}  // namespace qo::native
