// Fetching and verifying repository documents: the refresh of every
// configured repository at each update check, with the cached copy when a
// repository cannot be reached, and the adding of one repository that the
// user names by address and key, accepted only when it is signed and verified.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/expected.h"
#include "native/net/http.h"
#include "native/channels/fetch.h"
#include "native/channels/repositories.h"
#include "qo-launcher-feed/repositories.h"

namespace qo::native {

inline constexpr std::uint8_t kRepositoryUnreachable = 255;

// One verified document as fetched.
struct FetchedRepository {
  feed::RepositoryDocument document;
  feed::SignatureTrust trust = feed::SignatureTrust::Signed;
  std::string body;
  std::optional<std::string> signature;  // none when the signature address answered 404
};

// The document of `config` and its detached signature, fetched in parallel
// and verified. The failure is a FeedError code, or 255 when either could not
// be fetched at all.
Expected<FetchedRepository, std::uint8_t> fetch_repository_document(const DocumentFetcher& fetch,
                                                                    const RepositoryConfig& config,
                                                                    bool admit_unsigned);

// Refreshes every configured repository in order and merges their products;
// every problem becomes a repository status. Stored as the settings and the
// last refresh only when the settings did not change meanwhile.
RepositoryRefresh refresh_repositories(const HttpAgents& agents, const std::filesystem::path& data_folder,
                                       const ProductIdSet& keep);
RepositoryRefresh refresh_repositories(const DocumentFetcher& fetch, const std::filesystem::path& data_folder,
                                       const ProductIdSet& keep);

// `refresh_repositories` in two halves, for a caller with other work to do
// while the documents arrive. The first fetches, verifies and caches every
// configured repository (the statuses are set, nothing is merged or stored);
// the second merges keeping `keep` and stores as `refresh_repositories` does.
struct FetchedRepositories {
  std::uint64_t generation = 0;  // of the settings the fetch was made for
  std::vector<RepositoryConfig> repositories;
  std::vector<core::RepositoryProduct> previous;  // the last refresh's products, else the built-in ones
  // Each loaded repository's products, by repository id, in settings order.
  std::vector<std::pair<std::string, std::vector<core::RepositoryProduct>>> loaded;
  bool unsigned_admitted = false;
};
FetchedRepositories fetch_repositories(const DocumentFetcher& fetch, const std::filesystem::path& data_folder);
RepositoryRefresh merge_fetched_repositories(FetchedRepositories fetched, const ProductIdSet& keep);

// Checks and fetches the repository at `url` signed with `public_key`, caches
// its icons and document, and returns its new entry (not stored: the window
// sends the new list back). The refusal text otherwise.
Expected<RepositoryConfig, std::string> add_repository(const HttpAgents& agents,
                                                       const std::filesystem::path& data_folder, std::string_view url,
                                                       std::string_view public_key);
Expected<RepositoryConfig, std::string> add_repository(const DocumentFetcher& fetch,
                                                       const std::filesystem::path& data_folder, std::string_view url,
                                                       std::string_view public_key);

// In order, the ids of products that are not among `previous` and not marked no longer listed.
std::vector<std::string> unseen_product_ids(const std::vector<core::RepositoryProduct>& products,
                                            const ProductIdSet& previous);

}  // namespace qo::native
