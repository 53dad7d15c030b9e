/*
 * Decides which products the window lists and in what order, and builds the navigation counts,
 * filter segments and tile texts around them. `frame_catalogue_list` and `frame_navigation` keep
 * their results in the frame's store beside a key of the inputs, and work them out again only when
 * that key no longer fits. A publishable profile takes its order from the navigation entry; any
 * other goes through the classic filter and sort. A new input that affects a kept result has to
 * enter the key or raise `rows_version`, or stale results are shown.
 */
#include "ui/state/catalogue_list.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <limits>
#include <unordered_map>

#include "ui/i18n/languages.h"
#include "ui/i18n/status_texts.h"
#include "ui/i18n/translate.h"
#include "ui/state/catalogue_order.h"
#include "ui/state/frame_cache.h"
#include "ui/state/navigation.h"
#include "ui/state/product_status.h"
#include "ui/state/window_catalogue.h"

namespace qo::ui {
namespace {

constexpr std::size_t kNoticesShown = 3;
// Has to be the joiner that `describe_installed_version` puts between its parts, because
// `tile_version_line` splits at it.
constexpr std::string_view kVersionJoin = " · ";

// `text` without the Unicode white space at either end; a byte that is not
// UTF-8 ends the trimming.
std::string_view trim_white_space(std::string_view text) {
  if (text.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) return text;
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t begin = 0;
  while (begin < length) {
    std::int32_t next = begin;
    UChar32 c = 0;
    U8_NEXT(s, next, length, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    begin = next;
  }
  std::int32_t end = length;
  while (end > begin) {
    std::int32_t previous = end;
    UChar32 c = 0;
    U8_PREV(s, begin, previous, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    end = previous;
  }
  return text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

// The row's status as the caller derived it, else derived here.
core::ProductStatus status_at(const UiApp& app, std::span<const core::ProductStatus> statuses, std::size_t position) {
  // `statuses` runs parallel to `app.products`. An empty or shorter span is allowed and costs a
  // derivation for each row it does not cover.
  if (position < statuses.size()) return statuses[position];
  const ProductRow& row = app.products[position];
  return product_status(row, app.platform_os, app.platform_arch, app.local_state_supported);
}

std::uint32_t count_with_statuses(const UiApp& app, std::span<const core::ProductStatus> statuses, Filter filter) {
  std::uint32_t count = 0;
  for (std::size_t position = 0; position < app.products.size(); ++position) {
    if (matches_filter(app, app.products[position], filter, status_at(app, statuses, position))) ++count;
  }
  return count;
}

// Whether `key` was made from these rows, statuses and search; compares in
// place, so a frame at rest allocates nothing.
bool products_hold(const CatalogueList::Key& key, const UiApp& app, const core::CatalogueState& catalogue) {
  // Filter, sort and navigation are left out, so changing them does not discard the navigation
  // counts. The rows' address is only compared, never followed. `seen` is the number of seen apps,
  // so adding one is enough to make the key miss.
  const Settings& s = app.settings;
  return key.profile == &catalogue.active_brand_profile() && key.publications == catalogue.publications() &&
         key.rows_version == app.rows_version && key.rows == app.products.data() &&
         key.row_count == app.products.size() && key.search == app.search_query &&
         key.local_state_supported == app.local_state_supported && key.os == app.platform_os &&
         key.arch == app.platform_arch && key.hidden == s.hidden && key.seen == s.qorvel.seen_apps.size() &&
         key.seen_initialized == s.qorvel.seen_initialized;
}

// Whether `key` was made from these inputs, the list's filter and order too.
bool key_holds(const CatalogueList::Key& key, const UiApp& app, const core::CatalogueState& catalogue) {
  // The product list depends on these four as well, so it needs the stricter test.
  const Settings& s = app.settings;
  return products_hold(key, app, catalogue) && key.filter == s.filter && key.sort == s.sort &&
         key.descending == s.sort_descending && key.navigation == s.qorvel.selected_navigation;
}

// Has to fill every field that `products_hold` and `key_holds` compare; one left at its default
// could miss on every frame or hide a change. It copies the search text and the hidden set, so it
// runs only on a rebuild.
CatalogueList::Key make_key(const UiApp& app, const core::CatalogueState& catalogue) {
  const Settings& s = app.settings;
  CatalogueList::Key key;
  key.profile = &catalogue.active_brand_profile();
  key.publications = catalogue.publications();
  key.rows_version = app.rows_version;
  key.rows = app.products.data();
  key.row_count = app.products.size();
  key.search = app.search_query;
  key.local_state_supported = app.local_state_supported;
  key.os = app.platform_os;
  key.arch = app.platform_arch;
  key.filter = s.filter;
  key.sort = s.sort;
  key.descending = s.sort_descending;
  key.navigation = s.qorvel.selected_navigation;
  key.hidden = s.hidden;
  key.seen = s.qorvel.seen_apps.size();
  key.seen_initialized = s.qorvel.seen_initialized;
  return key;
}

struct NavigationCounts {
  CatalogueList::Key key;
  // The entries were made for one language, so switching it discards them even when the products
  // are the same.
  const Language* language = nullptr;
  std::vector<NavigationEntry> entries;
};
constexpr HandOverKey<NavigationCounts> kNavigationCountsKey{"qorvel-navigation-counts"};

}  // namespace

// Without this, showing the last hidden app again would leave an empty list under a filter that
// `filter_segments_model` no longer offers.
void fall_back_from_empty_hidden(Settings& settings) {
  if (settings.filter == Filter::Hidden && settings.hidden.empty()) settings.filter = Filter::All;
}

// The pointers lead into `app.feed_notices` and end with its next replacement. Dismissed notices
// take up none of the places, so a later one moves up.
std::vector<const core::FeedNotice*> notices_to_show(const UiApp& app) {
  std::vector<const core::FeedNotice*> shown;
  for (const core::FeedNotice& notice : app.feed_notices) {
    if (shown.size() == kNoticesShown) break;
    if (app.settings.dismissed_notices.contains(notice.key)) continue;
    shown.push_back(&notice);
  }
  return shown;
}

std::string lowered_query(std::string_view search) {
  const std::string_view trimmed = trim_white_space(search);
  std::string out;
  if (trimmed.empty()) return out;
  // The root locale makes the result independent of the interface and system language; Turkish
  // rules, for one, would lower "I" to a dotless letter and miss matches.
  icu::UnicodeString::fromUTF8(icu::StringPiece(trimmed.data(), static_cast<std::int32_t>(trimmed.size())))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(out);
  return out;
}

// Filters first and sorts afterwards, with each row's status beside it so the sort need not derive
// it. The result is positions into `app.products`, which hold only until the rows are rebuilt.
std::vector<std::size_t> classic_product_list(const UiApp& app, std::span<const std::string> hits,
                                              std::span<const core::ProductStatus> statuses) {
  const std::string query = lowered_query(app.search_query);
  std::vector<SortEntry> entries;
  VisibleProductIterator it(app, hits, query);
  while (const auto next = next_visible_product(it)) {
    const auto [position, row] = *next;
    entries.push_back({position, row, status_at(app, statuses, position)});
  }
  sort_catalogue(entries, {app.settings.sort, app.settings.sort_descending});
  std::vector<std::size_t> positions;
  positions.reserve(entries.size());
  for (const SortEntry& entry : entries) positions.push_back(entry.position);
  return positions;
}

// The order is that of `products_for_entry`; this only turns ids into positions. Rows A, B, A with
// ids A, A give 0 and 2, and a third A would be skipped.
std::vector<std::size_t> navigation_product_list(const UiApp& app, std::span<const std::string> hits) {
  const std::vector<std::string_view> ids =
      products_for_entry(app, app.settings.qorvel.selected_navigation, hits);
  if (ids.empty()) return {};
  // Each id's first position, and for every position the next one with the
  // same id, so that rows sharing an id each keep their own position.
  constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();
  const std::size_t n = app.products.size();
  std::unordered_map<std::string_view, std::size_t> first;
  first.reserve(n);
  std::vector<std::size_t> next_same(n, kNone);
  // Runs from the end so that the lowest position of each id becomes the head of its chain.
  for (std::size_t position = n; position-- > 0;) {
    const auto [it, inserted] = first.try_emplace(app.products[position].id(), position);
    if (!inserted) {
      next_same[position] = it->second;
      it->second = position;
    }
  }
  std::vector<std::size_t> positions;
  positions.reserve(ids.size());
  for (const std::string_view id : ids) {
    const auto it = first.find(id);
    // An id without a row, or with all its rows used up, is left out, so the result can be shorter
    // than `ids`.
    if (it == first.end() || it->second == kNone) continue;
    positions.push_back(it->second);
    it->second = next_same[it->second];
  }
  return positions;
}

// The reference leads into the frame's store, and a later rebuild overwrites the same list, so
// callers should not keep it beyond the frame.
const CatalogueList& frame_catalogue_list(FrameContext& frame, const UiApp& app) {
  const core::CatalogueState& catalogue = window_catalogue();
  CatalogueList* list = frame.store().find(kCatalogueListKey);
  // At rest the frame ends here, before the search hits are even asked for.
  if (list != nullptr && key_holds(list->key, app, catalogue)) return *list;

  // The search's hits first: its slot may enter the store, and the list's
  // pointer is taken after it.
  const std::span<const std::string> hits = frame_search_hits(frame, app);
  // Looked up again because the search may have added a slot, which could leave the earlier
  // pointer stale.
  list = frame.store().find(kCatalogueListKey);
  if (list == nullptr) {
    frame.store().put(kCatalogueListKey, CatalogueList{});
    list = frame.store().find(kCatalogueListKey);
  }
  list->key = make_key(app, catalogue);
  // Clearing keeps the capacity. The statuses are filled before the rows because the classic list
  // reads them while filtering and sorting.
  list->statuses.clear();
  list->statuses.reserve(app.products.size());
  for (const ProductRow& row : app.products) {
    list->statuses.push_back(product_status(row, app.platform_os, app.platform_arch, app.local_state_supported));
  }
  list->rows = catalogue.active_brand_profile().publishable ? navigation_product_list(app, hits)
                                                            : classic_product_list(app, hits, list->statuses);
  // Counts the rebuilds, so a hit leaves it unchanged.
  ++list->builds;
  return *list;
}

std::vector<NavigationEntry> frame_navigation(FrameContext& frame, UiApp& app, std::span<const std::string> hits) {
  // What host_navigation does first, so the seen count in the key is this frame's.
  if (app.selected_product) app.settings.qorvel.seen_apps.insert(seen_app_key(*app.selected_product));
  const core::CatalogueState& catalogue = window_catalogue();
  const Language* language = &current_language();
  if (const NavigationCounts* kept = frame.store().find(kNavigationCountsKey);
      kept != nullptr && kept->language == language && products_hold(kept->key, app, catalogue)) {
    // The selection is not part of the shared comparison, so it is checked against the kept
    // entries on every hit.
    keep_selection_listed(app, kept->entries);
    return kept->entries;
  }
  std::vector<NavigationEntry> entries = host_navigation(app, hits);
  // The key is made after `host_navigation` has run, so it describes the settings as that call
  // left them. The store gets its own copy of the entries, and the caller's stays independent.
  frame.store().put(kNavigationCountsKey, NavigationCounts{make_key(app, catalogue), language, entries});
  return entries;
}

// Segments are built in reading order and reversed as a whole for right-to-left, so the drawing
// code can place them from the left. Each carries its own count, which takes one pass over the
// rows.
std::vector<FilterSegment> filter_segments_model(const UiApp& app, std::span<const core::ProductStatus> statuses,
                                                 bool right_to_left) {
  std::vector<FilterSegment> segments;
  const auto add = [&](std::string_view label, std::string_view tooltip, Filter filter, bool highlight) {
    segments.push_back({std::string(label), std::string(tooltip), filter, highlight,
                        count_with_statuses(app, statuses, filter)});
  };
  add(translate("All"), translate("Every Tollen app"), Filter::All, false);
  // Without local state nothing is known about installed apps, so only "All" and perhaps "Hidden
  // Apps" remain.
  if (app.local_state_supported) {
    // The context lets a translation word this filter differently from the status "Installed",
    // which is the same in English.
    add(translate_in_context(current_language(), "filter", "Installed"), translate("Apps on this computer"),
        Filter::Installed, false);
    add(translate("Updates"), translate("Installed apps with a newer version"), Filter::Updates, true);
    add(translate("Not installed"), translate("Apps you can install"), Filter::NotInstalled, false);
  }
  if (!app.settings.hidden.empty()) add(translate("Hidden Apps"), translate("Apps you hid"), Filter::Hidden, false);
  if (right_to_left) std::reverse(segments.begin(), segments.end());
  return segments;
}

// For callers without a status list: `matches_filter` is called without one here, whereas
// `count_with_statuses` reuses those already derived.
std::uint32_t count_matching(const UiApp& app, Filter filter) {
  return static_cast<std::uint32_t>(
      std::count_if(app.products.begin(), app.products.end(),
                    [&](const ProductRow& row) { return matches_filter(app, row, filter); }));
}

// Gives an empty text when the tile's buttons already say the same. The comparison is between
// translated texts, because `text` is already in the interface language and English labels would
// not match it.
std::string tile_availability_text(const UiApp& app, const ProductRow& row, core::ProductStatus status) {
  if (is_build_blocked(row)) return {};
  std::string text = describe_availability(row, product_status_label(row, status, app.local_state_supported).text);
  // Each a literal lookup, so the catalogues' check sees them.
  const std::array<std::string_view, 8> said_by_buttons = {
      translate("Not installed"), translate("Coming soon"),          translate("Installed"),
      translate("Installed · up to date"), translate("Available to install"), translate("Checking…"),
      translate("Updating…"),     translate("Downloading…"),
  };
  // Only a whole match is dropped, so a text that adds anything to one of these labels is still
  // shown.
  if (std::find(said_by_buttons.begin(), said_by_buttons.end(), text) != said_by_buttons.end()) return {};
  return text;
}

// Drops the "Coming soon" parts and joins the rest again: "1.2 · Coming soon" gives "1.2", and
// "Coming soon" alone gives an empty line.
std::string tile_version_line(const ProductRow& row) {
  const std::string full = describe_installed_version(row);
  const std::string_view coming_soon = translate("Coming soon");
  std::string out;
  bool joined_any = false;
  std::string_view rest = full;
  while (true) {
    const std::size_t at = rest.find(kVersionJoin);
    // Without a further joiner `at` is npos and the part is all that remains, so the last part is
    // handled before the loop ends.
    const std::string_view part = rest.substr(0, at);
    if (part != coming_soon) {
      // A flag instead of a test for empty output, so an empty first part still gets its joiner.
      if (joined_any) out += kVersionJoin;
      out += part;
      joined_any = true;
    }
    if (at == std::string_view::npos) break;
    // The size counts bytes: the dot takes two in UTF-8, so the joiner is four long.
    rest.remove_prefix(at + kVersionJoin.size());
  }
  return out;
}

}  // namespace qo::ui
