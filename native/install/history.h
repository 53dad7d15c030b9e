// A product's rollback folder, <base>/rollback/<id>: the kept installers of
// its current and previous install, named <sha256>.<extension>, and the
// document "history.json" that says which is which. Callers pass the data
// folder as `base`. Every operation checks the id first and makes sure the
// folder exists as a real folder, so even a read creates it.
//
// This module owns the folder, the kept installers' names and the stored
// document's file handling; the document's records are the install records'
// and are read and written by their reader and writer.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/expected.h"
#include "native/install/records.h"

namespace qo::native::install {

// The document "history.json": the kept installer of the installed version
// and of the one before it, the rollback target. The empty history has neither.
struct ProductHistory {
  std::optional<SavedArtifact> current;
  std::optional<SavedArtifact> previous;

  friend bool operator==(const ProductHistory&, const ProductHistory&) = default;
};

// The largest "history.json" that is read.
inline constexpr std::size_t kRollbackHistoryLimit = 1024 * 1024;

// <base>/rollback/<id>, created when missing. "Unsafe product identifier" for
// an id that may not become a path component; otherwise the text of
// `create_dir_checked` when the folder or an ancestor is a link or not a
// folder, or cannot be created.
Expected<std::filesystem::path, std::string> rollback_dir(std::string_view product_id,
                                                          const std::filesystem::path& base);

// The extension a kept installer takes from the asset's name: "tar.gz" for a
// name ending in ".tar.gz" in any case, otherwise what follows the last "."
// of the name's last component, as written. None when there is no such
// extension or it is not 1 to 12 ASCII letters and digits.
std::optional<std::string> kept_installer_extension(std::string_view asset_name);

// The path of the kept installer of an asset: the rollback folder joined with
// the lower-case digest, "." and the extension. "Missing valid SHA-256" unless
// `sha256` is 64 hexadecimal digits; "Unsupported artifact filename" without a
// usable extension. Creates only the rollback folder; the file is not looked at.
Expected<std::filesystem::path, std::string> saved_artifact_path(std::string_view product_id,
                                                                 const std::filesystem::path& base,
                                                                 std::string_view asset_name,
                                                                 const std::optional<std::string>& sha256);

// The same for the asset of a kept installer: its `name` and `sha256`.
Expected<std::filesystem::path, std::string> saved_artifact_path(std::string_view product_id,
                                                                 const std::filesystem::path& base,
                                                                 const Asset& asset);

// The product's history; the empty history when there is no "history.json".
// The refusals of `read_history_document`, or "Could not read rollback
// metadata ({})" with the reader's text, line and column.
Expected<ProductHistory, std::string> read_rollback_history(std::string_view product_id,
                                                            const std::filesystem::path& base);

// Stores the history through `write_history_document`: two-space
// indentation, `current` then `previous`, each null when absent, no final
// line feed. "path contains invalid UTF-8 characters" for a record path that
// is not UTF-8, and then nothing is written. `before_rename` as there.
Expected<void, std::string> write_rollback_history(
    std::string_view product_id, const std::filesystem::path& base, const ProductHistory& history,
    const std::function<bool(const std::filesystem::path& temporary)>& before_rename = {});

// The stored text of the product's "history.json", or none when there is no
// such file. "Unsafe rollback metadata" for a link, a folder or another kind
// of file, or one over `kRollbackHistoryLimit` bytes; the system's error text
// when it cannot be read. The file is opened without following a link.
Expected<std::optional<std::string>, std::string> read_history_document(std::string_view product_id,
                                                                        const std::filesystem::path& base);

// Replaces the product's "history.json" with the text `render` produces,
// which runs only after the folder and the old file are checked, so its
// refusal (a record path that is not UTF-8) comes after theirs and nothing is
// written. "Unsafe rollback metadata" when something other than an ordinary
// file is at the path. The new file is written beside the old one, synced and
// renamed over it (0600), so an interrupted write leaves the old document
// whole. `before_rename`, for tests, runs between the two; false abandons the
// write there as a crash would.
Expected<void, std::string> write_history_document(
    std::string_view product_id, const std::filesystem::path& base,
    const std::function<Expected<std::string, std::string>()>& render,
    const std::function<bool(const std::filesystem::path& temporary)>& before_rename = {});

}  // namespace qo::native::install
