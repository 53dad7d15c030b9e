/*
 * Chooses the one installer of the vault product for a platform, out of an index that must be
 * signed and a catalogue of installers. Control runs from verify_installer_catalog, which checks
 * the catalogue's bytes, to parse_installer_index, which verifies and reads the index and passes
 * its version on as an upper bound, to select_catalog_entry, which picks the row. Three outcomes
 * stay apart: an error, an empty optional when the index lists nothing for the platform, and a
 * result with an empty `entry` when no row fits. Nothing is kept between calls.
 */
#include "qo-launcher-feed/vault_catalog.h"

#include <algorithm>

#include "base/ascii.h"
#include "base/json.h"
#include "base/sha256.h"
#include "qo-launcher-feed/candidates.h"
#include "qo-launcher-feed/channel_index.h"
#include "qo-launcher-feed/index_times.h"
#include "qo-launcher-feed/read_error.h"
#include "qo-launcher-feed/record_fields.h"
#include "qo-launcher-feed/repositories.h"
#include "qo-launcher-feed/signature.h"
#include "qo-launcher-feed/url.h"
#include "qo_build_config.h"

namespace qo::feed {
namespace {

using json::Origin;
using json::Value;

// The key id is derived from the same built-in key that is passed along, so the two arguments
// cannot disagree.
bool verifies_with_builtin_key(std::string_view document, std::string_view signature) {
  return verify_detached_signature(document, signature, key_id_for(build::kBuiltinVerifyKey),
                                   build::kBuiltinVerifyKey);
}

// Records of both documents: object or array form, unknown members skipped,
// a known member named twice refused (they are read straight from text).
std::optional<IndexedInstaller> read_indexed(const Value& value) {
  // Positions in kFields are the positions in the record that comes back, here and in the readers
  // below; reordering the names means renumbering the (*r)[i] accesses.
  static constexpr std::array<std::string_view, 1> kFields = {"version"};
  auto r = detail::read_exact_record(value, kFields, Origin::Text);
  if (!r) return std::nullopt;
  auto version = detail::required_string((*r)[0], "version");
  if (!version) return std::nullopt;
  return IndexedInstaller{std::move(*version)};
}

// All or nothing: one platform whose value cannot be read loses the whole product, and with it the
// whole index in read_installer_index.
std::optional<IndexedProduct> read_indexed_product(const Value& value) {
  static constexpr std::array<std::string_view, 2> kFields = {"id", "platforms"};
  auto r = detail::read_exact_record(value, kFields, Origin::Text);
  if (!r) return std::nullopt;
  auto id = detail::required_string((*r)[0], "id");
  const Value* platforms = (*r)[1];
  if (!id || platforms == nullptr || !platforms->is_object()) return std::nullopt;
  IndexedProduct product{std::move(*id), {}};
  for (const auto& [key, v] : platforms->members()) {
    auto indexed = read_indexed(v);
    if (!indexed) return std::nullopt;
    product.platforms.insert_or_assign(key, std::move(*indexed));  // the last of a repeated key counts
  }
  return product;
}

// Checks shape only. The schema number and the times are judged by parse_installer_index, so an
// index of another schema but the same shape ends as UnsupportedSchema, while one of another shape
// ends as Unreadable.
std::optional<InstallerIndex> read_installer_index(std::string_view text) {
  static constexpr std::array<std::string_view, 4> kFields = {"schema", "created", "expires", "products"};
  auto root = json::parse_json(text, {.max_depth = kFeedJsonDepth});
  if (!root) return std::nullopt;
  auto r = detail::read_exact_record(*root, kFields, Origin::Text);
  if (!r) return std::nullopt;
  InstallerIndex index;
  // An absent member is a null pointer, hence the test before each getter. The UINT32_MAX bound is
  // what lets the cast below keep the value.
  const auto schema = (*r)[0] ? (*r)[0]->get_uint(UINT32_MAX) : std::nullopt;
  const auto created = (*r)[1] ? (*r)[1]->get_int() : std::nullopt;
  const auto expires = (*r)[2] ? (*r)[2]->get_int() : std::nullopt;
  const Value* products = (*r)[3];
  if (!schema || !created || !expires || products == nullptr || !products->is_array()) return std::nullopt;
  index.schema = static_cast<std::uint32_t>(*schema);
  index.created = *created;
  index.expires = *expires;
  for (const auto& item : products->items()) {
    auto product = read_indexed_product(item);
    if (!product) return std::nullopt;
    index.products.push_back(std::move(*product));
  }
  return index;
}

std::optional<InstallerCatalogEntry> read_catalog_entry(const Value& value) {
  static constexpr std::array<std::string_view, 8> kFields = {"product", "platform", "version", "kind",
                                                              "url",     "size",     "sha256",  "published"};
  auto r = detail::read_exact_record(value, kFields, Origin::Text, 7);
  if (!r) return std::nullopt;
  InstallerCatalogEntry e;
  // Must list its targets in the order of the first five names in kFields, since one index serves
  // both arrays.
  std::string* texts[] = {&e.product, &e.platform, &e.version, &e.kind, &e.url};
  for (std::size_t i = 0; i < 5; ++i) {
    auto t = detail::required_string((*r)[i], kFields[i]);
    if (!t) return std::nullopt;
    *texts[i] = std::move(*t);
  }
  auto size = detail::required_uint((*r)[5], UINT64_MAX, "size");
  auto sha256 = detail::required_string((*r)[6], "sha256");
  if (!size || !sha256) return std::nullopt;
  e.size = *size;
  e.sha256 = std::move(*sha256);
  // Absent and null both mean no publication time. A value of another kind is not ignored: it
  // makes the entry, and so the catalogue, unreadable.
  if (const Value* published = (*r)[7]; published != nullptr && !published->is_null()) {
    const auto t = published->get_int();
    if (!t) return std::nullopt;
    e.published = *t;
  }
  return e;
}

struct Catalog {
  std::uint32_t schema = 0;
  std::vector<InstallerCatalogEntry> entries;
};

// A malformed row fails the catalogue even when it belongs to another product or platform. This is
// stricter than is_sound, which is asked only about rows that could be chosen.
std::optional<Catalog> read_catalog(std::string_view text) {
  static constexpr std::array<std::string_view, 2> kFields = {"schema", "entries"};
  auto root = json::parse_json(text, {.max_depth = kFeedJsonDepth});
  if (!root) return std::nullopt;
  auto r = detail::read_exact_record(*root, kFields, Origin::Text);
  if (!r) return std::nullopt;
  const auto schema = (*r)[0] ? (*r)[0]->get_uint(UINT32_MAX) : std::nullopt;
  const Value* entries = (*r)[1];
  if (!schema || entries == nullptr || !entries->is_array()) return std::nullopt;
  Catalog catalog{static_cast<std::uint32_t>(*schema), {}};
  for (const auto& item : entries->items()) {
    auto entry = read_catalog_entry(item);
    if (!entry) return std::nullopt;
    catalog.entries.push_back(std::move(*entry));
  }
  return catalog;
}

// Compares exactly, so "appimage" and "AppImage" pass but "APPIMAGE" does not. An id with none of
// the three prefixes allows no kind, which leaves the selection empty instead of failing it.
bool kind_allowed(std::string_view canonical_id, std::string_view kind) {
  if (canonical_id.starts_with("windows-")) return kind == "exe" || kind == "msi";
  if (canonical_id.starts_with("macos-")) return kind == "dmg" || kind == "pkg";
  if (canonical_id.starts_with("linux-")) return kind == "tar.gz" || kind == "AppImage" || kind == "appimage";
  return false;
}

// Sizes from 1 to kMaxInstallerSize inclusive pass. The address must also agree with the declared
// kind: a row of kind "msi" whose path ends in ".exe" is not sound.
bool is_sound(const InstallerCatalogEntry& e) {
  if (!is_valid_repository_url(e.url, false)) return false;
  if (e.size < 1 || e.size > kMaxInstallerSize) return false;
  if (!is_sha256_hex(e.sha256)) return false;
  return parse_url(e.url).has_value() && vault::url_path_has_kind_suffix(e.url, e.kind);
}

}  // namespace

namespace vault {

std::optional<VersionTriple> parse_numeric_version(std::string_view text) {
  VersionTriple parts{};
  std::size_t count = 0;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = text.find('.', start);
    const std::string_view part = text.substr(start, dot == std::string_view::npos ? dot : dot - start);
    // The count is tested before the part is stored, which keeps the write to parts[count++]
    // within its three slots.
    if (part.empty() || count == 3) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : part) {
      if (c < '0' || c > '9') return std::nullopt;
      const auto digit = static_cast<std::uint64_t>(c - '0');
      // Tests for overflow without overflowing. With value 1844674407370955161, digit 5 passes and
      // gives exactly UINT64_MAX; digit 6 lowers the limit to 1844674407370955160 and is refused.
      if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
      value = value * 10 + digit;
    }
    parts[count++] = value;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (count != 3) return std::nullopt;
  return parts;
}

// Lower is preferred. "pkg" falls to the last return, so a "dmg" of the same version wins over it.
int installer_kind_rank(std::string_view kind) {
  if (kind == "dmg" || kind == "msi" || kind == "AppImage" || kind == "appimage") return 0;
  if (kind == "exe" || kind == "tar.gz") return 1;
  return 2;
}

// Versions compare number by number from the left, so 1.10.0 is newer than 1.9.9. Equal version
// and equal rank give false, which keeps the earlier row in select_catalog_entry.
bool is_better_catalog_entry(const VersionTriple& version, std::string_view kind, const VersionTriple& best_version,
                             std::string_view best_kind) {
  if (version != best_version) return version > best_version;
  return installer_kind_rank(kind) < installer_kind_rank(best_kind);
}

bool url_path_has_kind_suffix(std::string_view url, std::string_view kind) {
  const auto parsed = parse_url(url);
  if (!parsed) return false;
  std::string suffix = ".";
  suffix += ascii_lower(kind);
  return ascii_lower(parsed->path).ends_with(suffix);
}

// The pointer leads into the caller's products and lives no longer than they do.
const IndexedProduct* find_vault_product(std::span<const IndexedProduct> products) {
  for (const auto& p : products) {
    if (p.id == kVaultProductId) return &p;
  }
  return nullptr;
}

std::size_t count_vault_products(std::span<const IndexedProduct> products) {
  return static_cast<std::size_t>(
      std::count_if(products.begin(), products.end(), [](const IndexedProduct& p) { return p.id == kVaultProductId; }));
}

}  // namespace vault

