// The installer catalogue of the vault product (`qovault`): a signed
// installer index that names the current version per platform, and a
// catalogue of installers with its own detached signature. Both are verified
// against the build's own key, checked against their limits and times, and
// the one installer that fits a platform and the index's version is chosen.
// All pure functions of their arguments.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.h"
#include "qo-launcher-feed/feed_error.h"
#include "qo-launcher-feed/signature_trust.h"

namespace qo::feed {

inline constexpr std::string_view kVaultProductId = "qovault";
inline constexpr std::size_t kMaxInstallerIndexBytes = 1'048'576;
inline constexpr std::size_t kMaxInstallerCatalogBytes = 4'194'304;
inline constexpr std::size_t kMaxInstallerSignatureBytes = 16'384;
inline constexpr std::uint64_t kMaxInstallerSize = 17'179'869'184;  // 16 GiB
inline constexpr std::uint32_t kInstallerIndexSchema = 2;
inline constexpr std::uint32_t kInstallerCatalogSchema = 1;

// One installer of the catalogue; texts are kept exactly as written.
struct InstallerCatalogEntry {
  std::string product;
  std::string platform;  // canonical id, such as "linux-x86_64"
  std::string version;   // three dot-separated decimal numbers
  std::string kind;      // "msi", "exe", "dmg", "pkg", "tar.gz", "AppImage" or "appimage"
  std::string url;
  std::uint64_t size = 0;
  std::string sha256;
  std::optional<std::int64_t> published;
  friend bool operator==(const InstallerCatalogEntry&, const InstallerCatalogEntry&) = default;
};

// The version one product is current at on one platform.
struct IndexedInstaller {
  std::string version;
  friend bool operator==(const IndexedInstaller&, const IndexedInstaller&) = default;
};

struct IndexedProduct {
  std::string id;
  std::map<std::string, IndexedInstaller> platforms;  // canonical id -> version; a repeated key keeps the last
  friend bool operator==(const IndexedProduct&, const IndexedProduct&) = default;
};

struct InstallerIndex {
  std::uint32_t schema = 0;
  std::int64_t created = 0;
  std::int64_t expires = 0;
  std::vector<IndexedProduct> products;
};

struct CheckedInstallerCatalog {
  std::optional<InstallerCatalogEntry> entry;  // none: nothing fits
  std::string version;                         // the index's version for the platform
  std::int64_t created = 0;
  std::int64_t expires = 0;
  bool catalog_signed = false;                 // the catalogue came with a signature, which verified
  std::uint8_t trust = trust_byte(SignatureTrust::Signed);
  friend bool operator==(const CheckedInstallerCatalog&, const CheckedInstallerCatalog&) = default;
};

// Checks the catalogue's own size and signature (when given), then the index
// and the choice (`parse_installer_index`). Nothing when the index lists no
// release of the vault product for the platform key (a wire name such as
// "linux-x64"). `now` is Unix seconds.
Expected<std::optional<CheckedInstallerCatalog>, FeedError> verify_installer_catalog(
    std::string_view index_bytes, std::optional<std::string_view> index_signature, std::string_view catalog_bytes,
    std::optional<std::string_view> catalog_signature, std::string_view platform_key, std::int64_t now);

// Verifies and reads the index (a signature is required), checks its times,
// finds the vault product's version for the platform and chooses from the
// catalogue; `catalog_signed` is left false.
Expected<std::optional<CheckedInstallerCatalog>, FeedError> parse_installer_index(
    std::string_view index_bytes, std::optional<std::string_view> index_signature, std::string_view catalog_bytes,
    std::string_view platform_key, std::int64_t now);

// The best sound installer of the vault product for the platform whose
// version is at most `index_version`; nothing when none fits. A fitting entry
// that is not sound fails the whole catalogue with 7.
Expected<std::optional<InstallerCatalogEntry>, FeedError> select_catalog_entry(std::string_view catalog_bytes,
                                                                              std::string_view platform_key,
                                                                              std::string_view index_version);

// The smaller rules of the installer catalogue; their names differ in
// meaning from the requirement check's version reader, hence the namespace.
namespace vault {

using VersionTriple = std::array<std::uint64_t, 3>;

// Exactly three dot-separated runs of ASCII digits, each fitting 64 bits.
std::optional<VersionTriple> parse_numeric_version(std::string_view text);

// 0 for "dmg", "msi", "AppImage", "appimage"; 1 for "exe", "tar.gz"; 2 otherwise.
int installer_kind_rank(std::string_view kind);

// A newer version, or the same version and a strictly lower kind rank.
bool is_better_catalog_entry(const VersionTriple& version, std::string_view kind, const VersionTriple& best_version,
                             std::string_view best_kind);

// The address's path (without query or fragment), in ASCII lower case, ends
// with "." and the kind in lower case.
bool url_path_has_kind_suffix(std::string_view url, std::string_view kind);

// The first product whose id is exactly the vault product's, and how many there are.
const IndexedProduct* find_vault_product(std::span<const IndexedProduct> products);
std::size_t count_vault_products(std::span<const IndexedProduct> products);

}  // namespace vault

}  // namespace qo::feed
