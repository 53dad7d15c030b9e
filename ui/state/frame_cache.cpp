/*
 * Answers a query from one record in the window's store and searches again only when the query,
 * the profile's address or the publication count differs; the returned span points into that
 * record.
 */
#include "ui/state/frame_cache.h"

#include "ui/state/product_search.h"
#include "ui/state/window_catalogue.h"

namespace qo::ui {

std::span<const std::string> frame_search_hits(FrameContext& frame, const UiApp& app) {
  const core::CatalogueState& catalogue = window_catalogue();
  const core::BrandProfile* profile = &catalogue.active_brand_profile();
  const std::uint64_t publications = catalogue.publications();
  SearchHitsCache* cache = frame.store().find(kSearchHitsKey);
  if (cache == nullptr) {
    frame.store().put(kSearchHitsKey, SearchHitsCache{});
    // `put` returns nothing, so the slot is looked up again to get a pointer to the stored record.
    cache = frame.store().find(kSearchHitsKey);
  } else if (cache->profile == profile && cache->publications == publications && cache->query == app.search_query) {
    return cache->hits;
  }
  cache->query = app.search_query;
  cache->profile = profile;
  cache->publications = publications;
  cache->hits = search_products(app.search_query);
  return cache->hits;
}

}  // namespace qo::ui