// The arguments are checked before the catalogue is read, so a bad version or platform gives
// InvalidRelease even when the catalogue is unreadable too.
Expected<std::optional<InstallerCatalogEntry>, FeedError> select_catalog_entry(std::string_view catalog_bytes,
                                                                              std::string_view platform_key,
                                                                              std::string_view index_version) {
  if (catalog_bytes.size() > kMaxInstallerCatalogBytes) return fail(FeedError::TooLarge);
  const auto bound = vault::parse_numeric_version(index_version);
  const auto canonical = canonical_platform_id(platform_key);
  if (!bound || !canonical) return fail(FeedError::InvalidRelease);
  const auto catalog = read_catalog(catalog_bytes);
  if (!catalog) return fail(FeedError::Unreadable);
  if (catalog->schema != kInstallerCatalogSchema) return fail(FeedError::UnsupportedSchema);

  // Points into `catalog`, which stays unchanged while the loop runs; the chosen entry is copied
  // out before it goes away.
  const InstallerCatalogEntry* best = nullptr;
  vault::VersionTriple best_version{};
  for (const auto& e : catalog->entries) {
    if (e.product != kVaultProductId || e.platform != *canonical) continue;
    const auto version = vault::parse_numeric_version(e.version);
    // Comes before the kind test, so a malformed version fails the catalogue even on a row whose
    // kind would have been passed over.
    if (!version) return fail(FeedError::InvalidRelease);
    // Newer rows are skipped, not refused: with a bound of 2.1.0, rows 2.0.5 and 2.2.0 yield
    // 2.0.5. Skipped rows never reach is_sound.
    if (*version > *bound || !kind_allowed(*canonical, e.kind)) continue;
    // Tested before the comparison, so an unsound row fails the catalogue even if it would have
    // lost to a better one.
    if (!is_sound(e)) return fail(FeedError::InvalidRelease);
    // For Windows rows 1.3.0 msi, 1.4.0 exe, 1.4.0 msi in that order, each replaces the one
    // before: the second by version, the third by rank 0 against 1.
    if (best == nullptr || vault::is_better_catalog_entry(*version, e.kind, best_version, best->kind)) {
      best = &e;
      best_version = *version;
    }
  }
  if (best == nullptr) return std::optional<InstallerCatalogEntry>();
  return std::optional<InstallerCatalogEntry>(*best);
}

