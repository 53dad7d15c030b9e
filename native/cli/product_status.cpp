/*
 * Turns what the backend reported about one product id into a single status record, and answers
 * for ids that a command names. find_cli_product sends a catalogue product to
 * evaluate_product_status and ends in a failure for any other id. The evaluation settles the
 * status word first, then fills versions, size, notes and flags from the same release and
 * installed copy. The state is read and left unchanged; the notes fallback and the search for
 * unlisted products read the channel and repository snapshots instead.
 */
#include "native/cli/product_status.h"

#include <fmt/format.h>

#include <algorithm>
#include <compare>
#include <variant>

#include "base/ascii.h"
#include "base/json.h"
#include "base/log.h"
#include "core/catalog.h"
#include "core/qo_version.h"
#include "core/unicode_text.h"
#include "native/channels/authorize.h"
#include "native/channels/choice.h"
#include "native/channels/repositories.h"
#include "native/install/open_app.h"
#include "qo-launcher-feed/repositories.h"

namespace qo::cli {

namespace {

// Given when a release is offered but its asset list is empty; kNoReleaseReason covers a product
// with neither a release nor an installed copy.
const core::Localized kNoBuildReason{"The published release has no build for this platform yet.",
                                     "لا يتضمن الإصدار المنشور نسخة لهذا النظام بعد."};
const core::Localized kNoReleaseReason{"No release is published in the download channel for this platform yet.",
                                       "لم يُنشر بعد أي إصدار لهذا النظام في قناة التنزيل."};

// The result points into the map and is null for a missing id, so it must not outlive the entry.
// ProductMap's transparent comparator lets a string_view be looked up without building a string.
template <class V>
const V* find_entry(const ProductMap<V>& map, std::string_view id) {
  const auto found = map.find(id);
  return found == map.end() ? nullptr : &found->second;
}

bool flag_of(const ProductMap<bool>& map, std::string_view id) {
  const bool* flag = find_entry(map, id);
  return flag != nullptr && *flag;
}

// A JSON object whose members are all strings, by key (a repeated key keeps
// its later value); anything else gives an empty map.
std::map<std::string, std::string> read_release_notes(std::string_view text) {
  std::map<std::string, std::string> notes;
  auto parsed = json::parse_json(text);
  if (!parsed || !parsed->is_object()) return notes;
  for (const auto& [key, value] : parsed->members()) {
    const auto member = value.get_string();
    // One member that is not a string discards those already gathered: {"en": "a", "ar": 1} gives
    // an empty map, not the English text alone.
    if (!member) return {};
    notes.insert_or_assign(key, std::string(*member));
  }
  return notes;
}

// A refusal, one text in whichever languages it is written, as one reason:
// the text once, with no Arabic half of its own. Messages built from the
// English halves then still carry all of it.
core::Localized refusal_reason(const std::string& text) { return {text, ""}; }

}  // namespace

// "Qorvel Studio 1.0.2" for the product "Qorvel Studio" gives "1.0.2"; a release named just
// "Qorvel Studio" leaves nothing after the trim and falls back to the tag.
std::string release_display_text(const core::Release& release, std::string_view product_name) {
  if (release.name.starts_with(product_name)) {
    const std::string_view rest =
        core::trim_unicode_white_space(std::string_view(release.name).substr(product_name.size()));
    if (!rest.empty()) return std::string(rest);
  }
  return release.tag;
}

CliProductRecord evaluate_product_status(const CliBackendState& state, const core::ProfileProduct& product) {
  const std::string_view id = product.id;
  CliProductRecord record;
  record.id = std::string(id);
  record.name = std::string(product.name);

  const native::install::InstalledCopy* copy = find_entry(state.app_states, id);
  // Having an entry is what counts as installed; the copy's version may still be absent.
  record.installed = copy != nullptr;
  const native::ChannelVerdict* verdict = find_entry(state.release_states, id);
  if (const CliChannelAnswer* answer = find_entry(state.channel_answers, id)) {
    record.blocked = answer->blocked;
    // A refusal comes as one text in both places of its pair.
    for (const core::Localized& reason : answer->reasons) {
      record.reasons.push_back(reason.en == reason.ar ? refusal_reason(reason.en) : reason);
    }
  }

  // Points into the verdict held by the state, and stays null unless the verdict is an offer, so
  // the later steps test it before use.
  const core::Release* release = nullptr;
  if (verdict != nullptr) {
    if (const auto* offered = std::get_if<native::Offered>(verdict)) {
      release = &offered->release;
    } else if (const auto* refused = std::get_if<native::Unavailable>(verdict)) {
      // An unavailable verdict blocks the product even when the channel answer did not. Its text
      // is added only if that answer gave no reasons, so the more detailed ones are kept.
      record.blocked = true;
      if (record.reasons.empty()) record.reasons.push_back(refusal_reason(refused->text));
    }
  }
  const bool has_build = release != nullptr && !release->assets.empty();
  const std::optional<core::Version>* latest_known = has_build ? &release->version : nullptr;

  // The order decides which status wins. A block hides everything else, and a release without a
  // build outranks an installed copy, which then reads as not available for the platform. An
  // installed copy with no release at all still reads as installed.
  if (record.blocked) {
    record.status = kStatusBlocked;
  } else if (release != nullptr && !has_build) {
    record.status = kStatusNotAvailable;
    if (record.reasons.empty()) record.reasons.push_back(kNoBuildReason);
  } else if (record.installed) {
    // An update needs both versions known and the copy strictly lower: 1.0.1 against 1.0.2 is an
    // update, while an equal or higher copy, or one without a version, stays "installed". The null
    // test must come before has_value, since latest_known is null without a build.
    const bool newer = copy->version && latest_known != nullptr && latest_known->has_value() &&
                       std::is_lt(core::compare_precedence(*copy->version, **latest_known));
    record.status = newer ? kStatusUpdateAvailable : kStatusInstalled;
  } else if (has_build) {
    record.status = kStatusNotInstalled;
  } else {
    record.status = kStatusNotAvailable;
    if (record.reasons.empty()) record.reasons.push_back(kNoReleaseReason);
  }

  // Filled for a release without assets too, so a record can be not available for the platform and
  // still name the latest version.
  if (release != nullptr) {
    record.machine_version = core::version_text(*release);
    record.latest_version = release_display_text(*release, product.name);
  }

  if (copy != nullptr && copy->version) {
    const std::string installed = core::to_string(*copy->version);
    record.installed_machine_version = installed;
    // The release's display text fits only when the installed copy is that
    // very version, build metadata included.
    if (release != nullptr && release->version && record.latest_version && *release->version == *copy->version) {
      record.installed_version = record.latest_version;
    } else if (id == native::kVaultProductId) {
      // The vault product shows its version text unchanged where other products go through
      // display_version.
      record.installed_version = installed;
    } else {
      record.installed_version = core::display_version(installed);
    }
  }

  // front() is valid here because has_build already proved the asset list is not empty.
  if (has_build) record.size = release->assets.front().size;
  if (release != nullptr) record.assets = release->assets;

  std::optional<std::string> notes;
  if (release != nullptr && !release->notes.empty()) {
    notes = release->notes;
  } else {
    // Reached without a release as well as with one whose notes are empty, so a blocked product
    // can still show the notes of its channel entry.
    notes = lookup_channel_entry_notes(id);
  }
  if (notes) record.release_notes = read_release_notes(*notes);

  record.rollback_available = flag_of(state.rollback_available, id);
  record.update_automatically = flag_of(state.automatic_updates, id);

  const bool* open_blocks = find_entry(state.open_apps, id);
  // An entry in open_apps means the app was found running, and its value says whether that holds
  // back an update. A false value therefore still gives open as true, but with no reason text.
  record.open = record.installed && open_blocks != nullptr;
  if (record.open && *open_blocks) {
    record.open_reason = native::install::app_open_text(product, native::install::GuardedAction::Update);
  }
  return record;
}

CliResult<CliProductRecord> find_cli_product(const CliBackendState& state, std::string_view id) {
  const core::ProfileProduct* product = core::find_profile_product(id);
  // The launcher's id is kept out even if the catalogue lists it; resolve_cli_product gives no
  // name for it either, so it ends as an unknown product.
  if (product != nullptr && id != core::active_brand_profile().launcher_id) {
    return evaluate_product_status(state, *product);
  }
  if (auto name = resolve_cli_product(id)) {
    // With installed false and a name present this call fails each time, and its error is moved
    // out to become the result.
    auto refused = refuse_not_offered(false, name);
    if (!refused) return fail(std::move(refused.error()));
  }
  return fail(CliFailure{fmt::format("Unknown product: {}", id), kExitUnknownProduct});
}

std::optional<std::string> resolve_cli_product(std::string_view id) {
  if (id == core::active_brand_profile().launcher_id) return std::nullopt;
  const auto documents = native::snapshot_repository_documents();
  if (!documents) return std::nullopt;
  const auto found = std::find_if(documents->products.begin(), documents->products.end(),
                                  [&](const core::RepositoryProduct& p) { return p.id == id && !p.listed; });
  if (found == documents->products.end()) return std::nullopt;
  // A display name made up of white space alone counts as missing, and the plain name is used.
  if (!core::trim_unicode_white_space(found->display_name).empty()) {
    return feed::product_display_name(found->display_name);
  }
  return feed::product_display_name(found->name);
}

std::optional<std::string> lookup_channel_entry_notes(std::string_view id) {
  const native::ChannelSnapshot channel = native::lookup_channel_state(id);
  if (!channel) return std::nullopt;
  const native::EntryChoice choice = native::select_channel_entry(*channel, id, native::cached_system_profile(),
                                                                  native::lookup_refreshed_product_value(id));
  const auto* chosen = std::get_if<native::Chosen>(&choice);
  // The index comes from a separate choice, so it is checked against the entry list before it is
  // used below.
  if (chosen == nullptr || chosen->entry_index >= channel->entries.size()) return std::nullopt;
  std::string notes = native::release_notes_for(id, channel->entries[chosen->entry_index].url);
  // Empty notes become none, so the caller has one test for absence and does not parse an empty
  // text.
  if (notes.empty()) return std::nullopt;
  return notes;
}

RequirementReasons requirement_reasons(const std::optional<machine::RequirementVerdict>& verdict) {
  RequirementReasons result;
  // The verdict is tested for presence before its outcome is read. Any outcome other than
  // compatible passes its issues on, and blocked is set just for the blocking one.
  if (!verdict || verdict->outcome == machine::RequirementOutcome::Compatible) return result;
  result.blocked = verdict->outcome == machine::RequirementOutcome::Blocked;
  for (const machine::RequirementIssue& issue : verdict->issues)
    result.reasons.push_back({issue.english, issue.arabic});
  return result;
}

// Without a current offer the vault product is held back like the others; offer_waits_for_close is
// asked only once there is a release to judge.
bool open_copy_blocks_update(const CliBackendState& state, std::string_view id) {
  if (id != native::kVaultProductId) return true;
  const native::ChannelVerdict* verdict = find_entry(state.release_states, id);
  const auto* offered = verdict != nullptr ? std::get_if<native::Offered>(verdict) : nullptr;
  return offered == nullptr || native::offer_waits_for_close(id, offered->release);
}

CliResult<void> refuse_not_offered(bool installed, const std::optional<std::string>& name) {
  if (installed || !name) return {};
  // Logged before the failure is returned, and dereferencing the name is valid because the test
  // above has ruled out none.
  log::warn(kCliLogTarget, "CLI: install refused: {} is not offered for new installs", *name);
  return fail(CliFailure{fmt::format("{0} is not offered for new installs at the moment. Copies already installed "
                                     "keep working and can still be updated and removed.",
                                     *name),
                         kExitNotOffered});
}

}  // namespace qo::cli
