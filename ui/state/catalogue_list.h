// What the catalogue body shows, decided before it draws: which products in
// which order (the navigation entry's list in the newer design; the filter,
// the search and the sort in the classic one), each visible row's status,
// the feed's notices not dismissed, the filter segments with their counts,
// and which status texts a tile leaves to its buttons.
//
// The list is an index vector into `UiApp::products`, built again only when
// one of its inputs changed: the profile and its publication, the rows (as
// `UiApp::rows_version` counts their changes), the search, the settings the
// list reads and the backend's platform. Main thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/brand_profile.h"
#include "core/release_feed.h"
#include "core/status.h"
#include "ui/state/frame_context.h"
#include "ui/state/navigation.h"
#include "ui/state/settings.h"
#include "ui/state/ui_app.h"

namespace qo::ui {

// A "Hidden" filter with nothing hidden shows everything again.
void fall_back_from_empty_hidden(Settings& settings);

// The first three feed notices, in feed order, whose keys were not
// dismissed.
std::vector<const core::FeedNotice*> notices_to_show(const UiApp& app);

// The search text trimmed of white space and lower-cased (full Unicode case
// mapping), as the classic list matches it.
std::string lowered_query(std::string_view search);

// The classic list: the rows that pass the settings' filter and, for a
// non-empty query, whose name or category contains it, sorted by the
// settings' key and direction. `statuses` holds every row's status.
std::vector<std::size_t> classic_product_list(const UiApp& app, std::span<const std::string> hits,
                                              std::span<const core::ProductStatus> statuses);

// The newer design's list: the selected navigation entry's products under
// the search, in the search's order.
std::vector<std::size_t> navigation_product_list(const UiApp& app, std::span<const std::string> hits);

// The frame's view of the catalogue, kept in the window's hand-over store.
struct CatalogueList {
  struct Key {
    const core::BrandProfile* profile = nullptr;
    std::uint64_t publications = 0;
    std::uint64_t rows_version = 0;
    const ProductRow* rows = nullptr;
    std::size_t row_count = 0;
    std::string search;
    bool local_state_supported = false;
    std::uint8_t os = 255;
    std::uint8_t arch = 255;
    Filter filter = Filter::All;
    SortKey sort = SortKey::Suite;
    bool descending = false;
    std::string navigation;
    std::set<std::string, std::less<>> hidden;
    std::size_t seen = 0;
    bool seen_initialized = false;
    friend bool operator==(const Key&, const Key&) = default;
  };
  Key key;
  std::vector<core::ProductStatus> statuses;  // one per row of `UiApp::products`
  std::vector<std::size_t> rows;              // the products to show, in order
  std::uint64_t builds = 0;                   // how often the list was made
};
inline constexpr HandOverKey<CatalogueList> kCatalogueListKey{"qorvel-catalogue-list"};

// The list for this frame, made again only when its key changed; valid
// until the next call.
const CatalogueList& frame_catalogue_list(FrameContext& frame, const UiApp& app);

// The side bar's entries as `host_navigation` gives them, counted again
// only when the rows, their statuses, the search, the hidden or seen
// products or the language changed (not on a new sort or entry): the counts
// test every product against every entry.
std::vector<NavigationEntry> frame_navigation(FrameContext& frame, UiApp& app, std::span<const std::string> hits);

// One segment of the classic filter row.
struct FilterSegment {
  std::string label;  // translated
  std::string tooltip;
  Filter filter = Filter::All;
  bool highlight = false;  // its count in the warning colour
  std::uint32_t count = 0;
};
// "All", "Installed", "Updates", "Not installed" (the three middle ones only
// while the backend reports local states) and, while something is hidden,
// "Hidden Apps"; reversed for a right-to-left row so "All" stays first to
// read.
std::vector<FilterSegment> filter_segments_model(const UiApp& app, std::span<const core::ProductStatus> statuses,
                                                 bool right_to_left);
// The rows that pass `filter`.
std::uint32_t count_matching(const UiApp& app, Filter filter);

// The tile's availability line, or empty when the buttons already say it:
// a blocked build shows through its badge; the ordinary states ("Not
// installed", "Installed", "Available to install", "Checking…" …) draw no
// line.
std::string tile_availability_text(const UiApp& app, const ProductRow& row, core::ProductStatus status);

// The version line a tile shows: `describe_installed_version` without its
// "Coming soon" part.
std::string tile_version_line(const ProductRow& row);

}  // namespace qo::ui