Expected<std::optional<CheckedInstallerCatalog>, FeedError> parse_installer_index(
    std::string_view index_bytes, std::optional<std::string_view> index_signature, std::string_view catalog_bytes,
    std::string_view platform_key, std::int64_t now) {
  using Result = std::optional<CheckedInstallerCatalog>;
  if (index_bytes.size() > kMaxInstallerIndexBytes) return fail(FeedError::TooLarge);
  if (!index_signature) return fail(FeedError::Unsigned);
  if (index_signature->size() > kMaxInstallerSignatureBytes) return fail(FeedError::TooLarge);
  // The signature covers the raw bytes and is checked before the JSON reader sees them. Both sizes
  // are limited first, which bounds the work done on unverified input.
  if (!verifies_with_builtin_key(index_bytes, *index_signature)) return fail(FeedError::BadSignature);

  const auto index = read_installer_index(index_bytes);
  if (!index) return fail(FeedError::Unreadable);
  if (index->schema != kInstallerIndexSchema) return fail(FeedError::UnsupportedSchema);
  if (index->created < 0 || index->expires <= index->created) return fail(FeedError::InvalidRelease);
  if (const auto failure = index_time_failure(index->created, index->expires, now)) return fail(*failure);
  // Makes find_vault_product's first match the only one. Two records of the product are refused
  // whether or not either lists this platform.
  if (vault::count_vault_products(index->products) > 1) return fail(FeedError::InvalidRelease);
  const auto canonical = canonical_platform_id(platform_key);
  if (!canonical) return fail(FeedError::InvalidRelease);

  const IndexedProduct* product = vault::find_vault_product(index->products);
  // Decided before the catalogue is read, so an unreadable catalogue does not turn "no release
  // here" into an error.
  if (product == nullptr) return Result();
  // Index keys are canonical ids: a key spelled "linux-x64" is never found.
  const auto found = product->platforms.find(std::string(*canonical));
  if (found == product->platforms.end()) return Result();
  const std::string& version = found->second.version;
  if (!vault::parse_numeric_version(version)) return fail(FeedError::InvalidRelease);

  // An empty entry is still a success: the caller then gets the index's version and times without
  // an installer.
  auto entry = select_catalog_entry(catalog_bytes, platform_key, version);
  if (!entry) return fail(entry.error());
  CheckedInstallerCatalog checked;
  checked.entry = std::move(*entry);
  checked.version = version;
  checked.created = index->created;
  checked.expires = index->expires;
  checked.catalog_signed = false;
  // Speaks for the index, whose signature has been verified by now; the catalogue's own is
  // reported in `catalog_signed`.
  checked.trust = trust_byte(SignatureTrust::Signed);
  return Result(std::move(checked));
}

// A catalogue without a signature is accepted and reported as such, while one with a signature
// that does not verify fails. These checks precede the index's, so their errors win when both
// documents are at fault.
Expected<std::optional<CheckedInstallerCatalog>, FeedError> verify_installer_catalog(
    std::string_view index_bytes, std::optional<std::string_view> index_signature, std::string_view catalog_bytes,
    std::optional<std::string_view> catalog_signature, std::string_view platform_key, std::int64_t now) {
  if (catalog_bytes.size() > kMaxInstallerCatalogBytes) return fail(FeedError::TooLarge);
  if (catalog_signature) {
    if (catalog_signature->size() > kMaxInstallerSignatureBytes) return fail(FeedError::TooLarge);
    if (!verifies_with_builtin_key(catalog_bytes, *catalog_signature)) return fail(FeedError::BadSignature);
  }
  auto checked = parse_installer_index(index_bytes, index_signature, catalog_bytes, platform_key, now);
  // Two layers to pass before the flag can be set: no error, and a release listed for the
  // platform.
  if (checked && *checked) (*checked)->catalog_signed = catalog_signature.has_value();
  return checked;
}

}  // namespace qo::feed
