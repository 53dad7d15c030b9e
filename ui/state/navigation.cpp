/*
 * Decides what the side bar lists, which products stand under each entry and when a product stops
 * being new. A search yields ids, which are narrowed by the entry's rule, sorted by catalogue
 * order and counted. The selection and the seen apps live in the settings, so a change made here
 * affects the next entries computed. host_navigation has to run before drawing, as it settles both
 * for the frame. Hit sets and product lists hold views, so the strings behind them must outlive
 * them.
 */
#include "ui/state/navigation.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

#include "ui/i18n/languages.h"
#include "ui/i18n/translate.h"
#include "ui/state/product_search.h"
#include "ui/state/window_catalogue.h"

namespace qo::ui {

namespace {

constexpr std::string_view kAll = "all";
constexpr std::string_view kInstalled = "installed";
constexpr std::string_view kUpdates = "updates";
constexpr std::string_view kNew = "new";
constexpr std::string_view kHidden = "hidden";
// The largest value places products without a catalogue entry last.
constexpr std::int32_t kUncataloguedOrder = std::numeric_limits<std::int32_t>::max();

// The opening minimum is above the stored one: a panel drawn at 200 is stored as 200 but opens at
// 232 the next time.
constexpr float kPanelMinOpen = 232.0f;
constexpr float kPanelMax = 360.0f;
constexpr float kStoredMin = 180.0f;

// The root locale keeps the result independent of the computer's language; Turkish rules, for one,
// would turn "I" into a dotless letter and break matches.
std::string lower_case(std::string_view text) {
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(out);
  return out;
}

// The set views the strings in hits and copies none, so the hits must live as long as the set.
// Duplicate hits collapse into one.
std::unordered_set<std::string_view> hit_set(std::span<const std::string> hits) {
  std::unordered_set<std::string_view> set;
  set.reserve(hits.size());
  for (const std::string& id : hits) set.insert(id);
  return set;
}

bool is_seen(const UiApp& app, std::string_view product_id) {
  const std::set<std::string>& seen = app.settings.qorvel.seen_apps;
  // The set holds keys made by seen_app_key, not plain ids, so a lookup has to build its key the
  // same way as the inserts do.
  return seen.contains(seen_app_key(product_id));
}

// The attention of a non-Updates entry over the ids it lists.
bool needs_attention(const UiApp& app, std::span<const std::string_view> ids) {
  const QoSettings& qorvel = app.settings.qorvel;
  if (ids.empty() || !qorvel.seen_initialized) return false;
  // With nothing seen yet each listed id is unseen, so no keys need to be built.
  if (qorvel.seen_apps.empty()) return true;
  return std::any_of(ids.begin(), ids.end(), [&](std::string_view id) { return !is_seen(app, id); });
}

// The slug `product_category_slug` gives, without copying it.
std::string_view category_slug_of(const ProductRow& row) {
  // This has to give the same slug that product_category_slug puts into an entry's id, or a
  // category entry would not find its products.
  const core::RepositoryProduct* entry = window_catalogue().borrow_catalogue_product(row.id());
  return entry != nullptr ? std::string_view(entry->category.en) : row.product->category;
}

std::vector<std::string_view> entry_products(const UiApp& app, std::string_view entry_id,
                                             const std::unordered_set<std::string_view>& wanted) {
  // The sort keys are gathered once for each row, so comparing two records needs no catalogue
  // lookup.
  struct Record {
    std::int32_t order;
    std::size_t position;
    std::string_view id;
  };
  std::vector<Record> records;
  for (std::size_t position = 0; position < app.products.size(); ++position) {
    const ProductRow& row = app.products[position];
    if (!wanted.contains(row.id()) || !matches_navigation_entry(app, row, entry_id)) continue;
    const core::RepositoryProduct* entry = window_catalogue().borrow_catalogue_product(row.id());
    records.push_back({entry != nullptr ? entry->order : kUncataloguedOrder, position, row.id()});
  }
  // std::sort does not keep equal elements in order, so the unique row position breaks ties. Rows
  // 0, 1 and 2 with the orders 20, none and 10 come out as 2, 0, 1.
  std::sort(records.begin(), records.end(), [](const Record& a, const Record& b) {
    return a.order != b.order ? a.order < b.order : a.position < b.position;
  });
  std::vector<std::string_view> ids;
  ids.reserve(records.size());
  for (const Record& r : records) ids.push_back(r.id);
  return ids;
}

}  // namespace

CategorySlug product_category_slug(std::string_view product_id, std::string_view fallback) {
  if (const core::RepositoryProduct* entry = window_catalogue().borrow_catalogue_product(product_id)) {
    // Only the label follows the language. The slug stays English, so a stored category selection
    // still matches after a language change.
    const bool arabic = is_arabic_language_code(current_language().code);
    return {entry->category.en, arabic ? entry->category.ar : entry->category.en};
  }
  // Product texts are catalogued under the product's id.
  return {std::string(fallback), std::string(translate_in_context(current_language(), product_id, fallback))};
}

bool is_unseen_app(const UiApp& app, std::string_view product_id) {
  return app.settings.qorvel.seen_initialized && !is_seen(app, product_id);
}

bool matches_navigation_entry(const UiApp& app, const ProductRow& row, std::string_view entry_id) {
  // New and the categories build on Filter::All, so a row that filter rejects appears in neither.
  if (entry_id == kNew) return matches_filter(app, row, Filter::All) && is_unseen_app(app, row.id());
  if (entry_id == kInstalled) return matches_filter(app, row, Filter::Installed);
  if (entry_id == kUpdates) return matches_filter(app, row, Filter::Updates);
  if (entry_id == kHidden) return matches_filter(app, row, Filter::Hidden);
  if (entry_id.starts_with(kCategoryEntryPrefix)) {
    if (!matches_filter(app, row, Filter::All)) return false;
    // The comparison is exact, including case: "category:Games" matches only the slug "Games".
    return category_slug_of(row) == entry_id.substr(kCategoryEntryPrefix.size());
  }
  return matches_filter(app, row, Filter::All);
}

std::vector<std::string_view> products_for_entry(const UiApp& app, std::string_view entry_id,
                                                 std::span<const std::string> hits) {
  // An empty list means that the search found nothing, not that no search is active.
  if (hits.empty()) return {};
  return entry_products(app, entry_id, hit_set(hits));
}

std::vector<std::string_view> visible_products(const UiApp& app, std::string_view entry_id) {
  const std::vector<std::string> hits = search_products(app.search_query);
  return products_for_entry(app, entry_id, hits);
}

std::vector<NavigationEntry> navigation_entries(const UiApp& app, std::span<const std::string> hits) {
  std::vector<NavigationEntry> entries;
  // Counts and attention start as placeholders and are filled in by the last loop, once the list
  // is complete.
  entries.push_back({std::string(kAll), std::string(translate("Home")), 0, false, NavigationIcon::Home});
  entries.push_back(
      {std::string(kInstalled), std::string(translate("Installed")), 0, false, NavigationIcon::Installed});
  entries.push_back({std::string(kUpdates), std::string(translate("Updates")), 0, false, NavigationIcon::Updates});
  entries.push_back({std::string(kNew), std::string(translate("New")), 0, false, NavigationIcon::New});

  // Byte order of the slugs; the first row's label of a slug stays.
  std::map<std::string, std::string> categories;
  // All rows contribute their category, whatever the search or filter, so an entry stays in place
  // with a count of 0 while its products are not among the hits.
  for (const ProductRow& row : app.products) {
    CategorySlug c = product_category_slug(row.id(), row.product->category);
    categories.try_emplace(std::move(c.slug), std::move(c.label));
  }
  // The launcher is not required to have a row, so its category is added separately. Coming after
  // the rows, it does not replace a label they gave.
  if (const core::ProfileProduct* launcher = window_profile().launcher_product) {
    CategorySlug c = product_category_slug(launcher->id, launcher->category);
    categories.try_emplace(std::move(c.slug), std::move(c.label));
  }
  for (auto& [slug, label] : categories) {
    entries.push_back({std::string(kCategoryEntryPrefix) + slug, std::move(label), 0, false, NavigationIcon::Category});
  }

  // The rows are asked, not the hits, so a search that misses the hidden apps does not remove the
  // entry.
  const bool any_hidden = std::any_of(app.products.begin(), app.products.end(),
                                      [&](const ProductRow& row) { return matches_filter(app, row, Filter::Hidden); });
  if (any_hidden) {
    entries.push_back({std::string(kHidden), std::string(translate("Hidden")), 0, false, NavigationIcon::Hidden});
  }

  const std::unordered_set<std::string_view> wanted = hit_set(hits);
  for (NavigationEntry& entry : entries) {
    const std::vector<std::string_view> ids = entry_products(app, entry.id, wanted);
    entry.count = static_cast<std::uint32_t>(ids.size());
    entry.attention = entry.id == kUpdates ? entry.count > 0 : needs_attention(app, ids);
  }
  return entries;
}

std::vector<NavigationEntry> navigation_entries(const UiApp& app) {
  // The entries own their strings and stay valid after these local hits are gone.
  const std::vector<std::string> hits = search_products(app.search_query);
  return navigation_entries(app, hits);
}

VisibleProductIterator::VisibleProductIterator(const UiApp& app, std::span<const std::string> hits,
                                               std::string_view lowered_query)
    : app_(&app), hits_(hit_set(hits)), query_(lowered_query) {}

std::optional<std::pair<std::size_t, const ProductRow*>> next_visible_product(VisibleProductIterator& it) {
  const UiApp& app = *it.app_;
  while (it.position_ < app.products.size()) {
    // The position moves on before the row is tested, so the next call resumes after this row
    // whether it was shown or not.
    const std::size_t position = it.position_++;
    const ProductRow& row = app.products[position];
    bool shown = false;
    // Under a publishable profile the hits and the selected entry decide and the query is ignored;
    // otherwise the filter and the query decide and the hits are ignored.
    if (window_profile().publishable) {
      shown =
          it.hits_.contains(row.id()) && matches_navigation_entry(app, row, app.settings.qorvel.selected_navigation);
    } else if (matches_filter(app, row, app.settings.filter)) {
      // Only the row's texts are lowered here, so a query with capitals would find nothing. An
      // empty query accepts each row that passed the filter.
      shown = it.query_.empty() || lower_case(row.product->name).find(it.query_) != std::string::npos ||
              lower_case(row.product->category).find(it.query_) != std::string::npos;
    }
    if (shown) return std::pair{position, &row};
  }
  return std::nullopt;
}

std::vector<ProductBadge> product_badge_list(const UiApp& app, const ProductRow& row) {
  std::vector<ProductBadge> badges;
  if (is_unseen_app(app, row.id())) {
    badges.push_back({std::string(translate("New")), BadgeStyle::Small, BadgeTone::Strong});
  }
  const core::RepositoryProduct* entry = window_catalogue().borrow_catalogue_product(row.id());
  // The remaining badges are read from the catalogue entry, so a product without one can show
  // "New" at most.
  if (entry == nullptr) return badges;
  if (entry->repo_id != feed::kOfficialRepositoryId) {
    // The id remains as the badge text when the settings hold no repository with that id.
    std::string name = entry->repo_id;
    const std::vector<RepositoryConfig>& repositories = app.settings.qorvel.repositories;
    const auto configured = std::find_if(repositories.begin(), repositories.end(),
                                         [&](const RepositoryConfig& r) { return r.id == entry->repo_id; });
    if (configured != repositories.end()) {
      name = is_arabic_language_code(current_language().code) ? configured->name.ar : configured->name.en;
    }
    badges.push_back({std::move(name), BadgeStyle::Small, BadgeTone::Weak});
  }
  // The three marks are tested independently, so one product can carry several.
  if (entry->no_longer_listed)
    badges.push_back({std::string(translate("No longer listed")), BadgeStyle::Body, BadgeTone::Normal});
  if (!entry->listed) {
    badges.push_back({std::string(translate("Not offered for new installs")), BadgeStyle::Body, BadgeTone::Normal});
  }
  if (std::holds_alternative<core::Unsupported>(entry->source)) {
    badges.push_back(
        {std::string(translate("Not supported by this Qorvel Launcher version")), BadgeStyle::Body, BadgeTone::Normal});
  }
  return badges;
}

bool dwell_allowed(const UiApp& app, bool dialog_open) {
  const std::string_view selected = app.settings.qorvel.selected_navigation;
  // An id of unknown form lists products as "all" does but does not count here; host_navigation
  // replaces such a selection first.
  const bool selection = selected == kAll || selected == kNew || selected.starts_with(kCategoryEntryPrefix);
  return selection && !dialog_open && !app.modal && !app.selected_product;
}

bool SeenDwell::step(UiApp& app, const ProductRow& row, const DwellView& view, double now) {
  std::string key = seen_app_key(row.id());
  const bool eligible = view.badges_visible && dwell_allowed(app, view.dialog_open);
  if (!eligible || !is_unseen_app(app, row.id())) {
    // Losing eligibility drops the timer, so a later return starts a full second instead of
    // resuming the old one.
    records_.erase(key);
    return false;
  }
  // An existing record is left as it is; a new one starts with both times at now. The key is
  // copied in, which leaves it free to be moved into the seen apps below.
  auto [it, created] = records_.try_emplace(key, Record{now, now});
  Record& record = it->second;
  // The gap has to be measured before last_visible is renewed, or it would be 0. With frames at
  // 10.0, 10.2 and 10.6, the gap of 0.4 restarts the count at 10.6, so the product is seen at 11.6
  // at the earliest.
  if (now - record.last_visible > kGapResets) record.first_visible = now;
  record.last_visible = now;
  if (now - record.first_visible >= kSeenAfter) {
    // The record stays for now; the next step finds the product seen and erases it, or prune drops
    // it once it is stale.
    app.settings.qorvel.seen_apps.insert(std::move(key));
    return false;
  }
  return true;
}

void SeenDwell::prune(double now) {
  std::erase_if(records_, [&](const auto& item) { return now - item.second.last_visible > kGapResets; });
}

std::size_t selected_navigation_position(std::span<const NavigationEntry> entries, std::string_view selected) {
  // The fallback 0 is also the position of the first entry and the answer for an empty list, so a
  // caller has to rule out an empty list before indexing with it.
  const auto found =
      std::find_if(entries.begin(), entries.end(), [&](const NavigationEntry& e) { return e.id == selected; });
  return found == entries.end() ? 0 : static_cast<std::size_t>(found - entries.begin());
}

bool step_navigation_selection(UiApp& app, std::span<const NavigationEntry> entries, const NavigationKeys& keys) {
  // The empty list has to be refused here: size() - 1 below would wrap around and entries[next]
  // would read outside the list.
  if (keys.search_focused || keys.dialog_open || app.modal || app.selected_product || entries.empty()) return false;
  if (!keys.down && !keys.up) return false;
  const std::size_t current = selected_navigation_position(entries, app.settings.qorvel.selected_navigation);
  std::size_t next = current;
  // At either end the selection stays but the key still counts as taken: at position 4 of 5
  // entries, Down gives min(5, 4) = 4.
  if (keys.down) {
    next = std::min(current + 1, entries.size() - 1);
  } else if (current > 0) {
    next = current - 1;
  }
  app.settings.qorvel.selected_navigation = entries[next].id;
  return true;
}

std::vector<NavigationEntry> host_navigation(UiApp& app, std::span<const std::string> hits) {
  QoSettings& qorvel = app.settings.qorvel;
  // The open product is marked before the entries are computed, so the count of New and the
  // attention marks already reflect it in this frame.
  if (app.selected_product) qorvel.seen_apps.insert(seen_app_key(*app.selected_product));
  std::vector<NavigationEntry> entries = navigation_entries(app, hits);
  // This needs the finished list, since an entry can vanish between frames, as Hidden does when
  // the last hidden app is shown again.
  keep_selection_listed(app, entries);
  return entries;
}

void keep_selection_listed(UiApp& app, std::span<const NavigationEntry> entries) {
  std::string& selected = app.settings.qorvel.selected_navigation;
  const bool known =
      std::any_of(entries.begin(), entries.end(), [&](const NavigationEntry& e) { return e.id == selected; });
  if (!known) selected = std::string(kAll);
}

float initial_navigation_width(std::uint16_t stored) {
  // A stored 0 opens at 232 and a stored 400 at 360.
  return std::clamp(static_cast<float>(stored), kPanelMinOpen, kPanelMax);
}

std::uint16_t stored_navigation_width(float drawn) {
  // NaN is handled first because clamp would pass it through, and converting it to an integer is
  // undefined. Infinite widths need no such step, as clamp brings them to the nearest limit.
  if (std::isnan(drawn)) return static_cast<std::uint16_t>(kStoredMin);
  return static_cast<std::uint16_t>(std::clamp(std::round(drawn), kStoredMin, kPanelMax));
}

}  // namespace qo::ui
