/*
 * Turns the known products into a table of distinct channels, fetches each one, and works out
 * which products every accepted channel may add to the catalogue. fetch_channel gathers the index,
 * signature and download catalogue of one channel and yields either a ChannelState or an error
 * text. discover_channels fetches all channels before it judges any, since claims on product ids
 * depend on what the built-in channel lists. Accepted channels, refusals and the products with
 * manifests to check are published together at the end, while newly introduced products are
 * returned to the caller.
 */
#include "native/channels/discovery.h"

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <tuple>
#include <variant>

#include "base/log.h"
#include "base/worker_streams.h"
#include "core/catalog.h"
#include "native/channels/choice.h"
#include "native/channels/repositories.h"
#include "native/channels/seams.h"
#include "native/channels/state.h"
#include "native/channels/vault_catalog.h"
#include "native/net/log_targets.h"
#include "qo-launcher-feed/channel_address.h"
#include "qo-launcher-feed/channel_index.h"
#include "qo-launcher-feed/index_times.h"
#include "qo-launcher-feed/signature.h"
#include "qo_build_config.h"

namespace qo::native {
namespace {

using core::RepositoryProduct;
using feed::ChannelEndpoints;
using feed::FeedError;

constexpr std::uint64_t kIndexLimit = 1'048'576;
constexpr std::uint64_t kSignatureLimit = 16'384;
constexpr std::string_view kProductPageSite = "https://qorvel.com";
using feed::kDownloadHost;

constexpr std::string_view kUnsupportedSource = "Unsupported repository source / مصدر المستودع غير مدعوم";
constexpr std::string_view kIndexUnavailable = "Download index unavailable / فهرس التنزيلات غير متاح";
// For a product that a download catalogue names but that channel's accepted index does not.
constexpr std::string_view kCatalogOnlyRefusal =
    "Listed in download catalog, but no authenticated channel entry authorizes an installer. / "
    "مُدرج في فهرس التنزيلات، لكن لا يوجد إدراج موثّق في القناة يجيز تثبيته.";

// (index address, key text, repository id), compared in that order.
using ChannelKey = std::tuple<std::string, std::string, std::string>;
using Refusals = std::map<std::string, std::string, std::less<>>;

// Serves as an identity as well as an address: the table row is created with this text and
// fetch_channel compares against it, so both must use this function.
std::string builtin_index_url() { return fmt::format("{}/{}", feed::kBuiltinDownloadBase, feed::kChannelIndexPath); }

// The view points into `s`, which must stay alive while it is used. An absent text stays distinct
// from an empty one.
std::optional<std::string_view> view_of(const std::optional<std::string>& s) {
  if (!s) return std::nullopt;
  return std::string_view(*s);
}

// What one channel's fetches came to.
struct ChannelOutcome {
  // Either this is set or `error` says why not. `catalog` is independent of both and may be filled
  // for a refused channel.
  std::optional<ChannelState> accepted;
  std::string error;  // when not accepted
  std::vector<std::string> catalog;
};

// Never fails as a whole: a problem with the addresses, index or signature ends up in `error`, and
// a catalogue problem is only logged.
ChannelOutcome fetch_channel(const DocumentFetcher& fetch, const ChannelKey& key) {
  const auto& [index_address, key_text, repository_id] = key;
  ChannelOutcome out;

  const bool is_builtin_index = index_address == builtin_index_url();
  Expected<ChannelEndpoints, FeedError> endpoints =
      is_builtin_index
          ? feed::channel_index_url([](std::string_view name) { return channel_env(name); })
          : feed::repository_endpoints(index_address, unsigned_admitted_by_environment());
  if (!endpoints) {
    out.error = feed_error_text(endpoints.error());
    return out;
  }
  // The address alone is not enough. If the maker's repository has another key enabled, the table
  // holds two rows for the same address, and only the one with the built-in key counts as
  // built-in.
  const bool builtin = is_builtin_index && key_text == build::kBuiltinVerifyKey;

  std::vector<std::function<FetchResult()>> jobs;
  jobs.emplace_back([&] { return fetch.get(endpoints->signature_url, kSignatureLimit); });
  std::optional<CatalogResult> catalog;
  // The catalogue has a different result type from the other jobs, so it is stored through the
  // capture and the job returns an empty placeholder. The jobs capture locals by reference and
  // must have finished before this function goes on.
  jobs.emplace_back([&]() -> FetchResult {
    catalog = fetch.catalog(*endpoints);
    return std::optional<std::string>();
  });
  std::optional<FetchResult> index;
  auto workers = run_scoped_beside<FetchResult>(std::move(jobs), kChannelLogTarget, 2, [&] {
    // An exception leaves `index` empty, which the chain below reports as a stopped fetch.
    try {
      index = fetch.get(endpoints->index_url, kIndexLimit);
    } catch (...) {
      log::internal_error(kChannelLogTarget, "index fetch: " + qo::detail::describe_current_exception());
    }
  });
  // A worker without a result is turned into an ordinary failure, so the code below has one kind
  // of error to handle.
  const FetchResult signature = workers[0] ? *workers[0] : FetchResult(fail(std::string("signature worker stopped")));
  if (!workers[1] || !catalog) catalog = fail(std::string("catalog worker stopped"));

  if (!catalog->has_value()) {
    log::warn(kChannelLogTarget, "Download catalog discovery unavailable: {}", catalog->error());
  } else {
    out.catalog = **catalog;
  }

  // `index` has three layers: did the fetch finish, did it succeed, did it find a document. Index
  // problems are reported ahead of signature problems. A signature that was fetched without error
  // but is absent is no failure here; load_channel_index receives none and decides, given whether
  // unsigned indexes are admitted.
  if (!index) {
    out.error = "index fetch stopped";
  } else if (!*index) {
    out.error = index->error();
  } else if (!**index) {
    out.error = std::string(kIndexUnavailable);
  } else if (!signature) {
    out.error = signature.error();
  } else {
    auto loaded = feed::load_channel_index(***index, view_of(*signature), unsigned_admitted_by_environment(),
                                           channel_now(), feed::key_id_for(key_text), key_text);
    if (!loaded) {
      out.error = feed_error_text(loaded.error());
      return out;
    }
    for (const auto& skipped : loaded->skipped) {
      log::warn(kChannelLogTarget, "Download index entry {} skipped: its fields do not fit this launcher version",
                skipped);
    }
    // Loading is not acceptance: an index that loads can still be refused for its trust or its
    // creation and expiry times.
    if (const auto failure = feed::index_failure(loaded->trust, loaded->created, loaded->expires, channel_now())) {
      out.error = feed_error_text(*failure);
    } else {
      // `product_ids` is left for discover_channels to fill, as this function knows only the
      // channel, not its products.
      ChannelState state;
      state.entries = std::move(loaded->entries);
      state.skipped_entries = std::move(loaded->skipped);
      state.created = loaded->created;
      state.expires = loaded->expires;
      state.trust = static_cast<feed::SignatureTrust>(loaded->trust);
      state.base_url = endpoints->base_url;
      state.index_url = endpoints->index_url;
      state.signature_url = endpoints->signature_url;
      state.builtin = builtin;
      out.accepted = std::move(state);
    }
  }
  return out;
}

// Returns the repository's first product that is still listed, or null. The pointer goes into
// `products`, so that list must not change while it is in use.
const RepositoryProduct* template_for(const std::vector<RepositoryProduct>& products, std::string_view repository_id) {
  for (const auto& p : products) {
    if (p.repo_id == repository_id && !p.no_longer_listed) return &p;
  }
  return nullptr;
}

// True when the repository's own document lists the product.
bool listed_by_repository(const std::vector<RepositoryProduct>& products, std::string_view repository_id,
                          std::string_view id) {
  return std::any_of(products.begin(), products.end(), [&](const RepositoryProduct& p) {
    return p.id == id && p.repo_id == repository_id && !p.no_longer_listed;
  });
}

// Own means same repository and same index address; the key text of the row plays no part.
bool is_own_product(const RepositoryProduct& p, const ChannelKey& key) {
  const auto* channel = std::get_if<core::QorvelChannel>(&p.source);
  return p.repo_id == std::get<2>(key) && channel != nullptr && channel->index == std::get<0>(key);
}

}  // namespace

RepositoryProduct product_links(std::string_view id, const RepositoryProduct& templ, std::string_view index_url) {
  // Starts from a copy, so any field not set below, such as the repository id, is inherited from
  // the template.
  RepositoryProduct p = templ;
  p.id = std::string(id);
  p.name = std::string(id);
  if (templ.repo_id == feed::kOfficialRepositoryId) {
    p.display_name = feed::product_display_name(id);
    p.app_id = fmt::format("com.qorvel.{}", id);
    p.page = {fmt::format("{}/products/{}/", kProductPageSite, id),
              fmt::format("{}/ar/products/{}/", kProductPageSite, id)};
  } else {
    // Another repository's product is never dressed as the maker's, nor as the template's.
    p.display_name = std::string(id);
    p.app_id.clear();
    p.page = {};
  }
  p.category = {"Applications", "تطبيقات"};
  p.tagline = {"Published in the download channel", "منشور في قناة التنزيل"};
  p.status = "published";
  p.stage = "beta";
  // The largest signed 32-bit value, so an ascending sort places introduced products after those
  // with a smaller order.
  p.order = 2'147'483'647;
  p.source = core::QorvelChannel{std::string(index_url)};
  // The template's icon belongs to a different product.
  p.icon_file.reset();
  p.listed = true;
  p.no_longer_listed = false;
  return p;
}

std::vector<RepositoryProduct> discover_channels(const HttpAgents& agents) {
  return discover_channels(agents_fetcher(agents));
}

std::vector<RepositoryProduct> discover_channels(const DocumentFetcher& fetch) {
  // 1. The products of the last repository refresh, else the built-in catalogue.
  std::vector<RepositoryProduct> products;
  if (auto refresh = snapshot_repository_documents()) {
    products = std::move(refresh->products);
  } else {
    products = core::load_builtin_catalogue();
  }

  // 2. The channel table and the early refusals.
  std::map<ChannelKey, ProductIds> table;
  Refusals refusals;
  std::optional<core::DoruzozCatalog> vault_source;
  for (const auto& p : products) {
    if (p.no_longer_listed) continue;
    if (const auto* channel = std::get_if<core::QorvelChannel>(&p.source)) {
      // A repository without an enabled key of its own is checked with the built-in key.
      std::string key_text = enabled_repository_key(p.repo_id).value_or(std::string(build::kBuiltinVerifyKey));
      // Products that share index, key and repository share a row: three of them give one fetch
      // and a set of three ids.
      table[{channel->index, std::move(key_text), p.repo_id}].insert(p.id);
    } else if (const auto* catalog = std::get_if<core::DoruzozCatalog>(&p.source); catalog && p.id == kVaultProductId) {
      vault_source = *catalog;
    } else {
      refusals.insert_or_assign(p.id, std::string(kUnsupportedSource));
    }
  }
  // 3. The built-in beta channel is always fetched.
  table.try_emplace({builtin_index_url(), std::string(build::kBuiltinVerifyKey), std::string(feed::kOfficialRepositoryId)});

  // 4. Known ids.
  ProductIds known;
  for (const auto& p : products) {
    if (!p.no_longer_listed) known.insert(p.id);
  }

  // 5. Each channel in key order: all of them fetched first, so that the ids
  // the built-in channel lists are known before a channel that sorts earlier
  // could claim them.
  std::vector<ChannelOutcome> outcomes;
  // Outcomes are stored in table order and the table is not changed afterwards, which lets the
  // loop below walk both in step.
  for (const auto& [key, product_ids] : table) outcomes.push_back(fetch_channel(fetch, key));
  ProductIds builtin_ids;
  for (const auto& outcome : outcomes) {
    if (!outcome.accepted || !outcome.accepted->builtin) continue;
    for (const auto& entry : outcome.accepted->entries) builtin_ids.insert(entry.product);
  }

  std::vector<RepositoryProduct> result;
  std::vector<ChannelState> accepted;
  std::optional<std::vector<RepositoryProduct>> builtin_catalogue;
  auto outcome_it = outcomes.begin();
  for (const auto& [key, product_ids] : table) {
    ChannelOutcome& outcome = *outcome_it++;
    // The ids a channel may introduce: the built-in channel, those it lists;
    // another channel of the maker's repository, those the built-in channel
    // does not list; a third-party channel, only ids its own repository
    // document lists (those are in the catalogue already, so in effect none).
    const bool makers = std::get<2>(key) == feed::kOfficialRepositoryId;
    const bool builtin = outcome.accepted && outcome.accepted->builtin;
    const auto may_introduce = [&](const std::string& id) {
      if (!builtin && builtin_ids.contains(id)) return false;
      return makers || listed_by_repository(products, std::get<2>(key), id);
    };

    const RepositoryProduct* templ = template_for(products, std::get<2>(key));
    if (templ == nullptr) {
      // Loaded at most once, and only when a repository has no listed product to copy from.
      // `templ` then points into this list, which is not replaced later.
      if (!builtin_catalogue) builtin_catalogue = core::load_builtin_catalogue();
      templ = template_for(*builtin_catalogue, std::get<2>(key));
    }

    ProductIds index_ids;
    if (outcome.accepted) {
      ChannelState& state = *outcome.accepted;
      // Set before the loop below, which adds the introduced ids to it.
      state.product_ids = product_ids;
      for (const auto& entry : state.entries) index_ids.insert(entry.product);
      if (templ != nullptr) {
        for (const auto& entry : state.entries) {
          // Marking the id as known makes a product with entries for two platforms appear once.
          // Between two channels that could both introduce an id, the one earlier in key order
          // gets it.
          if (known.contains(entry.product) || !may_introduce(entry.product)) continue;
          known.insert(entry.product);
          result.push_back(product_links(entry.product, *templ, std::get<0>(key)));
          state.product_ids.insert(entry.product);
        }
      }
      // The entries are gone after this move, so the catalogue step relies on `index_ids`, and
      // `builtin` was read beforehand.
      accepted.push_back(std::move(state));
    } else {
      // Each product assigned to the refused channel gets the channel's error as its own refusal.
      for (const auto& id : product_ids) refusals.insert_or_assign(id, outcome.error);
    }

    // Without a template no product record can be built, so the channel's catalogue is passed
    // over.
    if (templ == nullptr) continue;
    // std::unique removes only neighbouring duplicates, hence the sort: b, a, b becomes a, b. It
    // also gives new products a stable order.
    std::sort(outcome.catalog.begin(), outcome.catalog.end());
    outcome.catalog.erase(std::unique(outcome.catalog.begin(), outcome.catalog.end()), outcome.catalog.end());
    for (const auto& listed : outcome.catalog) {
      // A product present in the accepted index needs no catalogue-only refusal.
      if (index_ids.contains(listed)) continue;
      const RepositoryProduct* named = nullptr;
      for (const auto& p : products) {
        if (p.id == listed) {
          named = &p;
          break;
        }
      }
      if (named == nullptr) {
        for (const auto& p : result) {
          if (p.id == listed) {
            named = &p;
            break;
          }
        }
      }
      // Evaluated before the push_back below, because `named` may point into `result` and growth
      // could invalidate it.
      const bool own = named != nullptr && is_own_product(*named, key);
      // Three cases: a known id of another channel is left untouched, a known id of this channel
      // only receives the refusal, and an unknown id is added first if the channel may introduce
      // it.
      if (known.contains(listed)) {
        if (!own) continue;
      } else if (!may_introduce(listed)) {
        continue;
      } else {
        known.insert(listed);
        RepositoryProduct p = product_links(listed, *templ, std::get<0>(key));
        p.status = "catalog-only";
        p.tagline = {"Listed in download catalog; awaiting a verified channel entry",
                     "مُدرج في فهرس التنزيلات؛ بانتظار إدراج موثّق في القناة"};
        result.push_back(std::move(p));
      }
      // try_emplace keeps an earlier refusal, so the fetch error of a failed channel is not
      // replaced by this more general text.
      refusals.try_emplace(listed, std::string(kCatalogOnlyRefusal));
    }
  }

  // 6. This computer's platforms.
  const auto platforms = profile_platforms(cached_system_profile());
  auto runs_here = [&](feed::FeedPlatform p) { return std::find(platforms.begin(), platforms.end(), p) != platforms.end(); };

  // 7. The vault product: the built-in channel, else its own installer catalogue.
  ChannelState* vault_channel = nullptr;
  for (auto& state : accepted) {
    if (!state.builtin) continue;
    // A vault entry for another platform does not count, so such a computer still falls back to
    // the installer catalogue.
    const bool has_vault = std::any_of(state.entries.begin(), state.entries.end(), [&](const feed::ChannelEntry& e) {
      return e.product == kVaultProductId && runs_here(e.platform);
    });
    if (has_vault) {
      // Points into `accepted`, which must not grow from here until the channel is used below.
      vault_channel = &state;
      break;
    }
  }
  if (vault_channel != nullptr) {
    vault_channel->product_ids.insert(std::string(kVaultProductId));
    forget_vault_installer_catalog();
    log::info(kChannelLogTarget, "{}: offered by the {} channel", kVaultProductId, kDownloadHost);
  } else if (vault_source) {
    log::info(kChannelLogTarget, "{}: not in the {} channel for this computer; reading its own channel",
              kVaultProductId, kDownloadHost);
    // A returned text means failure and replaces any earlier refusal of the vault product; no text
    // leaves the refusals as they are.
    if (auto error = build_platform_key(fetch, vault_source->index, vault_source->catalog)) {
      refusals.insert_or_assign(std::string(kVaultProductId), std::move(*error));
    }
  } else {
    forget_vault_installer_catalog();
  }

  // 8. Products whose manifests are still to be checked: only entries of
  // products the channel serves count, so no channel holds up another's product.
  ProductIds manifest_set;
  for (const auto& state : accepted) {
    for (const auto& entry : state.entries) {
      if (entry.manifest_url && runs_here(entry.platform) && state.serves(entry.product)) {
        manifest_set.insert(entry.product);
      }
    }
  }

  // 9. Publication.
  ChannelList channels;
  channels.reserve(accepted.size());
  // Each state is moved into a shared, constant object, so whoever holds a pointer keeps an
  // unchanging channel even after a later discovery publishes another list.
  for (auto& state : accepted) channels.push_back(std::make_shared<const ChannelState>(std::move(state)));
  // Has to come last: it gives away the sets built above, and the refusals are complete only after
  // the vault step.
  publish_channel_discovery(std::move(manifest_set), std::move(channels), std::move(refusals));
  return result;
}

}  // namespace qo::native
