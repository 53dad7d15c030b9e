// What the companion knows of each product: the backend's answers of this run
// gathered in `CliBackendState`, and the status record of one product worked
// out from them. Evaluation never fails; only the lookup of an id a command
// names does (unknown, or known to a repository but not offered).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/brand_profile.h"
#include "core/install_types.h"
#include "core/product_record.h"
#include "native/channels/state.h"
#include "native/cli/failure.h"
#include "native/install/detection.h"
#include "qorvel-machine/requirement_verdict.h"

namespace qo::cli {

inline constexpr std::string_view kCliLogTarget = "kestrum_launcher_native::qo_cli";

template <class V>
using ProductMap = std::map<std::string, V, std::less<>>;

// The channel's answer on one product's build for this computer.
struct CliChannelAnswer {
  bool blocked = false;
  std::vector<core::Localized> reasons;  // English, then Arabic
  friend bool operator==(const CliChannelAnswer&, const CliChannelAnswer&) = default;
};

// The last value the backend reported for each product during this run.
struct CliBackendState {
  std::optional<core::Release> launcher_offer;
  // Outer none: unset (nothing since the last offer); inner none: a notice
  // without text.
  std::optional<std::optional<std::string>> launcher_notice;
  ProductMap<native::install::InstalledCopy> app_states;
  ProductMap<native::ChannelVerdict> release_states;
  ProductMap<CliChannelAnswer> channel_answers;
  ProductMap<bool> rollback_available;
  ProductMap<bool> automatic_updates;
  // The installed apps found running when the command started: whether the
  // open copy holds back an update.
  ProductMap<bool> open_apps;
  bool check_finished = false;
};

inline constexpr std::string_view kStatusBlocked = "blocked";
inline constexpr std::string_view kStatusNotAvailable = "not_available_for_platform";
inline constexpr std::string_view kStatusUpdateAvailable = "update_available";
inline constexpr std::string_view kStatusInstalled = "installed";
inline constexpr std::string_view kStatusNotInstalled = "not_installed";

struct CliProductRecord {
  std::string id;
  std::string name;
  bool installed = false;
  std::optional<std::string> installed_version;          // display form
  std::optional<std::string> installed_machine_version;  // Semantic Versioning text
  std::optional<std::string> latest_version;             // the channel's release, display text
  std::optional<std::string> machine_version;            // the channel's release, version text
  std::optional<std::uint64_t> size;                     // bytes of the release's first asset
  std::string status;                                    // one of the five status words
  bool blocked = false;
  std::vector<core::Localized> reasons;
  std::map<std::string, std::string> release_notes;  // language code to text
  std::vector<core::Asset> assets;
  bool rollback_available = false;
  bool update_automatically = false;
  bool open = false;
  std::optional<std::string> open_reason;
  friend bool operator==(const CliProductRecord&, const CliProductRecord&) = default;
};

// The display text of a release: its name with `product_name` taken off the
// front and white space trimmed, when the name begins with it and something
// remains; else its tag.
std::string release_display_text(const core::Release& release, std::string_view product_name);

// The record of `product` from `state` as it is now; the release notes come
// from the release, else from the channel entry that fits this computer.
CliProductRecord evaluate_product_status(const CliBackendState& state, const core::ProfileProduct& product);

// The record of a catalogue product other than the launcher itself; code 9
// for a product a verified repository knows but does not offer for new
// installs; else code 3 "Unknown product: {id}".
CliResult<CliProductRecord> find_cli_product(const CliBackendState& state, std::string_view id);

// The display name of a product that a verified repository carries with
// `listed` false; none for the launcher's own id and for any other product.
std::optional<std::string> resolve_cli_product(std::string_view id);

// The notes text recorded for the channel entry that fits this computer.
std::optional<std::string> lookup_channel_entry_notes(std::string_view id);

struct RequirementReasons {
  bool blocked = false;
  std::vector<core::Localized> reasons;  // the issues of a blocked verdict, the notes of another
  friend bool operator==(const RequirementReasons&, const RequirementReasons&) = default;
};
// A requirement verdict as a blocked flag and reasons; none (no candidate)
// and a compatible verdict give no reasons.
RequirementReasons requirement_reasons(const std::optional<machine::RequirementVerdict>& verdict);

// Whether the open copy of an installed app holds back its update: always,
// but for the vault product when the channel currently offers it as a Windows
// installer, whose own setup program handles a running copy.
bool open_copy_blocks_update(const CliBackendState& state, std::string_view id);

// Nothing when `installed` is true or no name is given; otherwise the warning
// is logged and the install is refused with code 9.
CliResult<void> refuse_not_offered(bool installed, const std::optional<std::string>& name);

}  // namespace qo::cli
