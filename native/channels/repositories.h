// The repository state of the process: the settings as the backend last
// received them (with a generation that tells whether they changed during a
// refresh), the validity window of each repository's last verified document,
// the last stored refresh, and the install-time check built on them. Also the
// per-repository cache file "repository.json" and its signed envelope.
//
// Lock order: `repository_settings` before `last_repository_refresh`; every
// other lock is taken alone. Readers get deep copies and work unlocked.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.h"
#include "base/stored_file.h"
#include "core/product_record.h"
#include "qo-launcher-feed/repositories.h"

namespace qo::native {

using core::RepositoryProduct;
using feed::ProductIdSet;
using feed::RepositoryConfig;

// The launcher's own product id; always kept in the catalogue.
inline constexpr std::string_view kLauncherProductId = "qolauncher";
// A cache file holds a body of up to 1 MiB with its JSON escaping.
inline constexpr std::size_t kRepositoryCacheLimit = 2'129'920;

// The result of a repository refresh, and what the process keeps of the last one.
struct RepositoryRefresh {
  std::vector<RepositoryConfig> repositories;  // statuses, names, counts, times, conflicts filled in
  std::vector<RepositoryProduct> products;     // merged, plus the channel-derived ones once collected
  std::vector<std::string> new_product_ids;    // not in the catalogue before this refresh
  bool unsigned_admitted = false;              // some document was admitted without a verified signature
  friend bool operator==(const RepositoryRefresh&, const RepositoryRefresh&) = default;
};

// Normalises `list` and stores it; the generation advances when it differs
// from the stored list by `repository_lists_equal`.
void set_repository_settings(std::vector<RepositoryConfig> list);

// True when the stored settings equal `list` by `repository_lists_equal`.
bool repositories_unchanged(const std::vector<RepositoryConfig>& list);

// Same length and, index by index, equal id, url, public_key, enabled and core.
// Names, statuses, counts, times and conflicts do not count; order does.
bool repository_lists_equal(const std::vector<RepositoryConfig>& a, const std::vector<RepositoryConfig>& b);

// A deep copy of the last stored refresh; nothing before the first one.
std::optional<RepositoryRefresh> snapshot_repository_documents();

// Adds the channel-derived `products` to `refresh` and stores it as the last
// refresh. Fails, storing nothing, when the settings no longer match the
// refresh's repositories or when the 512-product limit is reached.
Expected<void, std::string> collect_repository_products(RepositoryRefresh& refresh,
                                                        std::vector<RepositoryProduct> products);

// Keeps the listed products and those in `keep` (plus the launcher itself),
// and the new ids of the products that stay.
void filter_repository_products(RepositoryRefresh& refresh, const ProductIdSet& keep);

// Nothing when an install or update of `product_id` may go on as far as the
// repositories are concerned, else the refusal text.
std::optional<std::string> check_repository_settings(std::string_view product_id);

// data / "repositories" / sha256_hex(url + "\n" + public_key) / "repository.json".
std::filesystem::path repository_cache_path(const std::filesystem::path& data_folder, const RepositoryConfig& config);

// Replaces the file at `path` with `bytes` in one rename of a unique sibling,
// creating missing folders; the old file stays whole until the rename.
Expected<void, std::string> save_repository_cache(const std::filesystem::path& path, std::string_view bytes,
                                                  const files::AtomicWriteOptions& options = {});

// A fetched signed document as the cache stores it.
struct SignedEnvelope {
  std::string body;
  std::optional<std::string> signature;
  friend bool operator==(const SignedEnvelope&, const SignedEnvelope&) = default;
};

// {"body":...,"signature":...|null}, compact. Fails when a text is not UTF-8.
Expected<std::string, std::string> encode_signed_envelope(std::string_view body,
                                                          std::optional<std::string_view> signature);
// An object with the string "body" and "signature" as string, null or absent,
// or the array of the two; nothing for any other shape.
std::optional<SignedEnvelope> read_signed_envelope(std::string_view bytes);

// --- Used by the refresh, the add job and channel discovery. ---

struct RepositorySettingsCopy {
  std::vector<RepositoryConfig> repositories;
  std::uint64_t generation = 0;
};
// The stored settings and the generation they belong to, read together.
RepositorySettingsCopy copy_repository_settings();

// Stores the refresh's repositories as the settings and `refresh` as the last
// refresh, but only while the generation is still `generation`. True when stored.
bool store_repository_refresh(std::uint64_t generation, const RepositoryRefresh& refresh);

// True when a configured repository has this id or exactly this address.
bool repository_configured(std::string_view id, std::string_view url);

// The public key of the first enabled repository with this id.
std::optional<std::string> enabled_repository_key(std::string_view repository_id);

struct RepositoryValidity {
  std::int64_t created = 0;
  std::int64_t expires = 0;
};
void clear_repository_validity();
void record_repository_validity(std::string_view repository_id, RepositoryValidity validity);

// Puts every store above back to its start-up state (tests).
void reset_repository_state();

}  // namespace qo::native
