// The navigation model of the side bar in the newer design: its entries (the
// four fixed ones, one per product category and Hidden while an app is
// hidden), which products each entry holds under the current search, the
// classic design's row iterator, the badges of a product and the dwell that
// marks a new product as seen after a second on screen.
//
// Drawing is left to the shell: these functions decide, it draws. Everything
// runs on the main thread over the window state and the catalogue in force;
// times are the toolkit's clock in seconds, passed in, so tests set them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "ui/state/ui_app.h"

namespace qo::ui {

// Icon kinds of the side bar's rows; `Settings` is its Settings row only and
// no row shows `Search` yet.
enum class NavigationIcon : std::uint8_t {
  Home = 0,
  Installed = 1,
  Updates = 2,
  New = 3,
  Hidden = 4,
  Settings = 5,
  Search = 6,
  Category = 255
};

// One entry of the side bar.
struct NavigationEntry {
  std::string id;           // "all", "installed", "updates", "new", "category:{slug}" or "hidden"
  std::string label;        // in the interface language
  std::uint32_t count = 0;  // products the entry lists under the current search
  bool attention = false;   // Updates: not empty; others: holds a product not yet seen
  NavigationIcon icon = NavigationIcon::Home;
  friend bool operator==(const NavigationEntry&, const NavigationEntry&) = default;
};

// The slug a category entry is keyed by and the label it shows.
struct CategorySlug {
  std::string slug;
  std::string label;
  friend bool operator==(const CategorySlug&, const CategorySlug&) = default;
};

// The prefix of a category entry's id.
inline constexpr std::string_view kCategoryEntryPrefix = "category:";

// The entries in display order, counted over `hits` (the ids the search
// gave). The overload without hits searches for `app.search_query` itself.
std::vector<NavigationEntry> navigation_entries(const UiApp& app, std::span<const std::string> hits);
std::vector<NavigationEntry> navigation_entries(const UiApp& app);

// Whether the row belongs to the entry `entry_id`, the search aside. An id
// of none of the entries' forms reads as "all".
bool matches_navigation_entry(const UiApp& app, const ProductRow& row, std::string_view entry_id);

// The ids of the rows that belong to the entry and are among `hits`, by the
// catalogue's `order` (2147483647 without a catalogue entry), then by row
// position; the hits' own order plays no part. The ids view the rows'
// profile, which outlives the state.
std::vector<std::string_view> products_for_entry(const UiApp& app, std::string_view entry_id,
                                                 std::span<const std::string> hits);

// `products_for_entry` over the search's hits for `app.search_query`.
std::vector<std::string_view> visible_products(const UiApp& app, std::string_view entry_id);

// The catalogue entry's English category as slug and its Arabic or English
// text as label; without an entry, `fallback` as slug and its translation.
CategorySlug product_category_slug(std::string_view product_id, std::string_view fallback);

// False while seen tracking is off; else whether the product's seen key is
// missing from the seen apps.
bool is_unseen_app(const UiApp& app, std::string_view product_id);

// Walks the rows the catalogue body shows, one step at a time: in the newer
// design the hits of the selected entry, in the classic one the rows that
// pass the filter and contain the search text in their name or category.
// The state, the hits and the text must outlive the iterator; the design is
// read at every step.
class VisibleProductIterator {
 public:
  // `lowered_query`: the search text trimmed and in lower case.
  VisibleProductIterator(const UiApp& app, std::span<const std::string> hits, std::string_view lowered_query);

  friend std::optional<std::pair<std::size_t, const ProductRow*>> next_visible_product(VisibleProductIterator& it);

 private:
  const UiApp* app_;
  std::unordered_set<std::string_view> hits_;
  std::string_view query_;
  std::size_t position_ = 0;  // counts every row, shown or not
};

// The next shown row with its position, or none at the end.
std::optional<std::pair<std::size_t, const ProductRow*>> next_visible_product(VisibleProductIterator& it);

// How a badge is drawn.
enum class BadgeStyle : std::uint8_t { Small, Body };
enum class BadgeTone : std::uint8_t { Strong, Weak, Normal };

struct ProductBadge {
  std::string text;
  BadgeStyle style = BadgeStyle::Body;
  BadgeTone tone = BadgeTone::Normal;
  friend bool operator==(const ProductBadge&, const ProductBadge&) = default;
};

// The badges of a product in drawing order: "New" while unseen, the
// repository's name unless it is the official one, then the catalogue's
// marks (no longer listed, not offered for new installs, unsupported source).
std::vector<ProductBadge> product_badge_list(const UiApp& app, const ProductRow& row);

// What the frame knows about a product's badges that the state does not.
struct DwellView {
  bool dialog_open = false;     // any of the window's dialogs, `modal` or not
  bool badges_visible = false;  // the badges' area meets the visible rectangle
};

// The dwell timers of the products on screen, owned by the window for as long
// as it runs (never stored). A new product on screen for a second becomes seen;
// a gap of more than a quarter second starts its second again.
class SeenDwell {
 public:
  static constexpr double kSeenAfter = 1.0;      // seconds on screen
  static constexpr double kGapResets = 0.25;     // seconds away that restart the count
  static constexpr double kRepaintWithin = 0.1;  // seconds; the next frame while a timer runs

  // The product's timer for one frame at `now`: may insert its seen key into
  // the seen apps. True when the product is eligible and still unseen, so the
  // frame asks for another one within `kRepaintWithin`.
  bool step(UiApp& app, const ProductRow& row, const DwellView& view, double now);

  // Drops the timers not advanced for longer than the gap: they would start
  // again anyway. Run once a frame so that products no longer drawn leave.
  void prune(double now);

  std::size_t size() const { return records_.size(); }

 private:
  struct Record {
    double first_visible;
    double last_visible;
  };
  std::unordered_map<std::string, Record> records_;
};

// Whether the selection lets a product become seen by dwelling: "all", "new"
// or a category, with no dialog and no details drawer open.
bool dwell_allowed(const UiApp& app, bool dialog_open);

// The arrow keys of one frame over the side bar's entries.
struct NavigationKeys {
  bool down = false;  // a press of Down without modifiers
  bool up = false;    // a press of Up without modifiers
  bool search_focused = false;
  bool dialog_open = false;
};

// The position of the selected entry, 0 when no entry has its id.
std::size_t selected_navigation_position(std::span<const NavigationEntry> entries, std::string_view selected);

// Moves `selected_navigation` one entry down (Down wins over Up) or up,
// stopping at the ends; nothing while the search field has the keys or a
// dialog or the details drawer is open. True when a key was taken.
bool step_navigation_selection(UiApp& app, std::span<const NavigationEntry> entries, const NavigationKeys& keys);

// The frame's bookkeeping before the side bar is drawn: the product whose
// details are open counts as seen, and a selection no entry has falls back
// to "all". Returns the entries.
std::vector<NavigationEntry> host_navigation(UiApp& app, std::span<const std::string> hits);

// A selection none of `entries` has falls back to "all".
void keep_selection_listed(UiApp& app, std::span<const NavigationEntry> entries);

// The side panel's width while the toolkit holds none: the stored width
// within 232..360 points.
float initial_navigation_width(std::uint16_t stored);
// The panel's drawn width as stored: rounded, within 180..360 points.
std::uint16_t stored_navigation_width(float drawn);

}  // namespace qo::ui
