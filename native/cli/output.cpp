/*
 * Turns product records, launcher state and feed values into the text and JSON the command line
 * prints. List and status output share one record writer, so a product has the same shape in both.
 * The launcher's status is first gathered into a `CliLauncherStatus`, which is then rendered as
 * JSON or as plain lines. The smaller writers append one value to a writer the caller has opened,
 * so inside an object the key must be written first.
 */
#include "native/cli/output.h"

#include <fmt/format.h>

#include <compare>
#include <variant>

#include "core/catalog.h"
#include "core/unicode_text.h"
#include "native/backend/launcher_restart.h"

namespace qo::cli {

namespace {

constexpr int kIndent = 2;

// A missing text becomes null instead of being left out, so the key before it still gets its
// value.
void write_optional(json::Writer& writer, const std::optional<std::string>& text) {
  if (text) {
    writer.value(*text);
  } else {
    writer.null();
  }
}

// Each reason is a pair in fixed order, English then Arabic, so readers tell the languages apart
// by position. No reasons gives an empty array.
void write_reasons(json::Writer& writer, const std::vector<core::Localized>& reasons) {
  writer.begin_array();
  for (const core::Localized& reason : reasons) writer.begin_array().value(reason.en).value(reason.ar).end_array();
  writer.end_array();
}

// Writes one complete object with the same keys for every record; unknown versions, size and open
// reason appear as null. A reader can therefore rely on the keys being there.
void write_record(json::Writer& w, const CliProductRecord& r) {
  w.begin_object();
  w.key("id").value(r.id);
  w.key("name").value(r.name);
  w.key("installed").value(r.installed);
  w.key("installed_version");
  write_optional(w, r.installed_version);
  w.key("installed_machine_version");
  write_optional(w, r.installed_machine_version);
  w.key("latest_version");
  write_optional(w, r.latest_version);
  w.key("machine_version");
  write_optional(w, r.machine_version);
  w.key("size");
  if (r.size) {
    write_size_json(w, *r.size);
  } else {
    w.null();
  }
  w.key("status").value(r.status);
  w.key("blocked").value(r.blocked);
  w.key("reasons");
  write_reasons(w, r.reasons);
  w.key("release_notes");
  write_release_notes_json(w, r.release_notes);
  w.key("assets");
  write_assets_json(w, r.assets);
  w.key("rollback_available").value(r.rollback_available);
  w.key("update_automatically").value(r.update_automatically);
  w.key("open").value(r.open);
  w.key("open_reason");
  write_optional(w, r.open_reason);
  w.end_object();
}

// "-" without a display text; the display text alone without a machine text;
// else "{display} ({machine})".
std::string version_line_text(const std::optional<std::string>& display, const std::optional<std::string>& machine) {
  // The display text decides: a machine text without one is dropped and the line shows "-".
  if (!display) return "-";
  if (!machine) return *display;
  return fmt::format("{} ({})", *display, *machine);
}

}  // namespace

// A missing version becomes "-", so a row keeps its four tab-separated fields and can be split by
// position.
std::vector<std::string> write_list_rows(std::span<const CliProductRecord> records) {
  std::vector<std::string> rows;
  rows.reserve(records.size());
  for (const CliProductRecord& r : records) {
    rows.push_back(fmt::format("{}\t{}\t{}\t{}", r.id, r.installed_version.value_or("-"),
                               r.latest_version.value_or("-"), r.status));
  }
  return rows;
}

std::string write_list_json(std::span<const CliProductRecord> records) {
  json::Writer w(kIndent);
  w.begin_array();
  for (const CliProductRecord& record : records) write_record(w, record);
  w.end_array();
  return w.take();
}

std::string write_status_json(const CliProductRecord& record) {
  json::Writer w(kIndent);
  write_record(w, record);
  return w.take();
}

// Compares the copy on disk with the channel's release, falling back to the running build when the
// installed version is unknown. Every version field is filled independently of the verdict on
// `status`, so a report can show versions and still say "unknown".
CliLauncherStatus report_launcher_status(const CliBackendState& state, std::string_view build_version,
                                         const std::optional<core::Version>& own_version,
                                         const native::ChannelVerdict& verdict) {
  const core::BrandProfile& profile = core::active_brand_profile();
  CliLauncherStatus status;
  status.id = std::string(profile.launcher_id);
  status.name = std::string(profile.launcher_product != nullptr ? profile.launcher_product->name : profile.launcher_id);

  const core::Release* release = nullptr;
  // `release` points into `verdict`, which outlives its use here. It stays null for other
  // verdicts, which leaves the latest fields unset and the status "unknown".
  if (const auto* offered = std::get_if<native::Offered>(&verdict)) {
    release = &offered->release;
    if (release->version) status.latest_machine_version = core::to_string(*release->version);
    status.latest_version = release_display_text(*release, status.name);
  }

  // A build version of white space alone counts as absent: the machine text stays empty and the
  // display text is made from the launcher version without a build.
  const bool has_build_version = !core::trim_unicode_white_space(build_version).empty();
  if (has_build_version) status.running_machine_version = std::string(build_version);
  status.running_version = core::display_build_version(
      core::LAUNCHER_VERSION, has_build_version ? std::optional<std::string_view>(build_version) : std::nullopt);

  if (own_version) {
    status.installed_machine_version = core::to_string(*own_version);
    status.installed_version = core::display_version(*status.installed_machine_version);
  }

  // The installed version wins over the running build, since a newer copy may already be on disk.
  // With 1.2.0 running, 1.3.0 installed and 1.3.0 offered, the status is "up_to_date".
  const std::optional<core::Version> current = own_version ? own_version : core::parse_version(build_version);
  if (release != nullptr && release->version && current) {
    // Only a lower precedence counts as an update: 1.2.0 against an offered 1.3.0 gives
    // "update_available", while an equal or newer copy gives "up_to_date".
    status.status =
        std::is_lt(core::compare_precedence(*current, *release->version)) ? "update_available" : "up_to_date";
  } else {
    status.status = "unknown";
  }

  // A refused channel's text comes before a stored notice. The reason is set apart from the
  // status, so a notice can accompany "up_to_date" too.
  if (const auto* refused = std::get_if<native::Unavailable>(&verdict)) {
    status.reason = refused->text;
  } else if (state.launcher_notice && *state.launcher_notice) {
    status.reason = **state.launcher_notice;
  }
  status.package_managed = native::backend::package_managed_copy.load();
  return status;
}

std::string write_launcher_status_json(const CliLauncherStatus& s) {
  json::Writer w(kIndent);
  w.begin_object();
  w.key("id").value(s.id);
  w.key("name").value(s.name);
  w.key("running_version").value(s.running_version);
  w.key("running_machine_version");
  write_optional(w, s.running_machine_version);
  w.key("installed_version");
  write_optional(w, s.installed_version);
  w.key("installed_machine_version");
  write_optional(w, s.installed_machine_version);
  w.key("latest_version");
  write_optional(w, s.latest_version);
  w.key("latest_machine_version");
  write_optional(w, s.latest_machine_version);
  w.key("status").value(s.status);
  w.key("reason");
  write_optional(w, s.reason);
  w.key("package_managed").value(s.package_managed);
  w.end_object();
  return w.take();
}

// The reason line is added only when there is one, and the text has no final line break, which is
// left to the caller.
std::string write_status_text(const CliLauncherStatus& s) {
  std::string text = fmt::format("{}\nrunning: {}\ninstalled: {}\nchannel latest: {}\nstatus: {}", s.name,
                                 version_line_text(s.running_version, s.running_machine_version),
                                 version_line_text(s.installed_version, s.installed_machine_version),
                                 version_line_text(s.latest_version, s.latest_machine_version), s.status);
  if (s.reason) text += fmt::format("\nreason: {}", *s.reason);
  return text;
}

// Accepted states are plain strings, refusals an object with the single key "Refused", such as
// {"Refused": "Expired"}. A reader can tell the two apart by the JSON type before looking at the
// name.
void write_trust_json(json::Writer& writer, feed::SignatureTrust trust) {
  switch (trust) {
    case feed::SignatureTrust::Signed:
      writer.value("Signed");
      return;
    case feed::SignatureTrust::UnsignedTest:
      writer.value("UnsignedTest");
      return;
    case feed::SignatureTrust::MissingSignature:
      writer.begin_object().key("Refused").value("MissingSignature").end_object();
      return;
    case feed::SignatureTrust::InvalidSignature:
      writer.begin_object().key("Refused").value("InvalidSignature").end_object();
      return;
    case feed::SignatureTrust::Expired:
      writer.begin_object().key("Refused").value("Expired").end_object();
      return;
    case feed::SignatureTrust::FutureIndex:
      writer.begin_object().key("Refused").value("FutureIndex").end_object();
      return;
  }
}

void write_size_json(json::Writer& writer, std::uint64_t size) { writer.value(size); }

// The map iterates in byte order of its language keys, so equal notes give equal output. An empty
// map gives an empty object, not null.
void write_release_notes_json(json::Writer& writer, const std::map<std::string, std::string>& notes) {
  writer.begin_object();
  for (const auto& [language, text] : notes) writer.key(language).value(text);
  writer.end_object();
}

void write_assets_json(json::Writer& writer, std::span<const core::Asset> assets) {
  writer.begin_array();
  for (const core::Asset& asset : assets) write_asset_json(writer, asset);
  writer.end_array();
}

// Name, size and URL are written as they stand; a missing checksum becomes null, which keeps it
// distinct from an empty text.
void write_asset_json(json::Writer& writer, const core::Asset& asset) {
  writer.begin_object();
  writer.key("name").value(asset.name);
  writer.key("size");
  write_size_json(writer, asset.size);
  writer.key("url").value(asset.url);
  writer.key("sha256");
  write_optional(writer, asset.sha256);
  writer.end_object();
}

}  // namespace qo::cli
