// What the frame computes once and every piece of it reads: the search's
// hits for the query in the field. The search runs again only when the
// query, the active profile or the catalogue's publication changed, so a
// frame at rest costs no search at all; the answer is the search's own.
// Main thread only.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/brand_profile.h"
#include "ui/state/frame_context.h"
#include "ui/state/ui_app.h"

namespace qo::ui {

// The last search and what it was made for.
struct SearchHitsCache {
  std::string query;
  const core::BrandProfile* profile = nullptr;
  std::uint64_t publications = 0;
  std::vector<std::string> hits;
};

inline constexpr HandOverKey<SearchHitsCache> kSearchHitsKey{"qorvel-search-hits"};

// The ids `search_products` gives for `app.search_query`, best first; valid
// until the next call.
std::span<const std::string> frame_search_hits(FrameContext& frame, const UiApp& app);

}  // namespace qo::ui
