/*
 * Builds a search index from the active profile's products on each call, lets the engine find and
 * rank hits, then narrows them with a plainer match test. The typed query is tried first, then its
 * keyboard-layout variants; when neither matches a hit, the engine's hits stay as they are. Hits
 * are held as positions valid in both the index's items and its entries, and narrowing keeps the
 * engine's order.
 */
#include "ui/state/product_search.h"

#include <array>
#include <optional>

#include "core/catalog.h"
#include "qorvel/qorvel-search/normalize.h"
#include "qorvel/qorvel-search/ranking.h"
#include "qorvel/qorvel-search/white_space.h"
#include "ui/i18n/languages.h"
#include "ui/i18n/translate.h"
#include "ui/state/product_keywords.h"
#include "ui/state/window_catalogue.h"

namespace qo::ui {

namespace {

constexpr std::uint8_t kProductKind = 1;

// The category in Arabic whatever the interface language is: the
// catalogue's entry in the product's own context, else its plain entry.
std::string arabic_category(const core::ProfileProduct& product) {
  // Looked up once, on the first call, and kept for the rest of the run.
  static const Language* const arabic = find_language("ar");
  if (arabic == nullptr) return std::string(product.category);
  return std::string(translate_in_context(*arabic, product.id, product.category));
}

// The keyword line is used twice: whole as the alternative name, and word by word as keywords, so
// that `ssh` can hit qokeys by a single keyword. A product without a line keeps an empty
// alternative name.
search::SearchItem product_item(const core::ProfileProduct& product) {
  search::SearchItem item;
  item.id = std::string(product.id);
  item.name = std::string(product.name);
  const std::optional<std::string_view> line = product_keyword_line(product.id);
  if (line) {
    item.alt_name = std::string(*line);
    search::WordCursor words(*line);
    std::string_view word;
    while (words.next(word)) item.keywords.emplace_back(word);
  }
  // Category words become keywords here; with no catalogue entry the category fills the
  // descriptions instead, so it stays searchable either way.
  if (const core::RepositoryProduct* entry = window_catalogue().borrow_catalogue_product(product.id)) {
    item.description = entry->tagline.en;
    item.alt_description = entry->tagline.ar;
    item.keywords.push_back(entry->category.en);
    item.keywords.push_back(entry->category.ar);
  } else {
    item.description = std::string(product.category);
    item.alt_description = arabic_category(product);
  }
  item.enabled = true;
  item.kind = kProductKind;
  return item;
}

// `product_matches_query` over the entry's texts, which are the item's
// texts normalised already: the same answer without normalising them again.
bool entry_matches_query(const search::SearchEntry& entry, std::string_view query) {
  // `query` must be normalised by the caller; nothing here does it.
  const auto matches = [query](std::string_view text) { return search::matches_normalized_query(query, text); };
  if (matches(entry.name) || matches(entry.alt_name) || matches(entry.description) || matches(entry.alt_description)) {
    return true;
  }
  for (const std::string& keyword : entry.keywords) {
    if (matches(keyword)) return true;
  }
  return false;
}

}  // namespace

std::vector<search::SearchItem> product_search_items() {
  std::vector<search::SearchItem> items;
  const core::BrandProfile& profile = window_profile();
  items.reserve(profile.products.size());
  for (const core::ProfileProduct& product : profile.products) items.push_back(product_item(product));
  return items;
}

bool product_matches_query(const search::SearchItem& item, std::string_view query) {
  if (search::matches_query(query, item.name) || search::matches_query(query, item.alt_name) ||
      search::matches_query(query, item.description) || search::matches_query(query, item.alt_description)) {
    return true;
  }
  for (const std::string& keyword : item.keywords) {
    if (search::matches_query(query, keyword)) return true;
  }
  return false;
}

std::vector<std::string> search_products(std::string_view query) {
  const search::SearchIndex index = search::build_search_index(product_search_items());
  const std::string q = search::normalize_search_text(query);
  std::vector<std::string> ids;
  if (q.empty()) {
    ids.reserve(index.items.size());
    for (const search::SearchItem& item : index.items) ids.push_back(item.id);
    return ids;
  }

  std::vector<std::size_t> hits;
  // The engine gets the query as typed, while `q` serves the tests below.
  for (const search::SearchGroup& group : search::search_index(index, query, index.items.size(), {})) {
    for (const search::SearchHit& hit : group.hits) hits.push_back(hit.position);
  }
  if (hits.empty()) return {};
  const auto ids_of = [&index](const std::vector<std::size_t>& positions) {
    std::vector<std::string> out;
    out.reserve(positions.size());
    for (std::size_t p : positions) out.push_back(index.items[p].id);
    return out;
  };
  // Stops at the first query that matches, so a position is kept once even when two variants hit
  // it.
  const auto passing = [&](std::span<const std::string> queries) {
    std::vector<std::size_t> out;
    for (std::size_t p : hits) {
      for (const std::string& each : queries) {
        if (entry_matches_query(index.entries[p], each)) {
          out.push_back(p);
          break;
        }
      }
    }
    return out;
  };

  // One strict match is enough to drop the loose hits: of five hits with two matching `q`, two ids
  // are returned.
  if (std::vector<std::size_t> strict = passing(std::span<const std::string>(&q, 1)); !strict.empty()) {
    return ids_of(strict);
  }

  std::vector<std::string> variants;
  // Converted from the query as typed, because normalising first could drop punctuation keys that
  // are letters on an Arabic keyboard.
  for (std::string variant : {search::normalize_search_text(search::latin_keys_to_arabic(query)),
                              search::normalize_search_text(search::repair_keyboard_layout(query))}) {
    // Bounded as the engine bounds them: it never scored a longer variant.
    if (variant.empty() || variant == q || search::count_search_chars(variant) > search::MAX_QUERY_CHARS) continue;
    variants.push_back(std::move(variant));
  }
  // The first match settles that the variants count, but the result is filtered by all of them
  // together, so it cannot be empty here.
  for (const std::string& variant : variants) {
    for (std::size_t p : hits) {
      if (entry_matches_query(index.entries[p], variant)) return ids_of(passing(variants));
    }
  }
  return ids_of(hits);
}

}  // namespace qo::ui
