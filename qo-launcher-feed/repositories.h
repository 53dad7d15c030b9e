// Repositories: signed documents that list products under the repository's
// own id. Here are the user's repository list (the official repository first
// and always on, up to fifteen added ones), the merge of the loaded
// repositories' products into one catalogue list with its conflicts, the name
// shown for a product without a built-in entry, and the reading and checking
// of a repository document with its detached signature, its addresses and
// the icons it announces. All pure functions of their arguments.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.h"
#include "core/product_record.h"
#include "qo-launcher-feed/channel_address.h"
#include "qo-launcher-feed/feed_error.h"
#include "qo-launcher-feed/signature_trust.h"

namespace qo::feed {

using core::Localized;
using core::RepositoryIcon;
using core::RepositoryProduct;

inline constexpr std::string_view kOfficialRepositoryId = "qorvel";
// The official repository document on the maker's download host.
inline constexpr std::string_view kOfficialRepositoryUrl = "https://download.qorvel.com/repo/qorvel.json";
static_assert(kOfficialRepositoryUrl.starts_with(kBuiltinDownloadBase) &&
              kOfficialRepositoryUrl.substr(kBuiltinDownloadBase.size()) == "/repo/qorvel.json");
// Repositories a user may add beside the official one.
inline constexpr std::size_t kMaxUserRepositories = 15;
// Products in one merged catalogue list.
inline constexpr std::size_t kMaxMergedProducts = 512;

// The state of a repository, set by the repository layer; one byte.
enum class RepositoryStatus : std::uint8_t {
  Ok = 0,
  OfflineCached = 1,
  SignatureInvalid = 2,
  Expired = 3,
  Unsupported = 4,
  Offline = 5,
  Disabled = 6,
};

struct RepositoryConfig {
  std::string id;  // 1-64 bytes of [a-z0-9-]
  Localized name;
  std::string url;         // checked when the document is loaded
  std::string public_key;  // Base64: the built-in key for the official entry, else Ed25519
  bool enabled = false;
  bool core = false;  // the official repository; no other entry carries it
  std::uint64_t product_count = 0;
  std::optional<std::int64_t> last_refresh;  // Unix seconds
  RepositoryStatus status = RepositoryStatus::Offline;
  std::vector<std::string> conflicts;  // texts of the last merge

  friend bool operator==(const RepositoryConfig&, const RepositoryConfig&) = default;
};

// 1 to 64 bytes, each of a-z, 0-9 or "-".
bool is_valid_repository_id(std::string_view id);

// A fresh official entry: enabled, core, status Offline.
RepositoryConfig official_repository();

// Puts `list` into its canonical form: the official entry first (the stored
// one keeps its name, count, time, status and conflicts), then at most fifteen
// user entries with valid, unique ids and unique addresses, in their order.
// Addresses and keys are not checked here.
void normalize_repositories(std::vector<RepositoryConfig>& list);

// The Arabic label when `language` has at least two bytes and begins with
// "ar", else the English one.
std::string_view repository_status_label(RepositoryStatus status, std::string_view language);

// Product ids, compared byte for byte.
using ProductIdSet = std::set<std::string, std::less<>>;

// One loaded repository as the merge reads it; the products must outlive the call.
struct RepositoryProducts {
  std::string_view id;
  std::span<const RepositoryProduct> products;
};

struct MergeResult {
  std::vector<RepositoryProduct> products;
  // Repository id to its conflict texts "{product id} ({repository that has it})";
  // only repositories with a conflict have an entry.
  std::map<std::string, std::vector<std::string>, std::less<>> conflicts;
};

// Merges the repositories' products, in list order, first come first kept, at
// most 512. A product of `previous` that no repository lists any more stays,
// marked `no_longer_listed`, when its id is in `keep`. Sorted by `order`, then
// by id bytes.
MergeResult merge_repository_products(std::span<const RepositoryProducts> repositories,
                                      std::span<const RepositoryProduct> previous, const ProductIdSet& keep);

// The products that are listed or whose id is in `ids`, in order.
std::vector<RepositoryProduct> filter_listed_products(std::span<const RepositoryProduct> products,
                                                      const ProductIdSet& ids);

// "Qorvel " and the name with a leading "Qo"/"qo" dropped and its first
// character upper-cased ("qovault" shows as "Qorvel Vault"); a name that
// already begins with "Qorvel " stays as it is.
std::string product_display_name(std::string_view name);

// Limits of repository documents, in bytes.
inline constexpr std::size_t kMaxRepositoryDocument = 1'048'576;
inline constexpr std::size_t kMaxRepositorySignature = 16'384;
inline constexpr std::size_t kMaxRepositoryIcon = 262'144;
inline constexpr std::size_t kMaxRepositoryProducts = 512;

struct RepositoryDocument {
  std::uint32_t schema = 0;
  std::string id;
  Localized name;
  std::string publisher;
  std::int64_t created = 0;  // Unix seconds
  std::int64_t expires = 0;  // Unix seconds
  std::vector<RepositoryProduct> products;

  friend bool operator==(const RepositoryDocument&, const RepositoryDocument&) = default;
};

struct LoadedRepositoryDocument {
  RepositoryDocument document;  // every product's `repo_id` is the document's id
  SignatureTrust trust;         // Signed, or UnsignedTest when admitted
};

// Checks `config`'s address and key, verifies `signature` over `body` with
// that key, reads and validates the document and matches its id with
// `config`'s. A signature problem always refuses the document: 1 when it does
// not verify, 0 when it is missing and `allow_unsigned` is false.
// `allow_unsigned` also admits plain-http loopback addresses.
Expected<LoadedRepositoryDocument, FeedError> load_repository_document(std::string_view body,
                                                                       std::optional<std::string_view> signature,
                                                                       const RepositoryConfig& config,
                                                                       bool allow_unsigned, std::int64_t now);

// kCheckPassed, or the FeedError code of the first rule the document breaks:
// schema, times, ids, texts, product count, then each product in order.
std::uint8_t validate_repository_document(const RepositoryDocument& document, bool allow_unsigned,
                                          std::int64_t now);

// 44 characters of canonical Base64 for 32 bytes that decode (RFC 8032) to a
// point of the Ed25519 curve.
bool is_valid_public_key(std::string_view text);

// An https address (http only for a loopback host when `allow_unsigned`) with
// a host and no user-info (not even an empty one), query or fragment; its
// text passes is_plain_address.
bool is_valid_repository_url(std::string_view text, bool allow_unsigned);

// The endpoints of a channel index that a repository product names: the base
// is the text before the last "/channel/", or else the address's origin.
// Error 8 when the address or that base fails `is_valid_repository_url`.
Expected<ChannelEndpoints, FeedError> repository_endpoints(std::string_view index_url, bool allow_unsigned);

// kCheckPassed, or 4 (too large), 10 (size), 11 (digest) or 7 (a ".png" that
// is no PNG) for downloaded icon bytes against what the document announced.
std::uint8_t verify_download_bytes(const RepositoryIcon& icon, std::string_view bytes);

}  // namespace qo::feed
