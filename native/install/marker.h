// The managed-install marker: a small file per product, <data>/managed/<id>.json,
// saying that the installed copy at one version is registered for managed
// updates with the companion as its updater. Both programs read and write it;
// it is written through the one atomic writer and read through the one
// limited reader, so a reader sees the old marker or the new one, never a part.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/expected.h"

namespace qo::native::install {

inline constexpr std::uint32_t kManagedMarkerSchema = 1;
inline constexpr std::string_view kManagedUpdater = "qolauncher-cli";

// The marker record, fields in file order.
struct ManagedInstall {
  std::uint32_t schema = kManagedMarkerSchema;
  std::string product;
  std::string version;  // as the caller gave it
  std::string updater{kManagedUpdater};
  std::int64_t recorded_at = 0;  // Unix seconds

  friend bool operator==(const ManagedInstall&, const ManagedInstall&) = default;
};

// <data>/managed/<id>.json; "Unsafe managed product identifier" for an id
// that may not become a file name. Nothing is looked up.
Expected<std::filesystem::path, std::string> managed_marker_path(const std::filesystem::path& data,
                                                                 std::string_view product_id);

// The id must be a safe path id ("Unsafe managed product identifier"); the
// version 1 to 128 bytes of UTF-8 text without control characters, C1
// included ("Invalid managed product version").
Expected<void, std::string> check_marker_fields(std::string_view product_id, std::string_view version);

// The file form: an object of the five fields (any order, unknown members
// ignored) or an array of their values in file order; nothing if the text is
// not exactly one such record.
std::optional<ManagedInstall> parse_managed_marker(std::string_view text);

// The pretty form, two-space indentation and no final line feed. Fails with
// the writer's text when a text field is not UTF-8.
Expected<std::string, std::string> write_managed_marker_json(const ManagedInstall& marker);

// No marker when the file does not exist; the marker when it is valid for
// this product; otherwise the first failure's text. Creates the "managed"
// folder when it is missing.
Expected<std::optional<ManagedInstall>, std::string> read_managed_marker(const std::filesystem::path& data,
                                                                          std::string_view product_id);

// Writes a fresh marker for `version` stamped with the clock, replacing a
// valid or invalid file as long as the path holds an ordinary file or
// nothing. The marker is private to the user (0600).
Expected<void, std::string> write_managed_marker(const std::filesystem::path& data, std::string_view product_id,
                                                 std::string_view version);
// The same stamped with `now` (Unix seconds). `before_rename`, for tests, runs
// once the new marker is written and synced beside the old one; false abandons
// the write there as a crash would.
Expected<void, std::string> write_managed_marker(
    const std::filesystem::path& data, std::string_view product_id, std::string_view version, std::int64_t now,
    const std::function<bool(const std::filesystem::path& temporary)>& before_rename = {});

// Deletes the marker; one that is already gone is no error.
Expected<void, std::string> remove_managed_marker(const std::filesystem::path& data, std::string_view product_id);

// Writes the marker unless a valid one already records exactly `version`; a
// marker that reads as an error is left alone and its text returned.
Expected<void, std::string> refresh_managed_marker(const std::filesystem::path& data, std::string_view product_id,
                                                   std::string_view version);

// Passes only when a valid marker records exactly `version`.
Expected<void, std::string> check_managed_registration(const std::filesystem::path& data,
                                                       std::string_view product_id, std::string_view version);

}  // namespace qo::native::install
