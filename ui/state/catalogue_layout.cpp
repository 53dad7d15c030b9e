/*
 * Computes where cards and tiles go and how tall they are, from the available width, the rows and
 * the heights tiles reported earlier. `split_featured` takes the first position out of the list,
 * and `tile_grid_layout` groups the others into rows, asking `grid_tile_height` for each tile.
 * That height rests on a measurement when `TileHeights` has one and on an estimate until then, so
 * a newly stored measurement calls for another layout. Positions are indexes into `app.products`.
 */
#include "ui/state/catalogue_layout.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_set>

#include "core/catalog.h"
#include "qo-launcher-feed/repositories.h"
#include "ui/state/navigation.h"
#include "ui/state/product_status.h"
#include "ui/state/window_catalogue.h"

namespace qo::ui {
namespace {

// More columns than any screen holds; keeps a huge width's quotient a count.
constexpr double kMostColumns = 1 << 20;

// Tile content the estimate adds.
constexpr float kAutoUpdateSwitch = 32;
constexpr float kOpenLine = 26;
constexpr float kOpenButton = 78;
constexpr float kBuildNotes = 62;
constexpr float kNewBadge = 22;
constexpr float kCatalogueBadges = 44;
constexpr float kMeasuredMargin = 0.5f;

// floor(quotient), at least one: a negative, zero or NaN quotient gives one.
std::size_t column_count(double quotient) {
  // Written as a negation because every comparison with NaN is false, which sends NaN here too.
  if (!(quotient >= 1)) return 1;
  // The bound comes before the cast, since converting a floating value too large for the integer
  // type is undefined.
  return static_cast<std::size_t>(std::floor(std::min(quotient, kMostColumns)));
}

// `text` without the Unicode white space at either end; a byte that is not
// UTF-8 ends the trimming.
std::string_view trim_white_space(std::string_view text) {
  // The ICU macros below work with 32-bit offsets, so a longer text is returned untrimmed.
  if (text.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) return text;
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t begin = 0;
  while (begin < length) {
    std::int32_t next = begin;
    UChar32 c = 0;
    U8_NEXT(s, next, length, c);
    // ICU reports an ill-formed sequence as a negative code point. `begin` has not moved yet, so
    // the bytes that stop the trimming stay in the text.
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    begin = next;
  }
  std::int32_t end = length;
  // Stops at `begin`, so text of nothing but white space ends as an empty view.
  while (end > begin) {
    std::int32_t previous = end;
    UChar32 c = 0;
    U8_PREV(s, begin, previous, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    end = previous;
  }
  return text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

// Answers null for a position past the end, so callers can treat it as a tile without a row.
const ProductRow* row_at(const UiApp& app, std::size_t position) {
  return position < app.products.size() ? &app.products[position] : nullptr;
}

}  // namespace

float ClassicGridLayout::card_x(std::size_t index) const {
  // `columns` is a public field, so a zero is raised to one before it divides.
  const std::size_t c = std::max<std::size_t>(columns, 1);
  return static_cast<float>(index % c) * (card_width - 1);
}

float ClassicGridLayout::card_y(std::size_t index) const {
  const std::size_t c = std::max<std::size_t>(columns, 1);
  return static_cast<float>(index / c) * (kCardHeight - 1);
}

// For a width of 1000 and 4 cards, 1000 / 320 gives 3 columns and the card width is (1000 + 2) / 3
// = 334. Cards start at 0, 333 and 666, and the last one ends at 1000. The two rows are 2 * 279 +
// 1 = 559 high.
ClassicGridLayout classic_grid_layout(float width, std::size_t count) {
  ClassicGridLayout layout;
  layout.columns = column_count(static_cast<double>(width) / ClassicGridLayout::kMinCardWidth);
  const auto c = static_cast<float>(layout.columns);
  // Neighbours share their border, so c cards of this width cover `width`.
  layout.card_width = (width + c - 1) / c;
  layout.rows = count == 0 ? 0 : (count + layout.columns - 1) / layout.columns;
  layout.height =
      layout.rows == 0 ? 0 : static_cast<float>(layout.rows) * (ClassicGridLayout::kCardHeight - 1) + 1;
  return layout;
}

TileColumns tile_columns(float width) {
  if (!(width > 0)) return {1, 0};
  TileColumns out;
  // The gap is added because n columns have only n - 1 gaps. A width of 920 gives 936 / 312 = 3
  // columns of (920 - 32) / 3 = 296 each.
  out.columns = column_count((static_cast<double>(width) + kTileGap) / kTilePitch);
  const auto c = static_cast<float>(out.columns);
  out.tile_width = (width - kTileGap * (c - 1)) / c;
  return out;
}

bool shows_featured_tile(const UiApp& app) {
  return app.settings.qorvel.selected_navigation == "all" && trim_white_space(app.search_query).empty() &&
         app.settings.view == ViewMode::Grid;
}

FeaturedSplit split_featured(const UiApp& app, std::span<const std::size_t> rows) {
  FeaturedSplit split;
  if (rows.empty() || !shows_featured_tile(app)) {
    split.grid.assign(rows.begin(), rows.end());
    return split;
  }
  split.featured = rows.front();
  const ProductRow* featured = row_at(app, rows.front());
  split.grid.reserve(rows.size() - 1);
  for (const std::size_t position : rows.subspan(1)) {
    const ProductRow* row = row_at(app, position);
    // Compares ids, not positions, so a second row of the featured product does not appear again
    // in the grid.
    if (featured != nullptr && row != nullptr && row->id() == featured->id()) continue;
    split.grid.push_back(position);
  }
  return split;
}

// Returns only what comes on top of the least height; callers add that themselves. An installed,
// open app with a detail and local state supported adds 32 + 26 + 78 = 136.
float tile_height_estimate(const UiApp& app, const ProductRow& row) {
  float added = 0;
  if (row.installed && app.local_state_supported) added += kAutoUpdateSwitch;
  if (row.installed && row.open_state != kNotOpen) {
    added += kOpenLine;
    if (row.open_detail) added += kOpenButton;
  }
  // A failed release and a blocked build share one allowance, so both together still add 62.
  if ((row.latest && row.latest->failed()) || is_build_blocked(row)) added += kBuildNotes;
  if (is_unseen_app(app, row.id())) added += kNewBadge;
  // A product the catalogue does not know adds nothing. Badges are expected once the entry is from
  // another repository, no longer listed or not listed at all.
  if (const core::RepositoryProduct* entry = window_catalogue().borrow_catalogue_product(row.id())) {
    const bool plain = entry->repo_id == feed::kOfficialRepositoryId && !entry->no_longer_listed && entry->listed;
    if (!plain) added += kCatalogueBadges;
  }
  return added;
}

std::optional<float> TileHeights::recall(std::string_view product_id) const {
  const auto it = heights_.find(product_id);
  if (it == heights_.end()) return std::nullopt;
  return it->second;
}

bool TileHeights::remember(std::string_view product_id, float height) {
  // A height that is not a number would differ from itself every frame.
  if (!std::isfinite(height)) return false;
  const auto it = heights_.find(product_id);
  if (it != heights_.end()) {
    // Compares with the stored height, not the last one reported, so small steps cannot drift
    // unnoticed: with 100 stored, 100.4 is ignored and 100.6 replaces it.
    if (std::fabs(it->second - height) <= kMeasuredMargin) return false;
    it->second = height;
    return true;
  }
  heights_.emplace(std::string(product_id), height);
  return true;
}

void TileHeights::retain_rows(const UiApp& app) {
  if (heights_.empty()) return;
  std::unordered_set<std::string_view> ids;
  ids.reserve(app.products.size());
  for (const ProductRow& row : app.products) ids.insert(row.id());
  std::erase_if(heights_, [&](const auto& item) { return !ids.contains(item.first); });
}

// A measured 100 becomes 100 + 88 = 188, while a measured 60 gives 148 and is raised to 176.
float grid_tile_height(const UiApp& app, const TileHeights& heights, const ProductRow* row) {
  if (row == nullptr) return kTileMinHeight;
  if (const std::optional<float> measured = heights.recall(row->id())) {
    return std::max(*measured + kTileAddedHeight, kTileMinHeight);
  }
  return kTileMinHeight + tile_height_estimate(app, *row);
}

float featured_tile_height(const UiApp& app, const TileHeights& heights, const ProductRow& row) {
  if (const std::optional<float> measured = heights.recall(row.id())) {
    return std::max(*measured + kFeaturedAddedHeight, kFeaturedMinHeight);
  }
  return kFeaturedMinHeight + tile_height_estimate(app, row);
}

float TileGridLayout::tile_x(std::size_t k, bool right_to_left) const {
  // Counts from the grid's column count, not the row's tile count, so a short last row also starts
  // at the right edge. With 3 columns, tile 0 goes to column 2.
  const auto column = right_to_left ? static_cast<float>(columns.columns) - 1 - static_cast<float>(k)
                                    : static_cast<float>(k);
  return column * (columns.tile_width + kTileGap);
}

TileGridLayout tile_grid_layout(const UiApp& app, const TileHeights& heights, float width,
                                std::span<const std::size_t> grid) {
  TileGridLayout layout;
  layout.columns = tile_columns(width);
  // An empty grid leaves here with height 0; the subtraction at the end would make it negative.
  if (grid.empty()) return layout;
  const std::size_t per_row = layout.columns.columns;
  layout.rows.reserve((grid.size() + per_row - 1) / per_row);
  float top = 0;
  for (std::size_t first = 0; first < grid.size(); first += per_row) {
    TileGridRow row;
    row.first = first;
    // The last row holds only what is left over.
    row.count = std::min(per_row, grid.size() - first);
    row.top = top;
    row.height = kTileMinHeight;
    for (std::size_t k = 0; k < row.count; ++k) {
      row.height = std::max(row.height, grid_tile_height(app, heights, row_at(app, grid[first + k])));
    }
    top += row.height + kTileGap;
    layout.rows.push_back(row);
  }
  // Each row added a gap below itself, and the last one is taken off again. Rows of 176 and 200
  // bring `top` to 408 and the height to 392.
  layout.height = top - kTileGap;
  return layout;
}

TileShadow tile_shadow(float t, bool dark) {
  // `std::clamp` would let NaN through, and converting it to an integer below is undefined.
  if (std::isnan(t)) t = 0;
  const auto clamped = [](float v, float lo, float hi) { return std::trunc(std::clamp(v, lo, hi)); };
  TileShadow shadow;
  shadow.offset = clamped(3 + 5 * t, -128, 127);
  // Light tiles go from 34 at rest to 74 at full hover, dark ones from 90 to 130; the clamp keeps
  // any `t` within a byte.
  shadow.alpha = static_cast<std::uint8_t>(clamped(40 * t + (dark ? 90.0f : 34.0f), 0, 255));
  shadow.blur = clamped(10 + 10 * t, 0, 255);
  shadow.hover_stroke = t > 0;
  return shadow;
}

}  // namespace qo::ui
