// Everything the companion prints about products and about the launcher
// itself, as one text: tab-separated list rows, and JSON indented by two
// spaces with keys in a fixed order, absent values as null, empty lists and
// maps as [] and {}, and Arabic written as raw UTF-8. No text ends with a line
// feed; the entry adds it. The field writers are shared with the diagnostics.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "core/install_types.h"
#include "core/qo_version.h"
#include "native/channels/state.h"
#include "native/cli/product_status.h"
#include "qo-launcher-feed/feed_error.h"
#include "qo-launcher-feed/signature_trust.h"

namespace qo::cli {

// The launcher's own status.
struct CliLauncherStatus {
  std::string id;
  std::string name;
  std::string running_version;                         // display form of the running build
  std::optional<std::string> running_machine_version;  // the build version
  std::optional<std::string> installed_version;        // display form of the own install record's version
  std::optional<std::string> installed_machine_version;
  std::optional<std::string> latest_version;  // display text of the release the channel offers
  std::optional<std::string> latest_machine_version;
  std::string status;  // "up_to_date", "update_available" or "unknown"
  std::optional<std::string> reason;
  bool package_managed = false;
  friend bool operator==(const CliLauncherStatus&, const CliLauncherStatus&) = default;
};

// One row per record: id, installed version, latest version (each "-" when
// absent) and status, joined by tabs.
std::vector<std::string> write_list_rows(std::span<const CliProductRecord> records);
// An array of the records; [] without any.
std::string write_list_json(std::span<const CliProductRecord> records);
std::string write_status_json(const CliProductRecord& record);

// The launcher's status from the channel's verdict on it (`authorize_product`),
// the running build's version text and the version of its own install record.
CliLauncherStatus report_launcher_status(const CliBackendState& state, std::string_view build_version,
                                         const std::optional<core::Version>& own_version,
                                         const native::ChannelVerdict& verdict);
std::string write_launcher_status_json(const CliLauncherStatus& status);
// Five lines, six with a reason: name, "running: ", "installed: ",
// "channel latest: ", "status: " and "reason: ".
std::string write_status_text(const CliLauncherStatus& status);

// "{English} / {Arabic}" of a feed error.
inline std::string format_index_error_both_languages(feed::FeedError error) { return feed::fmt_feed_error(error); }

// The field values, written where the writer stands (after a key or in an array).
// "Signed", "UnsignedTest", or {"Refused": reason} for a refused document.
void write_trust_json(json::Writer& writer, feed::SignatureTrust trust);
void write_size_json(json::Writer& writer, std::uint64_t size);
void write_release_notes_json(json::Writer& writer, const std::map<std::string, std::string>& notes);
void write_assets_json(json::Writer& writer, std::span<const core::Asset> assets);
void write_asset_json(json::Writer& writer, const core::Asset& asset);

}  // namespace qo::cli
