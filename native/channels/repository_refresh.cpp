/*
 * Turns the configured repositories into one merged product list, and vets a single new repository
 * before it is added. A refresh copies the settings with their generation, loads the repositories
 * one after another from the network or the cache file, makes sure of their icons, then merges and
 * stores the result if the generation still holds. Both the refresh and the add go through
 * `fetch_repository_document`, but a refresh turns each failure into a status and carries on,
 * while the add stops at the first one with a text.
 */
#include "native/channels/repository_refresh.h"

#include <utility>

#include "base/stored_file.h"
#include "base/worker_streams.h"
#include "core/catalog.h"
#include "native/channels/repository_icons.h"
#include "native/channels/seams.h"
#include "native/net/log_targets.h"
#include "qo-launcher-feed/feed_error.h"
#include "qo_build_config.h"

namespace qo::native {
namespace {

using feed::FeedError;
using feed::RepositoryStatus;

// Twice this plus twice `kSignatureLimit` is 2,129,920, which is `kRepositoryCacheLimit`; raising
// either limit here means raising that one too, or large documents could be saved but not read
// back.
constexpr std::uint64_t kDocumentLimit = 1'048'576;
constexpr std::uint64_t kSignatureLimit = 16'384;

// The view borrows from `s`, so the optional must outlive it.
std::optional<std::string_view> view_of(const std::optional<std::string>& s) {
  if (!s) return std::nullopt;
  return std::string_view(*s);
}

// The status of a repository whose document was refused with `code`.
RepositoryStatus status_for_code(std::uint8_t code) {
  // Relies on the numeric values behind `feed::check_byte`. `load_one` handles
  // `kRepositoryUnreachable` before it gets here, as 255 would otherwise come out as Unsupported.
  if (code <= 1) return RepositoryStatus::SignatureInvalid;
  if (code == 2) return RepositoryStatus::Expired;
  return RepositoryStatus::Unsupported;
}

std::string bilingual(std::uint8_t code) {
  if (auto error = feed::feed_error_from_check(code)) return feed::fmt_feed_error(*error);
  return "Repository unavailable";
}

// `from_cache` decides three things later on: whether icons may be downloaded, which status is
// shown, and whether the cache file is written.
struct Loaded {
  feed::RepositoryDocument document;
  feed::SignatureTrust trust;
  std::string body;
  std::optional<std::string> signature;
  bool from_cache = false;
};

// The document of one enabled repository, fresh or from its cache, or the status that says why not.
Expected<Loaded, RepositoryStatus> load_one(const DocumentFetcher& fetch, const std::filesystem::path& data_folder,
                                            const RepositoryConfig& config, bool admit) {
  auto fetched = fetch_repository_document(fetch, config, admit);
  if (fetched) {
    return Loaded{std::move(fetched->document), fetched->trust, std::move(fetched->body),
                  std::move(fetched->signature), false};
  }
  // Only an unreachable repository falls back to the cache. A document that did arrive and was
  // refused is reported as such, so an older copy does not hide the refusal.
  if (fetched.error() != kRepositoryUnreachable) return fail(status_for_code(fetched.error()));

  auto bytes = files::read_file_limited(repository_cache_path(data_folder, config), kRepositoryCacheLimit);
  if (!bytes) return fail(RepositoryStatus::Offline);
  auto envelope = read_signed_envelope(*bytes);
  if (!envelope) return fail(RepositoryStatus::Unsupported);
  // The cached text passes through the same feed check as a fetched one, with the present time, so
  // a copy that was valid when saved can now be refused as expired.
  auto loaded =
      feed::load_repository_document(envelope->body, view_of(envelope->signature), config, admit, channel_now());
  if (!loaded) return fail(status_for_code(feed::check_byte(loaded.error())));
  return Loaded{std::move(loaded->document), loaded->trust, std::move(envelope->body), std::move(envelope->signature),
                true};
}

}  // namespace

Expected<FetchedRepository, std::uint8_t> fetch_repository_document(const DocumentFetcher& fetch,
                                                                    const RepositoryConfig& config,
                                                                    bool admit_unsigned) {
  const std::uint8_t invalid_address = feed::check_byte(FeedError::InvalidAddress);
  const std::uint8_t invalid_data = feed::check_byte(FeedError::InvalidRelease);
  if (!feed::is_valid_repository_url(config.url, admit_unsigned)) return fail(invalid_address);
  std::string address = config.url;
  // A core entry must carry both the official id and the built-in key, or it is refused before any
  // request is made. Its address can be replaced from the environment only while unsigned
  // documents are admitted.
  if (config.core) {
    if (config.id != feed::kOfficialRepositoryId || config.public_key != build::kBuiltinVerifyKey) {
      return fail(invalid_data);
    }
    if (admit_unsigned) {
      if (auto override_address = channel_env(kRepositoryVariable)) address = std::move(*override_address);
    }
  } else if (!feed::is_valid_public_key(config.public_key)) {
    return fail(invalid_data);
  }
  // Checked again because `address` may now be the replacement, which the first check did not see.
  if (!feed::is_valid_repository_url(address, admit_unsigned)) return fail(invalid_address);

  std::vector<std::function<FetchResult()>> jobs;
  const std::string signature_address = address + ".sig";
  // The signature is fetched on a worker while the calling thread fetches the document. The job
  // refers to locals of this function, so it must finish before they go out of scope.
  jobs.emplace_back([&] { return fetch.get(signature_address, kSignatureLimit); });
  std::optional<FetchResult> document;
  auto workers = run_scoped_beside<FetchResult>(std::move(jobs), kRepositoryLogTarget, 1, [&] {
    // An exception here is logged and leaves `document` empty, which the test below reports as
    // unreachable.
    try {
      document = fetch.get(address, kDocumentLimit);
    } catch (...) {
      log::internal_error(kRepositoryLogTarget, "repository fetch: " + qo::detail::describe_current_exception());
    }
  });
  const FetchResult signature = workers[0] ? *workers[0] : FetchResult(fail(std::string("signature worker stopped")));
  // The document must have been fetched and have content. For the signature only a failed fetch
  // counts: a successful answer without one goes on to the feed check, which is told by
  // `admit_unsigned` whether unsigned documents are admitted.
  if (!document || !*document || !**document || !signature) return fail(kRepositoryUnreachable);

  auto loaded =
      feed::load_repository_document(***document, view_of(*signature), config, admit_unsigned, channel_now());
  if (!loaded) return fail(feed::check_byte(loaded.error()));
  return FetchedRepository{std::move(loaded->document), loaded->trust, std::move(***document), *signature};
}

RepositoryRefresh refresh_repositories(const HttpAgents& agents, const std::filesystem::path& data_folder,
                                       const ProductIdSet& keep) {
  return refresh_repositories(agents_fetcher(agents), data_folder, keep);
}

RepositoryRefresh refresh_repositories(const DocumentFetcher& fetch, const std::filesystem::path& data_folder,
                                       const ProductIdSet& keep) {
  return merge_fetched_repositories(fetch_repositories(fetch, data_folder), keep);
}

FetchedRepositories fetch_repositories(const DocumentFetcher& fetch, const std::filesystem::path& data_folder) {
  const bool admit = unsigned_admitted_by_environment();
  FetchedRepositories out;
  // The fetches work on this copy without holding a lock. The generation travels with it so that
  // the later store can tell whether the settings changed meanwhile.
  RepositorySettingsCopy settings = copy_repository_settings();
  out.generation = settings.generation;
  out.repositories = std::move(settings.repositories);
  feed::normalize_repositories(out.repositories);

  // Needed in two places: as the previous products before the first stored refresh, and as the
  // stand-by list when the core repository fails to load.
  const std::vector<core::RepositoryProduct> builtin = core::load_builtin_catalogue();
  if (auto last = snapshot_repository_documents()) {
    out.previous = std::move(last->products);
  } else {
    out.previous = builtin;
  }

  // Emptied before the loop, so a repository that is disabled or fails this time keeps no validity
  // window from an earlier refresh.
  clear_repository_validity();
  for (auto& config : out.repositories) {
    config.conflicts.clear();
    if (!config.enabled) {
      config.status = RepositoryStatus::Disabled;
      continue;
    }
    auto loaded = load_one(fetch, data_folder, config, admit);
    if (loaded) {
      // One icon that cannot be had drops the whole document. A cached document may use only
      // cached icons, so it ends as Offline; a fresh one ends as Unsupported.
      if (!cache_repository_icons(fetch, data_folder, loaded->document.products, loaded->from_cache)) {
        loaded = fail(loaded->from_cache ? RepositoryStatus::Offline : RepositoryStatus::Unsupported);
      }
    }
    if (!loaded) {
      config.status = loaded.error();
      // A failed repository adds no products, except the core one, which adds the built-in
      // catalogue. Others keep the name, count and refresh time they had in the settings.
      if (config.core) {
        config.product_count = builtin.size();
        out.loaded.emplace_back(config.id, builtin);
      }
      continue;
    }

    record_repository_validity(config.id, {loaded->document.created, loaded->document.expires});
    if (loaded->trust == feed::SignatureTrust::UnsignedTest) out.unsigned_admitted = true;
    config.name = loaded->document.name;
    config.product_count = loaded->document.products.size();
    if (loaded->from_cache) {
      config.status = RepositoryStatus::OfflineCached;
    } else {
      config.status = RepositoryStatus::Ok;
      // Set for a fresh document only; a cached one keeps the time of its last successful fetch.
      config.last_refresh = channel_now();
      std::optional<std::string_view> signature = view_of(loaded->signature);
      // The envelope holds only UTF-8. A signature that is not is stored as null, while a body
      // that is not means no cache file is written and any older one stays.
      if (signature && !is_valid_utf8(*signature)) signature.reset();
      if (is_valid_utf8(loaded->body)) {
        if (auto envelope = encode_signed_envelope(loaded->body, signature)) {
          // A cache that cannot be written only costs the offline copy.
          (void)save_repository_cache(repository_cache_path(data_folder, config), *envelope);
        }
      }
    }
    // Must come last, since the move empties the product list whose size was read above.
    out.loaded.emplace_back(config.id, std::move(loaded->document.products));
  }
  return out;
}

RepositoryRefresh merge_fetched_repositories(FetchedRepositories fetched, const ProductIdSet& keep) {
  ProductIdSet previous_ids;
  for (const auto& p : fetched.previous) previous_ids.insert(p.id);

  std::vector<feed::RepositoryProducts> merge_input;
  merge_input.reserve(fetched.loaded.size());
  for (const auto& [id, products] : fetched.loaded) merge_input.push_back({id, products});
  feed::MergeResult merged = feed::merge_repository_products(merge_input, fetched.previous, keep);
  for (auto& config : fetched.repositories) {
    // `fetch_repositories` cleared the conflicts, so a repository that the merge does not name
    // ends with none.
    if (auto it = merged.conflicts.find(config.id); it != merged.conflicts.end()) config.conflicts = it->second;
  }

  RepositoryRefresh result;
  // Has to run before the next line moves the merged products away.
  result.new_product_ids = unseen_product_ids(merged.products, previous_ids);
  result.products = std::move(merged.products);
  result.repositories = std::move(fetched.repositories);
  result.unsigned_admitted = fetched.unsigned_admitted;
  // The outcome is not passed on: if the settings were at generation 4 when fetched and are at 5
  // now, nothing is stored, yet the caller still gets the result.
  store_repository_refresh(fetched.generation, result);
  return result;
}

Expected<RepositoryConfig, std::string> add_repository(const HttpAgents& agents,
                                                       const std::filesystem::path& data_folder, std::string_view url,
                                                       std::string_view public_key) {
  return add_repository(agents_fetcher(agents), data_folder, url, public_key);
}

Expected<RepositoryConfig, std::string> add_repository(const DocumentFetcher& fetch,
                                                       const std::filesystem::path& data_folder, std::string_view url,
                                                       std::string_view public_key) {
  const bool admit = unsigned_admitted_by_environment();
  RepositoryConfig candidate;
  candidate.url = std::string(url);
  candidate.public_key = std::string(public_key);
  candidate.enabled = true;
  candidate.core = false;
  candidate.status = RepositoryStatus::Offline;

  if (!feed::is_valid_repository_url(url, admit)) return fail(feed::fmt_feed_error(FeedError::InvalidAddress));
  if (!feed::is_valid_public_key(public_key)) return fail(feed::fmt_feed_error(FeedError::InvalidRelease));

  auto fetched = fetch_repository_document(fetch, candidate, admit);
  if (!fetched) return fail(bilingual(fetched.error()));
  // Stricter than a refresh: even where the environment admits unsigned documents, a new
  // repository must be signed.
  if (fetched->trust != feed::SignatureTrust::Signed) {
    return fail(std::string("A signed repository is required / يلزم مستودع موقّع"));
  }
  if (fetched->document.id == feed::kOfficialRepositoryId) {
    return fail(std::string("The core repository is already configured"));
  }
  // The id is known only from the document, so this has to follow the fetch. It comes before the
  // icons and the cache file, so a duplicate writes nothing to disk.
  if (repository_configured(fetched->document.id, url)) return fail(std::string("Repository already configured"));
  if (auto icons = cache_repository_icons(fetch, data_folder, fetched->document.products, false); !icons) {
    return fail(icons.error());
  }
  if (!is_valid_utf8(fetched->body)) return fail(std::string("Invalid repository text"));
  if (fetched->signature && !is_valid_utf8(*fetched->signature)) return fail(std::string("Invalid signature text"));
  auto envelope = encode_signed_envelope(fetched->body, view_of(fetched->signature));
  if (!envelope) return fail(std::string("Cannot encode repository cache"));
  // The path depends on address and key alone, so the id may still be unset, and a later refresh
  // of the same entry finds this file. Unlike in a refresh, a failed write refuses the repository.
  if (auto saved = save_repository_cache(repository_cache_path(data_folder, candidate), *envelope); !saved) {
    return fail(saved.error());
  }

  candidate.id = fetched->document.id;
  candidate.name = fetched->document.name;
  candidate.product_count = fetched->document.products.size();
  candidate.last_refresh = channel_now();
  candidate.status = RepositoryStatus::Ok;
  return candidate;
}

std::vector<std::string> unseen_product_ids(const std::vector<core::RepositoryProduct>& products,
                                            const ProductIdSet& previous) {
  std::vector<std::string> ids;
  for (const auto& p : products) {
    // With `previous` holding a, and products a, b and a no longer listed c, the result is b
    // alone.
    if (!p.no_longer_listed && !previous.contains(p.id)) ids.push_back(p.id);
  }
  return ids;
}

}  // namespace qo::native
