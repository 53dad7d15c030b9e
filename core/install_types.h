// The install pipeline's records that the core model fills and reads: the
// package kind and the stored release with its assets. They live low in the
// model so that the release-information conversion, the status rules and the
// install pipeline share one definition.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.h"
#include "base/json.h"
#include "core/qo_version.h"

namespace qo::core {

// Stored and written by its variant name ("Msi" ... "TarGz"). The absence of a
// kind is an empty std::optional<PackageKind>.
enum class PackageKind : std::uint8_t {
  Msi = 0,
  PortableZip = 1,
  Dmg = 2,
  AppImage = 3,
  Deb = 4,
  Rpm = 5,
  Flatpak = 6,
  TarGz = 7,
};

inline constexpr std::array<PackageKind, 8> ALL_PACKAGE_KINDS = {
    PackageKind::Msi, PackageKind::PortableZip, PackageKind::Dmg,     PackageKind::AppImage,
    PackageKind::Deb, PackageKind::Rpm,         PackageKind::Flatpak, PackageKind::TarGz,
};

// The stored name of a kind, exactly as written in stored files (empty for a
// value outside the eight).
std::string_view package_kind_name(PackageKind kind);
// The kind of a stored name (exact, case-sensitive), or nothing.
std::optional<PackageKind> package_kind_from_name(std::string_view name);
// The text messages show for a kind ("Debian package (.deb)"); empty for a
// value outside the eight.
std::string_view package_kind_label(PackageKind kind);

struct Asset {
  std::string name;                   // a file name
  std::uint64_t size = 0;             // bytes; 0 when not known
  std::string url;                    // the download address
  std::optional<std::string> sha256;  // 64 lower-case hexadecimal digits

  friend bool operator==(const Asset&, const Asset&) = default;
};

struct Release {
  std::string tag;
  std::optional<Version> version;  // the tag read by parse_version
  std::string name;
  std::optional<std::int64_t> published_at;  // Unix seconds
  std::string html_url;                      // the release page
  std::string notes;
  bool prerelease = false;
  std::vector<Asset> assets;  // in the source's order

  friend bool operator==(const Release&, const Release&) = default;
};

// The strict reader of the stored records ("installed.json", "releases.json",
// the rollback history). It reads straight from a `json::Cursor`, so every
// refusal carries the byte offset where reading stopped.

// A refusal: the reader's text ("missing field `path`") and the byte offset
// in the document where reading stopped.
struct StoredError {
  std::string message;
  std::size_t offset = 0;
  friend bool operator==(const StoredError&, const StoredError&) = default;
};

template <class T>
using StoredRead = Expected<T, StoredError>;

// "{message} at line {} column {}" for a refusal of a read of `text`.
std::string stored_error_text(const StoredError& error, std::string_view text);

enum class FieldRule : std::uint8_t {
  Required,  // must be present
  Optional,  // missing or null give none
  Default,   // missing gives the default; null is a type error
};

struct FieldSpec {
  std::string_view name;
  FieldRule rule = FieldRule::Required;
};

// A stored record for the reader: its name as texts give it ("Release") and
// its members in declaration order.
struct StructShape {
  std::string_view name;
  std::span<const FieldSpec> fields;
};

// Reads `field` with the cursor at the member's value; it must consume the
// value or return a refusal.
using FieldReader = std::function<StoredRead<void>(std::size_t field)>;

// Reads the record at the cursor: an object (keys compared exactly, unknown
// keys skipped, a known key twice refused, required keys checked) or an array
// of the values in declaration order (trailing default keys may be missing;
// a shorter or longer array is refused). Members not found are left to the
// caller's defaults.
StoredRead<void> read_struct(json::Cursor& cursor, const StructShape& shape, const FieldReader& read_field);

// Reads an object whose keys are data; a key given twice reaches `read_entry`
// twice, so the caller keeps the later one.
StoredRead<void> read_map(json::Cursor& cursor, const std::function<StoredRead<void>(std::string key)>& read_entry);

// Reads an array, `read_item` once per element.
StoredRead<void> read_sequence(json::Cursor& cursor, const std::function<StoredRead<void>()>& read_item);

// Values of members. Null is refused unless the reader says "optional".
StoredRead<std::string> read_string_field(json::Cursor& cursor);
StoredRead<std::optional<std::string>> read_optional_string_field(json::Cursor& cursor);
StoredRead<bool> read_bool_field(json::Cursor& cursor);
// Whole numbers only: a fraction, an exponent or a value out of range is refused.
StoredRead<std::uint64_t> read_u64_field(json::Cursor& cursor);
StoredRead<std::int64_t> read_i64_field(json::Cursor& cursor);
StoredRead<std::optional<std::int64_t>> read_optional_i64_field(json::Cursor& cursor);
// A stored kind name, or an object whose only key is a stored name with null.
StoredRead<PackageKind> read_package_kind(json::Cursor& cursor);

StoredRead<Asset> read_asset(json::Cursor& cursor);
// The version text is read back with the strict Semantic Versioning grammar.
StoredRead<Release> read_release(json::Cursor& cursor);

// Reads a whole document with `read`; only JSON whitespace may follow it.
StoredRead<void> read_document(json::Cursor& cursor, const std::function<StoredRead<void>()>& read);

// The writers: keys in declaration order, absent values as null.
void write_asset(json::Writer& w, const Asset& asset);
void write_release(json::Writer& w, const Release& release);

}  // namespace qo::core
