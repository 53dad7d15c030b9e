// The install records: what is installed ("installed.json" in the data
// folder), the kept installers of the rollback history, and how the running
// launcher itself is installed. Both programs read and write the same file,
// so the stored names and forms are fixed.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/expected.h"
#include "base/json.h"
#include "core/install_types.h"

namespace qo::native::install {

using core::Asset;
using core::package_kind_label;
using core::PackageKind;
using core::Release;

// The install record of one app.
struct Record {
  std::string version;  // the installed version text
  PackageKind kind = PackageKind::AppImage;
  std::filesystem::path path;                // the install location
  std::int64_t installed_at = 0;             // Unix seconds
  std::vector<std::filesystem::path> files;  // what the install placed, for uninstalling
  bool needs_root = false;                   // installed through the package manager with administrator approval

  friend bool operator==(const Record&, const Record&) = default;
};

// The records of "installed.json" by product id, in byte order of the ids.
using Manifest = std::map<std::string, Record>;

// An installer kept for a later rollback, with what it produced.
struct SavedArtifact {
  Release release;
  Asset asset;
  PackageKind kind = PackageKind::AppImage;
  Record record;

  friend bool operator==(const SavedArtifact&, const SavedArtifact&) = default;
};

// How the running launcher is installed; never stored.
namespace layout {
struct MacApp {
  std::filesystem::path path;
  friend bool operator==(const MacApp&, const MacApp&) = default;
};
struct Msi {
  std::filesystem::path path;
  friend bool operator==(const Msi&, const Msi&) = default;
};
struct Portable {
  std::filesystem::path path;
  friend bool operator==(const Portable&, const Portable&) = default;
};
struct AppImage {
  std::filesystem::path path;
  friend bool operator==(const AppImage&, const AppImage&) = default;
};
struct Package {
  PackageKind kind = PackageKind::Deb;
  std::filesystem::path path;
  friend bool operator==(const Package&, const Package&) = default;
};
}  // namespace layout

using InstalledLayout = std::variant<layout::MacApp, layout::Msi, layout::Portable, layout::AppImage, layout::Package>;

// The log's form: Package(Deb, "/usr/bin/app"), the path quoted and escaped.
std::string debug_text(const InstalledLayout& layout);

// A record stamped with `now` in whole Unix seconds (0 before 1970).
Record new_install_record(std::string_view version, PackageKind kind, std::filesystem::path path,
                          std::vector<std::filesystem::path> files, bool needs_root,
                          std::chrono::system_clock::time_point now);
// The same, stamped with the wall clock.
Record new_install_record(std::string_view version, PackageKind kind, std::filesystem::path path,
                          std::vector<std::filesystem::path> files, bool needs_root);

// The strict readers and the writers of the records, for the stored files
// that hold them.
core::StoredRead<Record> read_install_record(json::Cursor& cursor);
core::StoredRead<SavedArtifact> read_saved_artifact(json::Cursor& cursor);
// Refuses a path that is not valid UTF-8 with "path contains invalid UTF-8 characters".
Expected<void, std::string> write_install_record(json::Writer& w, const Record& record);
Expected<void, std::string> write_saved_artifact(json::Writer& w, const SavedArtifact& artifact);

// The records of an "installed.json" text, or the refusal with its line and column.
Expected<Manifest, std::string> parse_install_manifest(std::string_view text);
// The text of "installed.json": two-space indentation, ids in byte order, no
// final line feed; or "path contains invalid UTF-8 characters".
Expected<std::string, std::string> encode_install_manifest(const Manifest& apps);

// The records of the file at `path`; never fails: missing or unreadable gives
// no records. A file that exists but cannot be read (over 16 MiB or not a
// valid document) is first renamed to "installed.json.unreadable-{now}" with a
// warning, so the next save cannot destroy the records it held.
Manifest load_install_manifest(const std::filesystem::path& path, std::int64_t now);
Manifest load_install_manifest(const std::filesystem::path& path);

// Writes every record to `path` in one atomic replacement; the error text of
// a refused path or of the write, and then the file is as it was. A saved
// record spends the intent of the operation that produced it
// (revision_intent.h).
Expected<void, std::string> save_install_manifest(const Manifest& apps, const std::filesystem::path& path);

}  // namespace qo::native::install
